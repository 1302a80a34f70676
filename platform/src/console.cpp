// The process console: standard output.
#include "platform/console.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "fork_parts.h"
#include "platform/lasting.h"

namespace plat {
namespace {

// Never destroyed: the log writes to the console from exports that run while the
// process exits.
struct Capture {
    std::mutex lock;
    std::function<void(const std::string&)> capture;
};
Capture& TheCapture() { return Lasting<Capture>(); }

[[maybe_unused]] const int s_forkHandler = fork::Registration();

}  // namespace

void fork::Console(ForkStage stage) { HoldAcrossFork(TheCapture().lock, stage); }

bool AllocConsole() { return true; }
bool FreeConsole() { return true; }

void WriteConsole(const char* text) {
    if (!text) return;
    std::function<void(const std::string&)> capture;
    {
        Capture& c = TheCapture();
        std::lock_guard<std::mutex> lock(c.lock);
        capture = c.capture;
    }
    if (capture) {
        capture(text);
        return;
    }
    const char* p = text;
    size_t left = std::strlen(text);
    while (left > 0) {
        ssize_t n = write(STDOUT_FILENO, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        p += n;
        left -= static_cast<size_t>(n);
    }
}

void SetConsoleCaptureForTest(std::function<void(const std::string&)> capture) {
    Capture& c = TheCapture();
    std::lock_guard<std::mutex> lock(c.lock);
    c.capture = std::move(capture);
}

}  // namespace plat

// The process console: standard output.
#include "platform/console.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "fork_parts.h"
#include "platform/held_signals.h"
#include "platform/lasting.h"

namespace plat {
namespace {

// Never destroyed: the log writes to the console from exports that run while the
// process exits.
struct Capture {
    std::mutex lock;
    std::function<void(const std::string&)> capture;
    std::atomic<bool> failed{false};  // the last text did not all go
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
    // A standard output that takes no more (its reader has gone, a full disk, the file
    // size limit) is said once on standard error, until text goes again.
    if (HeldWriteAll(STDOUT_FILENO, text, std::strlen(text))) {
        TheCapture().failed.store(false, std::memory_order_relaxed);
    } else if (const int error = errno; !TheCapture().failed.exchange(true, std::memory_order_relaxed)) {
        SayOnStderr("libtrovan: the console cannot be written: %s\n", std::strerror(error));
    }
}

void SetConsoleCaptureForTest(std::function<void(const std::string&)> capture) {
    Capture& c = TheCapture();
    std::lock_guard<std::mutex> lock(c.lock);
    c.capture = std::move(capture);
}

}  // namespace plat

// The process console: standard output.
#include "platform/console.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace plat {
namespace {

std::mutex g_captureLock;
std::function<void(const std::string&)> g_capture;

}  // namespace

bool AllocConsole() { return true; }
bool FreeConsole() { return true; }

void WriteConsole(const char* text) {
    if (!text) return;
    std::function<void(const std::string&)> capture;
    {
        std::lock_guard<std::mutex> lock(g_captureLock);
        capture = g_capture;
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
    std::lock_guard<std::mutex> lock(g_captureLock);
    g_capture = std::move(capture);
}

}  // namespace plat

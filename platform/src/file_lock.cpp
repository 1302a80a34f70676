// The bounded wait for a file lock.
#include "platform/file_lock.h"

#include <sys/file.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace plat {
namespace {

std::atomic<uint32_t> g_lockWaitMs{kLockWaitMs};

}  // namespace

bool LockWithin(int fd, int op) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(g_lockWaitMs.load(std::memory_order_relaxed));
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        if (flock(fd, op | LOCK_NB) == 0) return true;
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK || Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(16));
    }
}

std::string LockFailure(int err) {
    if (err != EWOULDBLOCK) return std::strerror(err);
    return "still locked by another process after " + std::to_string(g_lockWaitMs.load()) + " ms";
}

void SetLockWaitForTest(uint32_t ms) { g_lockWaitMs.store(ms, std::memory_order_relaxed); }

}  // namespace plat

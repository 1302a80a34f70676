// Sleeping, the multimedia millisecond clock and local time.
#include "platform/clock.h"

#include <cerrno>
#include <ctime>

#include <atomic>
#include <mutex>

#include "fork_parts.h"
#include "platform/lasting.h"

namespace plat {
namespace {
std::atomic<uint32_t> g_timeOffset{0};

// The C library converts local time under a lock of its own, which a child forked
// while another thread held it would find held for good. Our threads convert under
// this one, which the fork takes: none of them is inside the conversion then.
struct LocalTimeLock : std::mutex {};
std::mutex& ConversionLock() { return Lasting<LocalTimeLock>(); }

[[maybe_unused]] const int s_forkHandler = fork::Registration();
}  // namespace

void fork::Clock(ForkStage stage) { HoldAcrossFork(ConversionLock(), stage); }

uint32_t timeGetTime() {
    // The monotonic clock counts from boot, as the system-wide millisecond timer does;
    // only the low 32 bits are kept, so the value wraps after about 49.7 days.
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms) + g_timeOffset.load(std::memory_order_relaxed);
}

void Sleep(uint32_t ms) {
    timespec req{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    timespec rem{};
    while (nanosleep(&req, &rem) != 0 && errno == EINTR) req = rem;
}

LocalTime GetLocalTime() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm t{};
    {
        std::lock_guard<std::mutex> lock(ConversionLock());
        localtime_r(&ts.tv_sec, &t);
    }
    return LocalTime{t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                     t.tm_min,         t.tm_sec,     static_cast<int>(ts.tv_nsec / 1000000L)};
}

void SetTimeGetTimeOffsetForTest(uint32_t offset) { g_timeOffset.store(offset, std::memory_order_relaxed); }

}  // namespace plat

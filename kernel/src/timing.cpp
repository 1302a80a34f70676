// Stalls, delays and the monotonic clock.
#include "kernel/timing.h"

#include <chrono>
#include <thread>

#include "kernel/irql.h"

namespace kx {

// Busy-waits on the monotonic clock instead of sleeping, so the thread never yields; zero
// microseconds returns at once.
void StallExecution(uint32_t microseconds) {
    auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(microseconds);
    while (std::chrono::steady_clock::now() < until) {
    }
}

void DelayExecution(uint64_t microseconds) {
    // Returns without waiting when CheckBelowDispatch refuses the call.
    if (!CheckBelowDispatch("DelayExecution")) return;
    std::this_thread::sleep_for(std::chrono::microseconds(microseconds));
}

uint64_t QueryInterruptTime() {
    auto since = std::chrono::steady_clock::now().time_since_epoch();
    // Counts in 100-nanosecond units: one second reads as 10,000,000.
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() / 100);
}

// 10,000 units make a millisecond; the cast to 32 bits wraps after about 49.7 days.
uint32_t TickCountMilliseconds() { return static_cast<uint32_t>(QueryInterruptTime() / 10000); }

}  // namespace kx

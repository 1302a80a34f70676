// Time: busy stalls, sleeping delays and the monotonic clock.
#pragma once

#include <cstdint>

namespace kx {

// Busy-waits at least `microseconds`; allowed at any level (it never sleeps).
void StallExecution(uint32_t microseconds);

// Sleeps at least `microseconds`. Passive only: at DISPATCH_LEVEL or above it is a
// detected bug (IrqlNotLessOrEqual) and returns at once.
void DelayExecution(uint64_t microseconds);

// Monotonic time since an arbitrary start, in 100-nanosecond units (the unit relative
// due times are often written in: 10,000 units = 1 ms).
uint64_t QueryInterruptTime();

// Monotonic milliseconds, 32-bit, wrapping.
uint32_t TickCountMilliseconds();

}  // namespace kx

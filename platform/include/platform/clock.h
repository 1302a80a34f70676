// Sleeping, the multimedia millisecond clock and local time.
#pragma once

#include <cstdint>

namespace plat {

// Milliseconds since an arbitrary start, 32 bits, wrapping.
uint32_t timeGetTime();
void Sleep(uint32_t ms);

struct LocalTime {
    int year, month, day, hour, minute, second, milliseconds;
};
LocalTime GetLocalTime();

// Test seam: a clock offset added to timeGetTime (lets tests cross the wrap).
void SetTimeGetTimeOffsetForTest(uint32_t offset);

}  // namespace plat

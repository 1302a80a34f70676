// Test seam of the device-level exports: the pauses around the DSP reset of
// GnSetCommPeriod (10 ms between assert and release, 5,000 ms after it).
#pragma once

#include <cstdint>

namespace devlevel {

using PauseFunction = void (*)(uint32_t ms);
// Null restores plat::Sleep.
void SetPauseForTest(PauseFunction pause);

}  // namespace devlevel

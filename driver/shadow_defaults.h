// Values of the handlers' setting shadows: what a new device starts with and what a
// device reset restores.
#pragma once

#include <cstdint>

namespace vexa {

// Axis speed pattern: mode, working speed, acceleration, deceleration, initial, end.
constexpr uint32_t kAxisSpeedPatternDefault[6] = {2, 400000, 400000, 400000, 0, 0};
// Homing speed patterns, steps 0 to 2: mode, then three speeds.
constexpr uint32_t kHomeSpeedPatternDefaults[3][4] = {
    {2, 400000, 400000, 400000}, {2, 20000, 20000, 20000}, {2, 2000, 2000, 2000}};
// Homing configuration items 0 to 3.
constexpr uint32_t kHomeConfigDefault[4] = {1, 0, 0, 0};
// Interpolation-map speed patterns, in the order of the map speed-pattern request:
// IsVectorSpeed, SpeedMode, initial speed, end speed, speed, acceleration,
// deceleration; a new device starts with the first, a device reset restores the second.
constexpr uint32_t kIxSpeedPatternDefault[7] = {0, 2, 0, 0, 400000, 400000, 400000};
constexpr uint32_t kIxSpeedPatternReset[7] = {1, 2, 0, 0, 400000, 400000, 400000};

}  // namespace vexa

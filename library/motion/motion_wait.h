// The wait for the end of an axis's motion, shared by the blocking moves and
// SxWaitDone (and of an interpolation map's, for its moves and waits): every 10 ms
// one look at the done flag, with no time-out.
#pragma once

#include <cstdint>

namespace motion {

inline constexpr uint32_t kDonePollMs = 10;

// Wait mode 0 dispatches the calling thread's waiting window messages before
// each pause (so its window procedures may run inside the wait); wait mode 1
// only sleeps.
inline constexpr int kWaitDispatchMessages = 0;
inline constexpr int kWaitSleepOnly = 1;
inline bool ValidWaitMode(int waitMode) { return waitMode == kWaitDispatchMessages || waitMode == kWaitSleepOnly; }

// Waits until the driver reports the axis of device `dev` done. Returns 0 then,
// or the mapped non-zero status of the look that failed (the axis may still be
// moving). The first look comes one pause after the call.
int WaitAxisDone(int dev, int axis, int waitMode);
// The same for an interpolation map 0 to 15 and its done query.
int WaitMapDone(int dev, int map, int waitMode);

}  // namespace motion

// What the interpolation exports share: the map check, the pre-checks over a map's
// axes, the unit conversion of interpolated positions and the listed test over a
// map's axes.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/wdm_mgr.h"
#include "motion/lm_mgr.h"

namespace ix {

inline constexpr int kMaxMap = 15;

// Raises ERROR_INVALID_PARAMETER (87) for a map outside 0 to 15.
void CheckMap(int map);
// Raises ERROR_INVALID_PARAMETER unless `ok`.
void Check(bool ok);

// The axes of a mask in ascending order.
std::vector<int> AxesOf(uint32_t mask);

// The alarm and ready test of `axes` in order: every axis is read; an alarm
// (−61), then a drive that is not ready (−62), adds the axis to the failure mask
// and sets the result, so the last failing test decides (−62 of an axis over its
// own −61, a later axis over an earlier one). `status` is the mapped
// status of the first read that failed (the test stops there).
struct DriveTest {
    int status = 0;
    int result = 0;
    uint32_t failMask = 0;
};
DriveTest TestDrives(int dev, const std::vector<int>& axes);

// The first axis of the mask (ascending) in emergency: the mapped status of its
// last-error query when that failed, else its last error. Nothing when none is.
std::optional<int> EmergencyAnswer(int dev, uint32_t mask);

// The pulses of an interpolated position of the axis: trunc(value × UnitDist)
// (no rotary form). Raises ERROR_INVALID_PARAMETER when the value is not a number
// or its pulses do not fit 32 bits.
int32_t Pulses(int board, int axis, double value);

// Whether trunc(value) is a 32-bit integer; Truncated gives it, or raises
// ERROR_INVALID_PARAMETER (a value that is not a number included).
bool FitsInt32(double value);
int32_t Truncated(double value);

// The list of the first axis of the mask (ascending) that belongs to a started
// list of the board; nothing when none does.
std::optional<int> ListOfMask(int dev, uint32_t mask);

// Raises ERROR_NOT_FOUND (1168) unless the map is registered for the board.
void CheckRegistered(int dev, int map);
// The map's registered mask, 0 for a map that is not registered.
uint32_t RegisteredMask(int dev, int map);

// Sends an operation on the map: queued on `list` with the operation's words from
// word 65 on when a list is given, else as the immediate request. Returns the
// driver status.
template <class... Params>
int SendOnMap(int dev, std::optional<int> list, int id, Params... params) {
    if (list) {
        const int32_t words[] = {static_cast<int32_t>(params)...};
        return g_LmMgr.QueueToList(dev, *list, id, std::span<const int32_t>(words, sizeof...(Params)));
    }
    return g_WdmMgr.SendRequest(dev, id, params...);
}

// The lowest and highest axis of a mask (the arcs' X and Y); 0 for an empty mask.
int LowestAxis(uint32_t mask);
int HighestAxis(uint32_t mask);

}  // namespace ix

/*
 * Turns 32-bit axis masks into ascending axis numbers and runs them against the driver, the
 * environment and the list and map managers. The checks report failure by raising
 * ERROR_INVALID_PARAMETER or ERROR_NOT_FOUND, not through a return value. The per-axis helpers
 * (drive test, emergency answer, list lookup) stop at the first axis that settles the answer.
 */
#include "motion/ix_common.h"

#include <bit>
#include <cmath>

#include "core/api_frame.h"
#include "core/env_mgr.h"
#include "core/wdm_mgr.h"
#include "motion/ix_mgr.h"
#include "motion/lm_mgr.h"
#include "motion/move_checks.h"
#include "platform/errors.h"
#include "trovan/trovan.h"

namespace ix {

void Check(bool ok) {
    if (!ok) plat::RaiseError(plat::kErrorInvalidParameter);
}

void CheckMap(int map) { Check(map >= 0 && map <= kMaxMap); }

std::vector<int> AxesOf(uint32_t mask) {
    std::vector<int> axes;
    // Scans bits 0 to 31 upward, so a mask of 0x5 gives {0, 2} and a mask of 0 gives an empty
    // vector.
    for (int axis = 0; axis < 32; ++axis)
        if ((mask >> axis) & 1u) axes.push_back(axis);
    return axes;
}

DriveTest TestDrives(int dev, const std::vector<int>& axes) {
    constexpr uint32_t kMioAlarm = 1u << 5;
    constexpr uint32_t kMioReady = 1u << 7;
    DriveTest test;
    for (int axis : axes) {
        uint32_t mio = 0;
        test.status = api::ConvertDriverStatus(g_WdmMgr.SendRequest(dev, DF_ST_READ_MIO_STATUSES, axis, &mio));
        // A failed read returns at once, keeping the failure mask and result of the axes already
        // tested.
        if (test.status != 0) return test;
        // Both tests run: a drive in alarm that is also not ready ends as −62.
        if (mio & kMioAlarm) {
            test.failMask |= 1u << axis;
            test.result = API_ERR_AXIS_ALARM;
        }
        if (!(mio & kMioReady)) {
            test.failMask |= 1u << axis;
            test.result = API_ERR_SERVO_NOT_READY;
        }
    }
    return test;
}

std::optional<int> EmergencyAnswer(int dev, uint32_t mask) {
    for (int axis : AxesOf(mask))
        if (const auto answer = motion::EmergencyAnswer(dev, axis)) return answer;
    return std::nullopt;
}

bool FitsInt32(double value) {
    const double v = std::trunc(value);
    // Truncating first lets fractions just past the ends still fit: -2147483648.7 becomes
    // -2147483648 and passes.
    return v >= -2147483648.0 && v <= 2147483647.0;  // false for NaN
}

int32_t Truncated(double value) {
    Check(FitsInt32(value));
    return static_cast<int32_t>(std::trunc(value));
}

int32_t Pulses(int board, int axis, double value) {
    double unit = 0;
    g_EnvMgr.GetUnitDist(board, axis, &unit);
    // The product is truncated, not rounded: 1.2345 at 1000 pulses per unit gives 1234.
    return Truncated(value * unit);
}

std::optional<int> ListOfMask(int dev, uint32_t mask) {
    for (int axis : AxesOf(mask)) {
        int list = kLmLists;
        // Starts at kLmLists before the query; only a query that succeeds returns its list, and
        // the first such axis wins.
        if (g_LmMgr.GetListOfAxis(dev, axis, &list)) return list;
    }
    return std::nullopt;
}

void CheckRegistered(int dev, int map) {
    if (!g_IxMgr.IsAtomMapRegistered(dev, map)) plat::RaiseError(plat::kErrorNotFound);
}

uint32_t RegisteredMask(int dev, int map) {
    int mask = 0;
    // GetMapMask leaves the mask unwritten for a map it cannot find, so the 0 set here is what an
    // unregistered map gives.
    g_IxMgr.GetMapMask(dev, map, &mask);
    return static_cast<uint32_t>(mask);
}

// The guard matters because countr_zero(0) is 32; for 0x14 the lowest axis is 2 and the highest is
// 31 - 27 = 4.
int LowestAxis(uint32_t mask) { return mask != 0 ? std::countr_zero(mask) : 0; }
int HighestAxis(uint32_t mask) { return mask != 0 ? 31 - std::countl_zero(mask) : 0; }

}  // namespace ix

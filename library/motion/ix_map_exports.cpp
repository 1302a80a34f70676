// The interpolation-map exports: defining and removing maps, their speed patterns,
// and which map holds an axis. The board number is never printed in their lines:
// the first number is the map (the axis for IxGetMapIndex).
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "core/api_frame.h"
#include "core/board_table.h"
#include "core/func_index.h"
#include "core/wdm_mgr.h"
#include "motion/ix_common.h"
#include "motion/ix_mgr.h"
#include "motion/lm_mgr.h"
#include "platform/errors.h"
#include "trovan/trovan.h"

namespace {

// Accepted map modes run from 0 to 3, and speed modes (below) from 0 to 2.
constexpr int kMaxMapMode = 3;
constexpr int kMaxSpeedMode = 2;

void Raise(uint32_t code) { plat::RaiseError(code); }

// A speed value as the DSP takes it: the double truncated toward zero, refused
// (87) unless that is a non-negative 32-bit integer.
int32_t SpeedValue(double value) {
    const double v = std::trunc(value);
    // The negated test also refuses NaN and infinity; -0.7 truncates to zero and passes as 0,
    // while -1.2 is refused.
    if (!(v >= 0 && v <= static_cast<double>(std::numeric_limits<int32_t>::max()))) Raise(plat::kErrorInvalidParameter);
    return static_cast<int32_t>(v);
}

// Shared by the entry line, the exit line and the frame's run, so all three print the same eight
// fields.
constexpr const char* kSetArgs = "(%d,%d,%d,%.3f,%.3f,%.3f,%.3f,%.3f)";

// IxSetSpeedPattern and IxSetSpeedPattern_T (times: the last two values are the
// acceleration and deceleration times).
int SetSpeedPattern(int board, int map, int isVector, int speedMode, double ini, double end, double vel, double acc,
                    double dec, bool times) {
    // Both the rate and the time forms log and index under the IxSetSpeedPattern name.
    api::Frame f("IxSetSpeedPattern", FI_IxSetSpeedPattern);
    return f.Run(
        [&] {
            f.Entry(kSetArgs, map, isVector, speedMode, ini, end, vel, acc, dec);
            const int dev = f.Board(board);
            ix::CheckMap(map);
            ix::Check(isVector == 0 || isVector == 1);
            ix::Check(speedMode >= 0 && speedMode <= kMaxSpeedMode);
            double accRate = acc;
            double decRate = dec;
            // A time becomes a rate: from 100 to 1100 in 0.5 gives 2000. A time of 0 gives
            // infinity, or NaN when the speed does not change, and SpeedValue refuses either.
            if (times) {
                accRate = std::fabs(vel - ini) / acc;
                decRate = std::fabs(vel - end) / dec;
            }
            // All five values are converted before the registration check, so an unusable value
            // raises 87 even for a map that is not registered.
            const int32_t values[5] = {SpeedValue(ini), SpeedValue(end), SpeedValue(vel), SpeedValue(accRate),
                                       SpeedValue(decRate)};
            ix::CheckRegistered(dev, map);
            // The order is judged on the truncated values: an ini of 100.9 and a vel of 100.2 both
            // become 100 and pass. A failure returns the code without sending anything.
            if (values[2] < values[0] || values[2] < values[1]) return static_cast<int>(API_ERR_IX_SPEED_ORDER);
            const auto list = ix::ListOfMask(dev, ix::RegisteredMask(dev, map));
            // When f.Map reports the driver status as a failure, the call returns f.nError and
            // writes no exit line.
            if (f.Map(ix::SendOnMap(dev, list, DF_IX_SET_SPEEDPATTERN, map, isVector, speedMode, values[0], values[1],
                                values[2], values[3], values[4])))
                return f.nError;
            f.Exit(kSetArgs, map, isVector, speedMode, ini, end, vel, acc, dec);
            return f.nLastError;
        },
        kSetArgs, map, isVector, speedMode, ini, end, vel, acc, dec);
}

// The time of a ramp from the stored values, in whole units: |speed − from| / rate
// with integer division; a rate of 0 gives an infinite time (NaN for no change).
double RampTime(int32_t speed, int32_t from, int32_t rate) {
    // The 64-bit difference cannot overflow even between the two ends of int32.
    const int64_t change = std::llabs(int64_t{speed} - int64_t{from});
    if (rate == 0)
        return change == 0 ? std::numeric_limits<double>::quiet_NaN() : std::numeric_limits<double>::infinity();
    // For a change of 1000 at a rate of 300 this gives 3, not 3.33.
    return static_cast<double>(change / int64_t{rate});
}

constexpr const char* kGetPtrArgs = "(%d,%p,%p,%p,%p,%p,%p,%p)";

int GetSpeedPattern(int board, int map, int* isVector, int* speedMode, double* ini, double* end, double* vel,
                    double* acc, double* dec, bool times) {
    api::Frame f("IxGetSpeedPattern", FI_IxGetSpeedPattern);
    return f.Run(
        [&] {
            f.Entry(kGetPtrArgs, map, isVector, speedMode, ini, end, vel, acc, dec);
            const int dev = f.Board(board);
            ix::CheckMap(map);
            // Every output pointer must be given, even the ones the caller does not need.
            ix::Check(isVector && speedMode && ini && end && vel && acc && dec);
            ix::CheckRegistered(dev, map);
            // The words come back in the order isVector, speedMode, ini, end, vel, acceleration
            // rate, deceleration rate.
            int32_t v[7] = {};
            if (f.Map(g_WdmMgr.SendRequest(dev, DF_IX_GET_SPEEDPATTERN, map, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5],
                                           &v[6])))
                return f.nError;
            *isVector = v[0];
            *speedMode = v[1];
            *ini = v[2];
            *end = v[3];
            *vel = v[4];
            *acc = times ? RampTime(v[4], v[2], v[5]) : v[5];
            *dec = times ? RampTime(v[4], v[3], v[6]) : v[6];
            // Unlike the entry line, the exit line prints the values that were written.
            f.Exit("(%d,%d,%d,%.3f,%.3f,%.3f,%.3f,%.3f)", map, *isVector, *speedMode, *ini, *end, *vel, *acc, *dec);
            return f.nLastError;
        },
        kGetPtrArgs, map, isVector, speedMode, ini, end, vel, acc, dec);
}

}  // namespace

TROVAN_API int IxMapAxes(int board, int map, int axisMask, int mode) {
    api::Frame f("IxMapAxes", FI_IxMapAxes);
    return f.Run(
        [&] {
            f.Entry("(%d,0x%x,%d)", map, axisMask, mode);
            const int dev = f.Board(board);
            uint32_t servoMask = 0;
            // The servo mask is read before any parameter is checked, so a driver failure is
            // reported ahead of a bad map or mask.
            if (f.Map(g_WdmMgr.SendRequest(dev, DF_GN_GET_AXIS_MAP, &servoMask))) return f.nError;
            ix::CheckMap(map);
            ix::Check(axisMask != 0);
            // Each axis of the mask must be a servo axis of the board; the unsigned cast makes bit
            // 31 count like any other.
            ix::Check((static_cast<uint32_t>(axisMask) & ~servoMask) == 0);
            ix::Check(mode >= 0 && mode <= kMaxMapMode);
            // A redefinition replaces the map and moves it to the end of the registry.
            if (!g_IxMgr.RegisterAtomMap(dev, map, axisMask)) {
                if (!g_IxMgr.UnregisterAtomMap(dev, map)) Raise(plat::kErrorNotFound);
                // A map that is registered but cannot be removed raises ERROR_NOT_FOUND, and one
                // that then cannot be added again raises ERROR_ALREADY_EXISTS.
                if (!g_IxMgr.RegisterAtomMap(dev, map, axisMask)) Raise(plat::kErrorAlreadyExists);
            }
            // The list is found from the new mask, not from the mask the map held before.
            const auto list = ix::ListOfMask(dev, static_cast<uint32_t>(axisMask));
            if (f.Map(ix::SendOnMap(dev, list, DF_IX_MAP_AXES, map, axisMask, mode))) return f.nError;
            f.Exit("(%d,0x%x,%d)", map, axisMask, mode);
            return f.nLastError;
        },
        "(%d,0x%x,%d)", map, axisMask, mode);
}

TROVAN_API int IxUnMapAxes(int board, int map) {
    api::Frame f("IxUnMapAxes", FI_IxUnMapAxes);
    return f.Run(
        [&] {
            f.Entry("(%d)", map);
            const int dev = f.Board(board);
            ix::CheckMap(map);
            // Queued on the list of the map's axes, or on list 0 while any list is started.
            auto list = ix::ListOfMask(dev, ix::RegisteredMask(dev, map));
            if (!list && std::atomic_ref<int>(g_bLmxStarted).load(std::memory_order_relaxed) == 1) list = 0;
            if (f.Map(ix::SendOnMap(dev, list, DF_IX_UNMAP_AXES, map))) return f.nError;
            // The map leaves the registry only after the driver accepted the request; a map that
            // is not registered is still sent to the driver before ERROR_NOT_FOUND is raised.
            if (!g_IxMgr.UnregisterAtomMap(dev, map)) Raise(plat::kErrorNotFound);
            f.Exit("(%d)", map);
            return f.nLastError;
        },
        "(%d)", map);
}

TROVAN_API int IxSetSpeedPattern(int board, int map, int isVectorSpeed, int speedMode, double iniSpeed,
                                 double endSpeed, double speed, double accel, double decel) {
    // false selects rates; the _T form below passes true, so its last two values are read as
    // times.
    return SetSpeedPattern(board, map, isVectorSpeed, speedMode, iniSpeed, endSpeed, speed, accel, decel, false);
}

TROVAN_API int IxSetSpeedPattern_T(int board, int map, int isVectorSpeed, int speedMode, double iniSpeed,
                                   double endSpeed, double speed, double accelTime, double decelTime) {
    return SetSpeedPattern(board, map, isVectorSpeed, speedMode, iniSpeed, endSpeed, speed, accelTime, decelTime,
                           true);
}

TROVAN_API int IxGetSpeedPattern(int board, int map, int* isVectorSpeed, int* speedMode, double* iniSpeed,
                                 double* endSpeed, double* speed, double* accel, double* decel) {
    return GetSpeedPattern(board, map, isVectorSpeed, speedMode, iniSpeed, endSpeed, speed, accel, decel, false);
}

TROVAN_API int IxGetSpeedPattern_T(int board, int map, int* isVectorSpeed, int* speedMode, double* iniSpeed,
                                   double* endSpeed, double* speed, double* accelTime, double* decelTime) {
    return GetSpeedPattern(board, map, isVectorSpeed, speedMode, iniSpeed, endSpeed, speed, accelTime, decelTime,
                           true);
}

TROVAN_API int IxGetMapIndex(int board, int axis, int* map) {
    api::Frame f("IxGetMapIndex", FI_IxGetMapIndex);
    return f.Run(
        [&] {
            f.Entry("(%d,%p)", axis, map);
            const int dev = f.Board(board);
            ix::Check(axis >= 0 && axis <= 31);
            ix::Check(map != nullptr);
            int found = 0;
            // The registry is searched in registration order, so when maps share an axis the
            // earliest registered one is given; redefining a map moves it behind the others.
            if (!g_IxMgr.GetMapIndex(dev, axis, &found)) Raise(plat::kErrorNotFound);
            *map = found;
            f.Exit("(%d,%d)", axis, *map);
            return f.nLastError;
        },
        "(%d,%p)", axis, map);
}

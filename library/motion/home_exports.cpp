// The homing exports: the home offset, the homing configuration, the three homing
// speed steps, the homing of one axis or of a list, and its busy and success
// flags. The board number is never printed in their lines: the first number is
// the axis (or the count of a list).
#include <cmath>
#include <cstdint>

#include "core/api_frame.h"
#include "core/board_table.h"
#include "core/env_mgr.h"
#include "core/func_index.h"
#include "core/kord_mgr.h"
#include "core/units.h"
#include "core/wdm_mgr.h"
#include "motion/list_text.h"
#include "motion/motion_wait.h"
#include "motion/move_checks.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/ui.h"
#include "trovan/trovan.h"

namespace {

constexpr int kOffsetItem = 2;
constexpr int kMaxConfigItem = 3;
constexpr int kMaxStep = 2;
constexpr int kMaxSpeedMode = 2;

void Check(bool ok) {
    if (!ok) plat::RaiseError(plat::kErrorInvalidParameter);
}

// The value rule of each configuration item.
bool ConfigValueAdmitted(int item, int value) {
    switch (item) {
        case 0: return value >= 0 && value <= 4;
        case 1: return value == 0 || value == 1;
        case 2: return true;  // the home offset, pulses
        default: return value >= 0;
    }
}

// One look at the homing of an axis: the mapped status of the query, and *busy.
// The variable starts at 0, so a node that is not a servo drive, which the
// driver answers without writing it, reads as not busy.
int QueryBusy(int dev, int axis, int* busy) {
    int value = 0;
    const int status = api::ConvertDriverStatus(g_WdmMgr.SendRequest(dev, DF_HM_IS_BUSY, axis, &value));
    if (status == 0) *busy = value;
    return status;
}

// Waits until the axis no longer homes: every 10 ms one look, with no time-out.
// 0, or the mapped status of the look that failed (the axis may still home).
int WaitHomingDone(int dev, int axis, int waitMode) {
    for (;;) {
        if (waitMode == motion::kWaitDispatchMessages) plat::DispatchThreadMessages();
        plat::Sleep(motion::kDonePollMs);
        int busy = 0;
        if (const int status = QueryBusy(dev, axis, &busy)) return status;
        if (busy == 0) return 0;
    }
}

// Passes over the axes of the mask, one after another without a pause, until a
// pass finds none of them homing. 0, or the mapped status of the look that failed.
int WaitMaskHomingDone(int dev, uint32_t mask, int waitMode) {
    for (;;) {
        int homing = 0;
        for (int axis = 0; axis <= motion::kMaxAxis; ++axis) {
            if (waitMode == motion::kWaitDispatchMessages) plat::DispatchThreadMessages();
            if ((mask & (1u << axis)) == 0) continue;
            int busy = 0;
            if (const int status = QueryBusy(dev, axis, &busy)) return status;
            if (busy == 1) ++homing;
        }
        if (homing == 0) return 0;
    }
}

// ---- speed steps ---------------------------------------------------------------------

constexpr const char* kStepArgs = "(%d,%d,%d,%.3f,%.3f,%.3f)";

// The pulses of one speed value; raises 87 when it is not a number, does not fit
// 32 bits or is below 0.
int32_t StepPulses(int board, int axis, double value) {
    Check(units::SpeedFitsPulsesDouble(board, axis, value));
    const int32_t pulses = units::SpeedToPulsesDouble(board, axis, value);
    Check(pulses >= 0);
    return pulses;
}

// HomeSetSpeedPattern and its _T form, which takes the ramps as times. Both write
// the lines of HomeSetSpeedPattern with the values the caller passed.
int SetSpeedPattern(bool times, int board, int axis, int step, int mode, double vel, double acc, double dec) {
    api::Frame f("HomeSetSpeedPattern", FI_HomeSetSpeedPattern);
    return f.Run(
        [&] {
            f.Entry(kStepArgs, axis, step, mode, vel, acc, dec);
            const int dev = f.Board(board);
            motion::CheckAxis(axis);
            Check(step >= 0 && step <= kMaxStep);
            Check(mode >= 0 && mode <= kMaxSpeedMode);
            const double accRate = times ? std::fabs(vel) / acc : acc;
            const double decRate = times ? std::fabs(vel) / dec : dec;
            const int32_t pVel = StepPulses(board, axis, vel);
            const int32_t pAcc = StepPulses(board, axis, accRate);
            const int32_t pDec = StepPulses(board, axis, decRate);
            if (f.Map(g_WdmMgr.SendRequest(dev, DF_HM_SET_SPEEDPATTERN, axis, step, mode, pVel, pAcc, pDec)))
                return f.nError;
            f.Exit(kStepArgs, axis, step, mode, vel, acc, dec);
            return f.nLastError;
        },
        kStepArgs, axis, step, mode, vel, acc, dec);
}

// HomeGetSpeedPattern and its _T form, which gives the ramps back as times. The
// fourth real of the exit line is 0.
int GetSpeedPattern(bool times, int board, int axis, int step, int* mode, double* vel, double* acc, double* dec) {
    api::Frame f("HomeGetSpeedPattern", FI_HomeGetSpeedPattern);
    void* const p[4] = {mode, vel, acc, dec};
    constexpr const char* kPointers = "(%d,%d,%p,%p,%p,%p)";
    return f.Run(
        [&] {
            f.Entry(kPointers, axis, step, p[0], p[1], p[2], p[3]);
            const int dev = f.Board(board);
            motion::CheckAxis(axis);
            Check(step >= 0 && step <= kMaxStep);
            Check(mode && vel && acc && dec);
            int localMode = 0;
            int32_t pulses[3] = {};
            int* const modeVar = times ? mode : &localMode;
            if (f.Map(g_WdmMgr.SendRequest(dev, DF_HM_GET_SPEEDPATTERN, axis, step, modeVar, &pulses[0], &pulses[1],
                                           &pulses[2])))
                return f.nError;
            const double uVel = units::PulsesToSpeed(board, axis, pulses[0]);
            const double uAcc = units::PulsesToSpeed(board, axis, pulses[1]);
            const double uDec = units::PulsesToSpeed(board, axis, pulses[2]);
            if (!times) *mode = localMode;
            *vel = uVel;
            // A rate of 0 gives an infinite time (not a number for a speed of 0).
            *acc = times ? std::fabs(uVel) / uAcc : uAcc;
            *dec = times ? std::fabs(uVel) / uDec : uDec;
            f.Exit("(%d,%d,%d,%.3f,%.3f,%.3f,%.3f)", axis, step, *mode, *vel, *acc, *dec, 0.0);
            return f.nLastError;
        },
        kPointers, axis, step, p[0], p[1], p[2], p[3]);
}

// ---- homing starts ----------------------------------------------------------------------

// HomeMove and HomeMoveStart.
int HomeOne(bool wait, int board, int axis, int waitMode) {
    api::Frame f(wait ? "HomeMove" : "HomeMoveStart", wait ? FI_HomeMove : FI_HomeMoveStart);
    const char* const args = wait ? "(%d,%d)" : "(%d)";
    return f.Run(
        [&] {
            f.Entry(args, axis, waitMode);
            const int dev = f.Board(board);
            motion::CheckAxis(axis);
            if (wait) Check(motion::ValidWaitMode(waitMode));
            if (const auto answer = motion::EmergencyAnswer(dev, axis)) return *answer;
            if (const auto refusal = motion::DriveRefusal(f, dev, axis, args, axis, waitMode)) return *refusal;
            if (f.Map(g_WdmMgr.SendRequest(dev, DF_HM_MOVE_START, axis))) return f.nError;
            motion::SetProcessFlag(g_bHomeStarted, 1);
            if (wait && f.Map(WaitHomingDone(dev, axis, waitMode))) return f.nError;
            f.Exit(args, axis, waitMode);
            return f.nLastError;
        },
        args, axis, waitMode);
}

// HomeMoveAll and HomeMoveAllStart.
int HomeList(bool wait, int board, int count, const int* axes, int waitMode) {
    api::Frame f(wait ? "HomeMoveAll" : "HomeMoveAllStart", wait ? FI_HomeMoveAll : FI_HomeMoveAllStart);
    return f.Run(
        [&] {
            const int dev = f.Board(board);
            Check(count >= 1 && count <= motion::kMaxListAxes);
            if (wait) Check(motion::ValidWaitMode(waitMode));
            Check(axes != nullptr);
            int mask = 0;
            CVexaKORDMgr::AxisListToMask(count, axes, &mask);
            // "(count,[axes],[]" and the wait mode; the second list is empty.
            motion::LogText text;
            text.Start(count, axes);
            text.Raw("],[]");
            if (wait) text.Token(",%d)", waitMode);
            else text.Raw(")");
            f.Entry("%s", text.c_str());

            if (const int refused = motion::ListDriveRefusal(f, dev, count, axes)) return refused;
            // Axes in emergency are left out of the homing.
            auto channels = static_cast<uint32_t>(mask);
            int homed = count;
            for (int axis = 0; axis <= motion::kMaxAxis; ++axis) {
                if ((channels & (1u << axis)) == 0) continue;
                int emergency = 0;
                g_EnvMgr.GetEmergency(axis, &emergency);
                if (emergency != 1) continue;
                channels &= ~(1u << axis);
                --homed;
            }
            if (f.Map(g_WdmMgr.SendRequest(dev, DF_HM_MOVE_ALL_START, homed, channels))) return f.nError;
            motion::SetProcessFlag(g_bHomeStarted, 1);
            if (wait && f.Map(WaitMaskHomingDone(dev, channels, waitMode))) return f.nError;
            f.Exit("%s", text.c_str());
            return f.nLastError;
        },
        "()");
}

// HomeIsBusy and HomeGetSuccess: the driver's answer through a variable that
// starts at 0, copied to the caller's.
int GetFlag(const char* name, int funcIndex, int id, int board, int axis, int* flag) {
    api::Frame f(name, funcIndex);
    void* const p = flag;
    return f.Run(
        [&] {
            f.Entry("(%d,%p)", axis, p);
            const int dev = f.Board(board);
            motion::CheckAxis(axis);
            Check(flag != nullptr);
            int value = 0;
            if (f.Map(g_WdmMgr.SendRequest(dev, id, axis, &value))) return f.nError;
            *flag = value;
            f.Exit("(%d,%d)", axis, *flag);
            return f.nLastError;
        },
        "(%d,%p)", axis, p);
}

}  // namespace

// ---- offset and configuration -------------------------------------------------------------

int HomeSetOffset(int board, int axis, double offset) {
    api::Frame f("HomeSetOffset", FI_HomeSetOffset);
    return f.Run(
        [&] {
            const int dev = f.Board(board);
            motion::CheckAxis(axis);
            const int32_t pulses = motion::DistancePulses(board, axis, offset);
            if (f.Map(g_WdmMgr.SendRequest(dev, DF_HM_SET_CONFIG, axis, kOffsetItem, pulses))) return f.nError;
            f.Exit(" (%d, %.1f)", axis, offset);  // two blanks after the name
            return f.nLastError;
        },
        "(%d, %.1f)", axis, offset);
}

int HomeGetOffset(int board, int axis, double* offset) {
    api::Frame f("HomeGetOffset", FI_HomeGetOffset);
    void* const p = offset;
    return f.Run(
        [&] {
            f.Entry("(%d,%p)", axis, p);
            const int dev = f.Board(board);
            motion::CheckAxis(axis);
            Check(offset != nullptr);
            int32_t pulses = 0;
            if (f.Map(g_WdmMgr.SendRequest(dev, DF_HM_GET_CONFIG, axis, kOffsetItem, &pulses))) return f.nError;
            *offset = units::PulsesToDist(board, axis, pulses);
            f.Exit("(%d,%.1f)", axis, *offset);
            return f.nLastError;
        },
        "(%d,%p)", axis, p);
}

int HomeSetConfig(int board, int axis, int item, int value) {
    api::Frame f("HomeSetConfig", FI_HomeSetConfig);
    return f.Run(
        [&] {
            const int dev = f.Board(board);
            motion::CheckAxis(axis);
            Check(item >= 0 && item <= kMaxConfigItem);
            Check(ConfigValueAdmitted(item, value));
            if (f.Map(g_WdmMgr.SendRequest(dev, DF_HM_SET_CONFIG, axis, item, value))) return f.nError;
            f.Exit(" (%d,%d,%d)", axis, item, value);  // two blanks after the name
            return f.nLastError;
        },
        "(%d,%d,%d)", axis, item, value);
}

int HomeGetConfig(int board, int axis, int item, int* value) {
    api::Frame f("HomeGetConfig", FI_HomeGetConfig);
    void* const p = value;
    return f.Run(
        [&] {
            f.Entry("(%d,%d,%p,)", axis, item, p);
            const int dev = f.Board(board);
            motion::CheckAxis(axis);
            Check(item >= 0 && item <= kMaxConfigItem);
            Check(value != nullptr);
            if (f.Map(g_WdmMgr.SendRequest(dev, DF_HM_GET_CONFIG, axis, item, value))) return f.nError;
            f.Exit("(%d,%d,%d)", axis, item, *value);
            return f.nLastError;
        },
        "(%d,%d,%p)", axis, item, p);
}

// ---- speed steps ---------------------------------------------------------------------------

int HomeSetSpeedPattern(int board, int axis, int step, int speedMode, double vel, double accel, double decel) {
    return SetSpeedPattern(false, board, axis, step, speedMode, vel, accel, decel);
}

int HomeSetSpeedPattern_T(int board, int axis, int step, int speedMode, double vel, double accelTime,
                          double decelTime) {
    return SetSpeedPattern(true, board, axis, step, speedMode, vel, accelTime, decelTime);
}

int HomeGetSpeedPattern(int board, int axis, int step, int* speedMode, double* vel, double* accel, double* decel) {
    return GetSpeedPattern(false, board, axis, step, speedMode, vel, accel, decel);
}

int HomeGetSpeedPattern_T(int board, int axis, int step, int* speedMode, double* vel, double* accelTime,
                          double* decelTime) {
    return GetSpeedPattern(true, board, axis, step, speedMode, vel, accelTime, decelTime);
}

// ---- homing -----------------------------------------------------------------------------------

int HomeMove(int board, int axis, int waitMode) { return HomeOne(true, board, axis, waitMode); }

int HomeMoveStart(int board, int axis) { return HomeOne(false, board, axis, 0); }

int HomeMoveAll(int board, int count, const int* axes, int waitMode) {
    return HomeList(true, board, count, axes, waitMode);
}

int HomeMoveAllStart(int board, int count, const int* axes) { return HomeList(false, board, count, axes, 0); }

int HomeIsBusy(int board, int axis, int* busy) {
    return GetFlag("HomeIsBusy", FI_HomeIsBusy, DF_HM_IS_BUSY, board, axis, busy);
}

int HomeWaitDone(int board, int axis, int waitMode) {
    api::Frame f("HomeWaitDone", FI_HomeWaitDone);
    return f.Run(
        [&] {
            f.Entry("(%d,%d)", axis, waitMode);
            const int dev = f.Board(board);
            motion::CheckAxis(axis);
            Check(motion::ValidWaitMode(waitMode));
            if (f.Map(WaitHomingDone(dev, axis, waitMode))) return f.nError;
            f.Exit("(%d,%d)", axis, waitMode);
            return f.nLastError;
        },
        "(%d,%d)", axis, waitMode);
}

int HomeSetSuccess(int board, int axis, int success) {
    api::Frame f("HomeSetSuccess", FI_HomeSetSuccess);
    return f.Run(
        [&] {
            f.Entry("(%d,%d)", axis, success);
            const int dev = f.Board(board);
            motion::CheckAxis(axis);
            motion::CheckFlag(success);
            if (f.Map(g_WdmMgr.SendRequest(dev, DF_HM_SET_SUCCESS, axis, success))) return f.nError;
            f.Exit("(%d,%d)", axis, success);
            return f.nLastError;
        },
        "(%d,%d)", axis, success);
}

int HomeGetSuccess(int board, int axis, int* success) {
    return GetFlag("HomeGetSuccess", FI_HomeGetSuccess, DF_HM_GET_SUCCESS, board, axis, success);
}

int HomeSetPosClrMode(int, int, int) {
    return api::PlainExport([] { return 0; });
}

int HomeGetPosClrMode(int, int, int*) {
    return api::PlainExport([] { return 0; });
}

// Servo on and off with its verification, the servo state, and the alarm reset
// and its query. The board number is never printed in their lines.
#include <cstdint>

#include "core/api_frame.h"
#include "core/env_mgr.h"
#include "core/func_index.h"
#include "core/wdm_mgr.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "trovan/trovan.h"

namespace {

constexpr int kMaxAxis = 31;
// Bits of the drive's MIO status word.
constexpr uint32_t kMioAlarms = (1u << 4) | (1u << 5);
constexpr uint32_t kMioAlarm = 1u << 5;

// Servo on is tried twice, off once; the drive needs these pauses to follow.
constexpr int kServoOnAttempts = 2;
constexpr int kServoOffAttempts = 1;
constexpr uint32_t kServoOnSettleMs = 100;
constexpr uint32_t kServoOffSettleMs = 20;

// The counters of StGetCount and StSetCount.
constexpr int kCommandCounter = 0;
constexpr int kFeedbackCounter = 1;

void Check(bool ok) {
    if (!ok) plat::RaiseError(plat::kErrorInvalidParameter);
}

void CheckAxis(int axis) { Check(axis >= 0 && axis <= kMaxAxis); }

// Before the servo engages, the command counter takes the feedback count, so that
// the axis does not jump. A failed read leaves the command counter alone.
void AlignCommandCounter(int board, int axis) {
    int count = 0;
    if (StGetCount(board, axis, kFeedbackCounter, &count) == 0) StSetCount(board, axis, kCommandCounter, count);
}

}  // namespace

int GnSetServoOn(int board, int axis, int on) {
    api::Frame f("GnSetServoOn", FI_GnSetServoOn);
    return f.Run(
        [&] {
            f.Entry("(%d,%d)", axis, on);
            const int dev = f.Board(board);
            if (axis < 0 || axis > kMaxAxis) plat::RaiseError(plat::kErrorPathNotFound);
            Check(on == 0 || on == 1);

            uint32_t mio = 0;
            if (f.Map(g_WdmMgr.SendRequest(dev, DF_ST_READ_MIO_STATUSES, axis, &mio))) return f.nError;
            int emergency = 0;
            if (on == 1) g_EnvMgr.GetEmergency(axis, &emergency);
            if (mio & kMioAlarm) {
                f.nLastError = API_ERR_AXIS_ALARM;
            } else if (emergency == 1) {
                f.nLastError = API_ERR_EMERGENCY_ACTIVE;
            } else {
                const int attempts = on == 1 ? kServoOnAttempts : kServoOffAttempts;
                int state = -1;
                for (int attempt = 0; attempt < attempts && state != on; ++attempt) {
                    // The read-back below verifies the command: its status is not looked at.
                    g_WdmMgr.SendRequest(dev, DF_GN_SET_SERVO_ON, axis, on);
                    if (on == 1) {
                        plat::Sleep(kServoOnSettleMs);
                        AlignCommandCounter(board, axis);
                    } else {
                        plat::Sleep(kServoOffSettleMs);
                    }
                    if (f.Map(g_WdmMgr.SendRequest(dev, DF_GN_GET_SERVO_ON, axis, &state))) return f.nError;
                }
                if (state != on) {
                    if (on == 1 && state == 0) f.nLastError = API_ERR_SERVO_ON_FAILED;
                    if (on == 0 && state == 1) f.nLastError = API_ERR_SERVO_OFF_FAILED;
                }
            }
            f.Exit("(%d,%d)", axis, on);
            return f.nLastError;
        },
        "(%d,%d)", axis, on);
}

int GnGetServoOn(int board, int axis, int* on) {
    api::Frame f("GnGetServoOn", FI_GnGetServoOn);
    void* const p = on;
    return f.Run(
        [&] {
            const int dev = f.Board(board);
            CheckAxis(axis);
            Check(on != nullptr);
            f.Entry("(%d,%p)", axis, p);
            if (f.Map(g_WdmMgr.SendRequest(dev, DF_GN_GET_SERVO_ON, axis, on))) return f.nError;
            f.Exit("(%d,%d)", axis, *on);
            return f.nLastError;
        },
        "(%d,%p)", axis, p);
}

int GnSetAlarmRes(int board, int axis) {
    api::Frame f("GnSetAlarmRes", FI_GnSetAlarmRes);
    return f.Run(
        [&] {
            f.Entry("(%d)", axis);
            const int dev = f.Board(board);
            CheckAxis(axis);
            if (f.Map(g_WdmMgr.SendRequest(dev, DF_GN_SET_ALARM_RES, axis))) return f.nError;
            f.Exit("(%d)", axis);
            int lastError = 0;
            return f.Map(g_WdmMgr.SendRequest(dev, DF_ST_SX_GET_LAST_ERROR, axis, &lastError));
        },
        "(%d)", axis);
}

int GnGetAlarmRes(int board, int axis, int* ok) {
    api::Frame f("GnGetAlarmRes", FI_GnGetAlarmRes);
    void* const p = ok;
    return f.Run(
        [&] {
            const int dev = f.Board(board);
            CheckAxis(axis);
            Check(ok != nullptr);
            f.Entry("(%d,%p)", axis, p);
            uint32_t mio = 0;
            if (f.Map(g_WdmMgr.SendRequest(dev, DF_ST_READ_MIO_STATUSES, axis, &mio))) {
                // A failed read is reported in the exit line; *ok is left as it is.
                f.nLastError = f.nError;
                f.Exit("(%d,%d)", axis, *ok);
                return f.nLastError;
            }
            *ok = (mio & kMioAlarms) ? 0 : 1;
            f.Exit("(%d,%d)", axis, *ok);
            int lastError = 0;
            return f.Map(g_WdmMgr.SendRequest(dev, DF_ST_SX_GET_LAST_ERROR, axis, &lastError));
        },
        "(%d,%p)", axis, p);
}

// The pulse-module servo exports: servo on and off with its verification, the
// servo flag and the alarm reset. Their lines print node and channel, never the
// board number.
#include "core/api_frame.h"
#include "core/func_index.h"
#include "core/wdm_mgr.h"
#include "netio/pm_frame.h"
#include "platform/clock.h"
#include "trovan/trovan.h"

namespace {

// The servo flag is read this long after each command; the command is repeated once.
constexpr uint32_t kServoSettleMs = 50;
// Starting at 1, this lets the loop below read the flag at most twice and resend the command at
// most once: read, mismatch, resend, read, mismatch, then the failure code.
constexpr int kServoRetries = 1;

// One servo command, sent both for the first switch and for its single repeat.
int SendServo(int dev, int node, int channel, int on) {
    return g_WdmMgr.SendRequest(dev, DF_NETIO_PM_GN_SET_SERVO_ON, node, channel, on);
}

}  // namespace

// Only 0 and 1 pass as `on`. A refused pre-check ends the call, writing the exit line only when
// the pre-check asks for it; a failed first command returns its mapped status with no exit line.
int PmGnSetServoOn(int board, int node, int channel, int on) {
    api::Frame f("PmGnSetServoOn", FI_PmGnSetServoOn);
    return f.Run(
        [&] {
            const int dev = f.Board(board);
            pm::CheckNode(node);
            pm::CheckValue(on == 0 || on == 1);
            f.Entry("(%d,%d,%d)", node, channel, on);

            const pm::PreCheck pre = pm::MotionPreCheck(f, dev, node, channel, false);
            if (pre.result != 0) {
                if (pre.exitLine) f.Exit("(%d,%d,%d)", node, channel, on);
                return pre.result;
            }
            if (f.Map(SendServo(dev, node, channel, on))) return f.nError;

            bool switched = false;
            // retry drops only on a mismatch, so a matching read ends the loop at once; a mismatch
            // with retry already 0 takes it to -1 and ends the loop with no resend.
            for (int retry = kServoRetries; retry >= 0 && !switched;) {
                plat::Sleep(kServoSettleMs);
                int isOn = 0;
                if (f.Map(g_WdmMgr.SendRequest(dev, DF_NETIO_PM_GN_GET_SERVO_ON, node, channel, &isOn))) {
                    // The failed read is reported under the reading export's name.
                    api::Frame read("PmGnGetServoOn", FI_PmGnGetServoOn);
                    // The read frame's exit line carries this status and whatever isOn holds,
                    // which stays 0 unless the driver wrote it.
                    read.nLastError = f.nError;
                    read.Exit("(%d,%d,%d)", node, channel, isOn);
                    return f.nError;
                }
                if (isOn == on) {
                    switched = true;
                } else if (--retry >= 0 && f.Map(SendServo(dev, node, channel, on))) {
                    f.nLastError = f.nError;
                    f.Exit("(%d,%d,%d)", node, channel, on);
                    return f.nLastError;
                }
            }
            // Reached after two disagreeing reads; `on` picks the code, 1 the on failure and 0 the
            // off failure.
            if (!switched) f.nLastError = on == 1 ? API_ERR_SERVO_ON_FAILED : API_ERR_SERVO_OFF_FAILED;
            f.Exit("(%d,%d,%d)", node, channel, on);
            return f.nLastError;
        },
        "(%d,%d,%d)", node, channel, on);
}

// The exit line is written after a failed request too, with the mapped status and whatever *on
// holds.
int PmGnGetServoOn(int board, int node, int channel, int* on) {
    api::Frame f("PmGnGetServoOn", FI_PmGnGetServoOn);
    return f.Run(
        [&] {
            const int dev = f.Board(board);
            pm::CheckNode(node);
            pm::CheckPointer(on);
            f.Entry("(%d,%d,%p)", node, channel, static_cast<void*>(on));
            f.nLastError = f.Map(g_WdmMgr.SendRequest(dev, DF_NETIO_PM_GN_GET_SERVO_ON, node, channel, on));
            f.Exit("(%d,%d,%d)", node, channel, *on);
            return f.nLastError;
        },
        "(%d,%d,%p)", node, channel, static_cast<void*>(on));
}

// Only 0 and 1 pass as `value`; the exit line follows the request whether it failed or not.
int PmGnAlarmReset(int board, int node, int channel, int value) {
    api::Frame f("PmGnAlarmReset", FI_PmGnAlarmReset);
    return f.Run(
        [&] {
            const int dev = f.Board(board);
            pm::CheckNode(node);
            pm::CheckValue(value == 0 || value == 1);
            f.Entry("(%d,%d,%d)", node, channel, value);
            f.nLastError = f.Map(g_WdmMgr.SendRequest(dev, DF_NETIO_PM_GN_ALARM_RESET, node, channel, value));
            f.Exit("(%d,%d,%d)", node, channel, value);
            return f.nLastError;
        },
        "(%d,%d,%d)", node, channel, value);
}

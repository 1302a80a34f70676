// The pulse-module single-channel motion exports: moves, runs, stops, the done
// flag and its wait, the target position and the per-channel motion options.
// Distances and speeds are converted with the channel's pulse-module units; the
// lines print user values given with "%d" as their integer part.
#include <tuple>

#include "core/api_frame.h"
#include "core/func_index.h"
#include "core/kord_log.h"
#include "core/wdm_mgr.h"
#include "netio/pm_frame.h"
#include "netio/pm_requests.h"
#include "platform/numeric.h"
#include "trovan/trovan.h"

using pm::OnFailure;

namespace {

int IntPart(double value) { return plat::TruncToInt32(value); }

// A start of one channel: `pulses` converted before the pre-check.
struct SxStart {
    const char* name;
    int funcIndex;
    // The request id; each blocking form shares it with its start form.
    int id;
    // When true, SxMove waits for the motion to end after a successful start.
    bool blocking;
};

// The start forms send the request and return. The blocking forms reuse the same ids and add the
// wait.
constexpr SxStart kMoveStart{"PmSxMoveStart", FI_PmSxMoveStart, DF_NETIO_PM_SX_MOVE_START, false};
constexpr SxStart kMove{"PmSxMove", FI_PmSxMove, DF_NETIO_PM_SX_MOVE_START, true};
constexpr SxStart kMoveToStart{"PmSxMoveToStart", FI_PmSxMoveToStart, DF_NETIO_PM_SX_MOVE_TO_START, false};
constexpr SxStart kMoveTo{"PmSxMoveTo", FI_PmSxMoveTo, DF_NETIO_PM_SX_MOVE_TO_START, true};

// The moves: checks, the conversion (refused before anything is sent), the
// pre-check, the start, its line; the blocking
// forms then wait until the channel rests (0) or stopped in an error (−1).
int SxMove(const SxStart& kind, int board, int node, int channel, double value, int waitMode) {
    api::Frame f(kind.name, kind.funcIndex);
    // Only the blocking forms print waitMode. The start forms still pass it to the lines, where
    // the three-field text leaves it unprinted.
    const char* const args = kind.blocking ? "(%d,%d,%f,%d)" : "(%d,%d,%f)";
    return f.Run(
        [&] {
            const int dev = f.Board(board);
            pm::CheckNode(node);
            pm::CheckChannel(channel);
            // The value is converted before the pre-check, so a conversion that fails ends the
            // call before the pre-check is asked.
            const int32_t pulses = pm::FitPulses(value, pm::UnitDist(board, node, channel));
            const pm::PreCheck pre = pm::MotionPreCheck(f, dev, node, channel);
            // A refused pre-check returns its code before any entry line; the exit line is written
            // only when the pre-check asks for it.
            if (pre.result != 0) {
                if (pre.exitLine) f.Exit("(%d,%d,%d)", board, node, channel);
                return pre.result;
            }
            f.Entry(args, node, channel, value, waitMode);
            // The exit line follows the start whether it failed or not. The blocking forms wait
            // only after a successful start.
            f.nLastError = f.Map(g_WdmMgr.SendRequest(dev, kind.id, node, channel, pulses));
            f.Exit(args, node, channel, value, waitMode);
            if (f.nLastError != 0 || !kind.blocking) return f.nLastError;

            bool sawError = false;
            // channel is passed as a one-element list. A failing wait returns its status with no
            // further line; a channel that stopped in an error gives API_ERR_PM_MOTION_ERROR, and
            // a channel at rest gives 0.
            if (const int status = pm::WaitMotionEnd(dev, node, &channel, 1, waitMode, &sawError)) return status;
            return sawError ? static_cast<int>(API_ERR_PM_MOTION_ERROR) : 0;
        },
        args, node, channel, value, waitMode);
}

// A getter of one value in a unit: the request, then the unit, then value ÷ unit.
int GetInUnit(const char* name, int funcIndex, int board, int node, int channel, double* out, bool checkChannel,
              int (CVexaKORDWdmMgr::*request)(int, int, int, int*), bool speedUnit) {
    // checkChannel selects the channel check with pm::kCodeInvalidParameter. The target-position
    // getter passes false, so only the unit refusal applies to it.
    api::Frame f(name, funcIndex);
    const void* p = out;
    return f.Run(
        [&] {
            const int dev = f.Board(board);
            pm::CheckNode(node);
            if (checkChannel) pm::CheckChannel(channel, pm::kCodeInvalidParameter);
            pm::CheckPointer(out);
            f.Entry("(%d,%d,%p)", node, channel, p);
            // The driver fills this count in pulses; it is converted only after a successful
            // request.
            int pulses = 0;
            // A channel without a unit entry (one of a second pulse module, which the
            // driver would accept) has no unit to convert with: refused before the
            // request, as the other pulse-module exports with a unit refuse it.
            if (pm::RefuseUnitlessChannel(f, channel) || f.Map((g_WdmMgr.*request)(dev, node, channel, &pulses)))
                return pm::FailedRequest(f, OnFailure::kExitLine, "(%d,%d,%p)", node, channel, p);
            *out = speedUnit ? pm::PulsesToSpeed(board, node, channel, pulses)
                             : pm::PulsesToDist(board, node, channel, pulses);
            // The line shows only the integer part, while the caller's variable keeps the full
            // value: 12.75 is returned and 12 printed.
            f.Exit("(%d,%d,%d)", node, channel, IntPart(*out));
            return f.nLastError;
        },
        "(%d,%d,%p)", node, channel, p);
}

// A setter of one value in a unit (the channel checked with 87): entry after the
// conversion, the exit line on success only.
int SetInUnit(const char* name, int funcIndex, int board, int node, int channel, double value, int id,
              bool speedUnit) {
    // The value is converted before the entry line, which prints its integer part. A failed
    // request returns its mapped status with no exit line.
    api::Frame f(name, funcIndex);
    return f.Run(
        [&] {
            const int dev = f.Board(board);
            pm::CheckNode(node);
            pm::CheckChannel(channel, pm::kCodeInvalidParameter);
            // speedUnit picks SpeedToPulses or DistToPulses, matching the PulsesToSpeed or
            // PulsesToDist used by the counterpart getter.
            const int32_t pulses = speedUnit ? pm::SpeedToPulses(board, node, channel, value)
                                             : pm::DistToPulses(board, node, channel, value);
            f.Entry("(%d,%d,%d)", node, channel, IntPart(value));
            if (f.Map(g_WdmMgr.SendRequest(dev, id, node, channel, pulses))) return f.nError;
            f.Exit("(%d,%d,%d)", node, channel, IntPart(value));
            return f.nLastError;
        },
        "(%d,%d,%d)", node, channel, IntPart(value));
}

// A getter of three plain values through its typed sender.
int GetThree(const char* name, int funcIndex, int board, int node, int channel, int* a, int* b, int* c,
             int (CVexaKORDWdmMgr::*request)(int, int, int, int*, int*, int*)) {
    // The driver writes the three values straight into a, b and c. A failed request writes the
    // exit line with the pointers.
    return pm::GetInts(
        name, funcIndex, board, node, std::tuple(channel), "(%d,%d,%p,%p,%p)", "(%d,%d,%d,%d,%d)",
        OnFailure::kExitLine, [&](int dev) { return (g_WdmMgr.*request)(dev, node, channel, a, b, c); }, a, b, c);
}

}  // namespace

int PmSxMoveStart(int board, int node, int channel, double distance) {
    // Returns after the start request; the 0 passed as waitMode is not printed.
    return SxMove(kMoveStart, board, node, channel, distance, 0);
}

int PmSxMove(int board, int node, int channel, double distance, int waitMode) {
    // Returns only after WaitMotionEnd, using waitMode, reports the end of the channel's motion.
    return SxMove(kMove, board, node, channel, distance, waitMode);
}

int PmSxMoveToStart(int board, int node, int channel, double position) {
    return SxMove(kMoveToStart, board, node, channel, position, 0);
}

int PmSxMoveTo(int board, int node, int channel, double position, int waitMode) {
    return SxMove(kMoveTo, board, node, channel, position, waitMode);
}

// Uses the same checks, pre-check and line order as SxMove but with no conversion: direction is
// sent as given, and the exit line follows the request whether it failed or not.
int PmSxVMoveStart(int board, int node, int channel, int direction) {
    api::Frame f("PmSxVMoveStart", FI_PmSxVMoveStart);
    return f.Run(
        [&] {
            const int dev = f.Board(board);
            pm::CheckNode(node);
            pm::CheckChannel(channel);
            const pm::PreCheck pre = pm::MotionPreCheck(f, dev, node, channel);
            if (pre.result != 0) {
                if (pre.exitLine) f.Exit("(%d,%d,%d)", board, node, channel);
                return pre.result;
            }
            f.Entry("(%d,%d,%d)", node, channel, direction);
            f.nLastError = f.Map(g_WdmMgr.SendRequest(dev, DF_NETIO_PM_SX_VMOVE_START, node, channel, direction));
            f.Exit("(%d,%d,%d)", node, channel, direction);
            return f.nLastError;
        },
        "(%d,%d,%d)", node, channel, direction);
}

// No channel or mode check here. mode goes to the driver as given, and the exit line is always
// written after the request.
int PmSxStop(int board, int node, int channel, int mode) {
    api::Frame f("PmSxStop", FI_PmSxStop);
    return f.Run(
        [&] {
            const int dev = f.Board(board);
            pm::CheckNode(node);
            f.Entry("(%d,%d,%d)", node, channel, mode);
            f.nLastError = f.Map(g_WdmMgr.SendRequest(dev, DF_NETIO_PM_SX_STOP, node, channel, mode));
            f.Exit("(%d,%d,%d)", node, channel, mode);
            return f.nLastError;
        },
        "(%d,%d,%d)", node, channel, mode);
}

// Only the channel is sent after the node; a failed request writes no exit line.
int PmSxStopEmg(int board, int node, int channel) {
    return pm::SetInts("PmSxStopEmg", FI_PmSxStopEmg, board, node, DF_NETIO_PM_SX_STOP_EMG,
                       {"(%d,%d)", OnFailure::kNoLine}, channel);
}

// The exit line follows a failed request too, printing whatever *done holds.
int PmSxIsDone(int board, int node, int channel, int* done) {
    api::Frame f("PmSxIsDone", FI_PmSxIsDone);
    const void* p = done;
    return f.Run(
        [&] {
            const int dev = f.Board(board);
            pm::CheckNode(node);
            pm::CheckPointer(done);
            f.Entry("(%d,%d,%p)", node, channel, p);
            f.nLastError = f.Map(g_WdmMgr.SendRequest(dev, DF_NETIO_PM_SX_IS_DONE, node, channel, done));
            f.Exit("(%d,%d,%d)", node, channel, *done);
            return f.nLastError;
        },
        "(%d,%d,%p)", node, channel, p);
}

// The exit line is written only when the wait succeeds and the channel did not stop in an error;
// both other outcomes return with no exit line.
int PmSxWaitDone(int board, int node, int channel) {
    api::Frame f("PmSxWaitDone", FI_PmSxWaitDone);
    return f.Run(
        [&] {
            const int dev = f.Board(board);
            pm::CheckNode(node);
            f.Entry("(%d,%d)", node, channel);
            bool sawError = false;
            if (const int status = pm::WaitDone(dev, node, channel, &sawError)) return status;
            if (sawError) return static_cast<int>(API_ERR_PM_MOTION_ERROR);
            f.Exit("(%d,%d)", node, channel);
            return f.nLastError;
        },
        "(%d,%d)", node, channel);
}

// No channel check (false): a channel is refused only when it has no unit entry. The count is
// converted with the distance unit.
int PmSxGetTargetPos(int board, int node, int channel, double* position) {
    return GetInUnit("PmSxGetTargetPos", FI_PmSxGetTargetPos, board, node, channel, position, false,
                     &CVexaKORDWdmMgr::PmSxGetTargetPosRequest, false);
}

// The four values go to the driver as given. The entry line uses its own ending " - - + +" in
// place of the frame's.
int PmSxSetSpeedRatio(int board, int node, int channel, int a, int b, int c, int d) {
    api::Frame f("PmSxSetSpeedRatio", FI_PmSxSetSpeedRatio);
    const char* const args = "(%d,%d,%d,%d,%d,%d)";
    return f.Run(
        [&] {
            const int dev = f.Board(board);
            pm::CheckNode(node);
            pm::WriteLine(g_Log.GetFuncLevel(FI_PmSxSetSpeedRatio), "PmSxSetSpeedRatio", " - - + +", args, node,
                          channel, a, b, c, d);
            // A failed request returns the mapped status with no exit line.
            if (f.Map(g_WdmMgr.SendRequest(dev, DF_NETIO_PM_SX_SET_SPEED_RATIO, node, channel, a, b, c, d)))
                return f.nError;
            f.Exit(args, node, channel, a, b, c, d);
            return f.nLastError;
        },
        args, node, channel, a, b, c, d);
}

// All four pointers are checked before the entry line. A failed request writes the exit line with
// the pointers; success writes it with the four values.
int PmSxGetSpeedRatio(int board, int node, int channel, int* a, int* b, int* c, int* d) {
    api::Frame f("PmSxGetSpeedRatio", FI_PmSxGetSpeedRatio);
    const void *pa = a, *pb = b, *pc = c, *pd = d;
    return f.Run(
        [&] {
            const int dev = f.Board(board);
            pm::CheckNode(node);
            for (const void* p : {pa, pb, pc, pd}) pm::CheckPointer(p);
            f.Entry("(%d,%d,%p,%p,%p,%p)", node, channel, pa, pb, pc, pd);
            if (f.Map(g_WdmMgr.PmSxGetSpeedRatioRequest(dev, node, channel, a, b, c, d)))
                return pm::FailedRequest(f, OnFailure::kExitLine, "(%d,%d,%p,%p,%p,%p)", node, channel, pa, pb, pc, pd);
            f.Exit("(%d,%d,%d,%d,%d,%d)", node, channel, *a, *b, *c, *d);
            return f.nLastError;
        },
        "(%d,%d,%p,%p,%p,%p)", node, channel, pa, pb, pc, pd);
}

// The initial speed is in user speed units and is converted with the speed unit; the channel is
// checked with pm::kCodeInvalidParameter.
int PmSxSetOptIniSpeed(int board, int node, int channel, double speed) {
    return SetInUnit("PmSxSetOptIniSpeed", FI_PmSxSetOptIniSpeed, board, node, channel, speed,
                     DF_NETIO_PM_SX_SET_OPT_INI_SPEED, true);
}

// Converted back with the speed unit, after the channel check with pm::kCodeInvalidParameter.
int PmSxGetOptIniSpeed(int board, int node, int channel, double* speed) {
    return GetInUnit("PmSxGetOptIniSpeed", FI_PmSxGetOptIniSpeed, board, node, channel, speed, true,
                     &CVexaKORDWdmMgr::PmSxGetOptIniSpeedRequest, true);
}

// The offset is in user distance units and is converted with the distance unit.
int PmSxSetOptRdpOffset(int board, int node, int channel, double offset) {
    return SetInUnit("PmSxSetOptRdpOffset", FI_PmSxSetOptRdpOffset, board, node, channel, offset,
                     DF_NETIO_PM_SX_SET_OPT_RDP_OFFSET, false);
}

int PmSxGetOptRdpOffset(int board, int node, int channel, double* offset) {
    return GetInUnit("PmSxGetOptRdpOffset", FI_PmSxGetOptRdpOffset, board, node, channel, offset, true,
                     &CVexaKORDWdmMgr::PmSxGetOptRdpOffsetRequest, false);
}

// amount is converted with the distance unit and speed with the speed unit, both before the entry
// line; mode and fourth pass as given. The lines print integer parts, so amount 2.5 prints as 2.
int PmSxSetCorrection(int board, int node, int channel, int mode, double amount, double speed, int fourth) {
    api::Frame f("PmSxSetCorrection", FI_PmSxSetCorrection);
    const char* const args = "(%d,%d,%d,%d,%d,%d)";
    return f.Run(
        [&] {
            const int dev = f.Board(board);
            pm::CheckNode(node);
            pm::CheckChannel(channel, pm::kCodeInvalidParameter);
            const int32_t corrAmount = pm::DistToPulses(board, node, channel, amount);
            const int32_t corrVel = pm::SpeedToPulses(board, node, channel, speed);
            f.Entry(args, node, channel, mode, IntPart(amount), IntPart(speed), fourth);
            if (f.Map(g_WdmMgr.SendRequest(dev, DF_NETIO_PM_SX_SET_CORRECTION, node, channel, mode, corrAmount,
                                           corrVel, fourth)))
                return f.nError;
            f.Exit(args, node, channel, mode, IntPart(amount), IntPart(speed), fourth);
            return f.nLastError;
        },
        args, node, channel, mode, IntPart(amount), IntPart(speed), fourth);
}

// The driver writes mode and fourth directly. amount and speed come from the local pulse counts
// and are written only after a successful request.
int PmSxGetCorrection(int board, int node, int channel, int* mode, double* amount, double* speed, int* fourth) {
    api::Frame f("PmSxGetCorrection", FI_PmSxGetCorrection);
    const void *pMode = mode, *pa = amount, *ps = speed, *pf = fourth;
    return f.Run(
        [&] {
            const int dev = f.Board(board);
            pm::CheckNode(node);
            pm::CheckChannel(channel, pm::kCodeInvalidParameter);
            for (const void* p : {pMode, pa, ps, pf}) pm::CheckPointer(p);
            f.Entry("(%d,%d,%p,%p,%p,%p)", node, channel, pMode, pa, ps, pf);
            int corrAmount = 0;
            int corrVel = 0;
            if (f.Map(g_WdmMgr.PmSxGetCorrectionRequest(dev, node, channel, mode, &corrAmount, &corrVel, fourth)))
                return pm::FailedRequest(f, OnFailure::kExitLine, "(%d,%d,%p,%p,%p,%p)", node, channel, pMode, pa, ps,
                                         pf);
            *amount = pm::PulsesToDist(board, node, channel, corrAmount);
            *speed = pm::PulsesToSpeed(board, node, channel, corrVel);
            // The lines show the converted values as integer parts, while the variables keep the
            // fractions.
            f.Exit("(%d,%d,%d,%d,%d,%d)", node, channel, *mode, IntPart(*amount), IntPart(*speed), *fourth);
            return f.nLastError;
        },
        "(%d,%d,%p,%p,%p,%p)", node, channel, pMode, pa, ps, pf);
}

// The channel and the three values go to the driver as given; a failed request writes no exit
// line.
int PmSxSetOptSyncMode(int board, int node, int channel, int a, int b, int c) {
    return pm::SetInts("PmSxSetOptSyncMode", FI_PmSxSetOptSyncMode, board, node, DF_NETIO_PM_SX_SET_OPT_SYNC_MODE,
                       {"(%d,%d,%d,%d,%d)", OnFailure::kNoLine}, channel, a, b, c);
}

int PmSxGetOptSyncMode(int board, int node, int channel, int* a, int* b, int* c) {
    // The same three-value getter as PmSxGetOptSyncOut, with its own typed sender.
    return GetThree("PmSxGetOptSyncMode", FI_PmSxGetOptSyncMode, board, node, channel, a, b, c,
                    &CVexaKORDWdmMgr::PmSxGetOptSyncModeRequest);
}

int PmSxSetOptSyncOut(int board, int node, int channel, int a, int b, int c) {
    return pm::SetInts("PmSxSetOptSyncOut", FI_PmSxSetOptSyncOut, board, node, DF_NETIO_PM_SX_SET_OPT_SYNC_OUT,
                       {"(%d,%d,%d,%d,%d)", OnFailure::kNoLine}, channel, a, b, c);
}

int PmSxGetOptSyncOut(int board, int node, int channel, int* a, int* b, int* c) {
    return GetThree("PmSxGetOptSyncOut", FI_PmSxGetOptSyncOut, board, node, channel, a, b, c,
                    &CVexaKORDWdmMgr::PmSxGetOptSyncOutRequest);
}

// The pulse-module homing exports: the homing configuration, the position-clear
// mode, the homing speed pattern (with rates or times), the start of one channel or
// of the channels a mask selects, and the homing-success flag. Homing runs in the
// DSP; the starts first read each channel (alarm -61, servo off -62).
#include <tuple>

#include "core/api_frame.h"
#include "core/func_index.h"
#include "core/kord_log.h"
#include "core/wdm_mgr.h"
#include "netio/pm_frame.h"
#include "netio/pm_requests.h"
#include "netio/pm_speed_pattern.h"
#include "platform/errors.h"
#include "platform/numeric.h"
#include "trovan/trovan.h"

using pm::OnFailure;

namespace {

// Homing modes 0 to 12 pass the check in PmHomeSetConfig; 13 or -1 raises the −10 code.
constexpr int kMaxHomeMode = 12;

// Works like pm::CheckValue but raises the −10 check code instead of 87.
void CheckCode10(bool ok) {
    if (!ok) plat::RaiseError(pm::kCodeCheck);
}

// The −61 and −62 line of a start prints board, node and channel.
int RefusedStart(api::Frame& f, const pm::PreCheck& pre, int board, int node, int channel) {
    // Only the alarm and servo-off refusals carry exitLine; a failed read returns its status with
    // no line at all.
    if (pre.exitLine) f.Exit("(%d,%d,%d)", board, node, channel);
    return pre.result;
}

}  // namespace

// All checks and both conversions run before the entry line, so a refused argument raises before
// anything is logged or sent. Example: escape 5 and offset 0.25 with a unit distance of 1000 go to
// the driver as 5000 and 250 pulses. b goes to the driver as given.
int PmHomeSetConfig(int board, int node, int channel, int mode, int a, int b, int escape, double offset) {
    api::Frame f("PmHomeSetConfig", FI_PmHomeSetConfig);
    const char* const args = "(%d,%d,%d,%d,%d,%d,%f)";
    return f.Run(
        [&] {
            const int dev = f.Board(board);
            pm::CheckNode(node);
            pm::CheckChannel(channel);
            CheckCode10(mode >= 0 && mode <= kMaxHomeMode);
            CheckCode10(a == 0 || a == 1);
            const double u = pm::UnitDist(board, node, channel);
            const int32_t escapePulses = pm::FitPulses(static_cast<double>(escape), u);
            const int32_t offsetPulses = pm::FitPulses(offset, u);
            f.Entry(args, node, channel, mode, a, b, escape, offset);
            if (f.Map(g_WdmMgr.SendRequest(dev, DF_NETIO_PM_HOME_SET_CONFIG, node, channel, mode, a, b, escapePulses,
                                           offsetPulses)))
                return pm::FailedRequest(f, OnFailure::kExitLine, args, node, channel, mode, a, b, escape, offset);
            f.Exit(args, node, channel, mode, a, b, escape, offset);
            return f.nLastError;
        },
        args, node, channel, mode, a, b, escape, offset);
}

int PmHomeGetConfig(int board, int node, int channel, int* mode, int* a, int* b, int* escape, double* offset) {
    api::Frame f("PmHomeGetConfig", FI_PmHomeGetConfig);
    const void *pMode = mode, *pa = a, *pb = b, *pe = escape, *po = offset;
    const char* const entry = "(%d,%d,%p,%p,%p,%p,%p)";
    return f.Run(
        [&] {
            const int dev = f.Board(board);
            pm::CheckNode(node);
            // The five pointers are checked before the entry line; mode, a and b are passed
            // straight to the request, while escape and offset arrive as pulses in locals and are
            // converted afterwards.
            for (const void* p : {pMode, pa, pb, pe, po}) pm::CheckPointer(p);
            f.Entry(entry, node, channel, pMode, pa, pb, pe, po);
            int escapePulses = 0, offsetPulses = 0;
            // The || stops at a channel outside 0 and 1, so no request is sent and no unit is
            // read; that refusal then takes the same exit path as a failed request.
            if (pm::RefuseUnitlessChannel(f, channel) ||
                f.Map(g_WdmMgr.PmHomeGetConfigRequest(dev, node, channel, mode, a, b, &escapePulses, &offsetPulses)))
                return pm::FailedRequest(f, OnFailure::kExitLine, entry, node, channel, pMode, pa, pb, pe, po);
            // The unit is read only after the request succeeded, when the channel is known to be 0
            // or 1. Example: 5500 escape pulses with unit 1000 give escape 5 (truncated), and 250
            // offset pulses give 0.25.
            const double u = pm::UnitDist(board, node, channel);
            *escape = plat::TruncToInt32(escapePulses / u);
            *offset = offsetPulses / u;
            f.Exit("(%d,%d,%d,%d,%d,%d,%f)", node, channel, *mode, *a, *b, *escape, *offset);
            return f.nLastError;
        },
        entry, node, channel, pMode, pa, pb, pe, po);
}

int PmHomeSetPosClrMode(int board, int node, int channel, int mode) {
    return pm::SetInts("PmHomeSetPosClrMode", FI_PmHomeSetPosClrMode, board, node, DF_NETIO_PM_HOME_SET_POS_CLR_MODE,
                       {"(%d,%d,%d)", OnFailure::kExitLine, "- - + +"}, channel, mode);
}

int PmHomeGetPosClrMode(int board, int node, int channel, int* mode) {
    return pm::GetInts("PmHomeGetPosClrMode", FI_PmHomeGetPosClrMode, board, node, std::tuple(channel), "(%d,%d,%p)",
                       "(%d,%d,%d)", OnFailure::kExitLine,
                       [&](int dev) { return g_WdmMgr.PmHomeGetPosClrModeRequest(dev, node, channel, mode); }, mode);
}

int PmHomeSetSpeedPattern(int board, int node, int channel, int mode, double vel, double acc, double dec,
                          double reverse) {
    // The false flag picks the rate form; the _T variants below pass true with the acceleration
    // and deceleration times in the same slots.
    return pm::SetPattern(pm::kHomePattern, false, board, node, channel, mode, {vel, acc, dec, reverse});
}

int PmHomeGetSpeedPattern(int board, int node, int channel, int* mode, double* vel, double* acc, double* dec,
                          double* reverse) {
    return pm::GetPattern(pm::kHomePattern, false, board, node, channel, mode, {vel, acc, dec, reverse});
}

int PmHomeSetSpeedPattern_T(int board, int node, int channel, int mode, double vel, double accTime, double decTime,
                            double reverse) {
    return pm::SetPattern(pm::kHomePattern, true, board, node, channel, mode, {vel, accTime, decTime, reverse});
}

int PmHomeGetSpeedPattern_T(int board, int node, int channel, int* mode, double* vel, double* accTime,
                            double* decTime, double* reverse) {
    return pm::GetPattern(pm::kHomePattern, true, board, node, channel, mode, {vel, accTime, decTime, reverse});
}

int PmHomeMoveStart(int board, int node, int channel) {
    api::Frame f("PmHomeMoveStart", FI_PmHomeMoveStart);
    return f.Run(
        [&] {
            const int dev = f.Board(board);
            pm::CheckNode(node);
            pm::CheckChannel(channel);
            // The pre-check, which reads the MIO status and the servo flag, runs before the entry
            // line, so a refused start writes no entry line, only the refusal's exit line.
            if (const pm::PreCheck pre = pm::MotionPreCheck(f, dev, node, channel); pre.result != 0)
                return RefusedStart(f, pre, board, node, channel);
            f.Entry("(%d,%d)", node, channel);
            if (f.Map(g_WdmMgr.SendRequest(dev, DF_NETIO_PM_HOME_MOVE_START, node, channel)))
                return pm::FailedRequest(f, OnFailure::kExitLine, "(%d,%d)", node, channel);
            f.Exit("(%d,%d)", node, channel);
            return f.nLastError;
        },
        "(%d,%d)", node, channel);
}

// Mask bit 0 selects channel 0, bit 1 channel 1; each is read in that order and the
// first refusal decides. Count and mask go to the driver as they are.
int PmHomeMoveAllStart(int board, int node, int count, int mask) {
    api::Frame f("PmHomeMoveAllStart", FI_PmHomeMoveAllStart);
    const char* const args = "(%d,%d,0x%08x)";
    return f.Run(
        [&] {
            const int dev = f.Board(board);
            pm::CheckNode(node);
            // Only channels 0 and 1 are read here, so higher mask bits get no pre-check. Example:
            // mask 3 with channel 0 in alarm returns −61 with channel 0 in the exit line, and
            // channel 1 is never read.
            for (int channel = 0; channel < pm::kUnitChannels; ++channel) {
                if (((mask >> channel) & 1) == 0) continue;
                if (const pm::PreCheck pre = pm::MotionPreCheck(f, dev, node, channel); pre.result != 0)
                    return RefusedStart(f, pre, board, node, channel);
            }
            f.Entry(args, node, count, mask);
            // A failed request returns f.nError with no exit line, unlike the single-channel
            // start, which goes through FailedRequest.
            if (f.Map(g_WdmMgr.SendRequest(dev, DF_NETIO_PM_HOME_MOVE_ALL_START, node, count, mask))) return f.nError;
            f.Exit(args, node, count, mask);
            return f.nLastError;
        },
        args, node, count, mask);
}

// Same form as the position-clear setter but with no extra suffix.
int PmHomeSetSuccess(int board, int node, int channel, int value) {
    return pm::SetInts("PmHomeSetSuccess", FI_PmHomeSetSuccess, board, node, DF_NETIO_PM_HOME_SET_SUCCESS,
                       {"(%d,%d,%d)", OnFailure::kExitLine}, channel, value);
}

// The driver writes the flag into the caller's variable; the exit line carries it
// after a failed request too.
int PmHomeGetSuccess(int board, int node, int channel, int* flag) {
    api::Frame f("PmHomeGetSuccess", FI_PmHomeGetSuccess);
    const void* p = flag;
    return f.Run(
        [&] {
            const int dev = f.Board(board);
            pm::CheckNode(node);
            pm::CheckPointer(flag);
            f.Entry("(%d,%d,%p)", node, channel, p);
            // nLastError takes the mapped status whether or not the request failed, so one exit
            // line and one return serve both outcomes; the channel goes to the driver as given,
            // with no range check.
            f.nLastError = f.Map(g_WdmMgr.SendRequest(dev, DF_NETIO_PM_HOME_GET_SUCCESS, node, channel, flag));
            f.Exit("(%d,%d,%d)", node, channel, *flag);
            return f.nLastError;
        },
        "(%d,%d,%p)", node, channel, p);
}

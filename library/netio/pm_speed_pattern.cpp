// The motion and homing speed patterns of a pulse-module channel.
#include "netio/pm_speed_pattern.h"

#include <cmath>

#include "core/api_frame.h"
#include "core/func_index.h"
#include "core/wdm_mgr.h"
#include "netio/pm_frame.h"
#include "netio/pm_requests.h"
#include "trovan/trovan.h"

namespace pm {
namespace {

// The highest mode accepted. The mode is checked only in the form with rates, so the time form
// sends any mode.
constexpr int kMaxPatternMode = 2;
// kAcc and kDec index the two words that are rates for the driver and become times in the _T
// forms; words 0 and 3 are speeds in both forms.
constexpr int kAcc = 1;
constexpr int kDec = 2;

// The motion pattern fills the mode and three words, so `w` needs at least three entries.
int ReadMotion(int dev, int node, int channel, int* mode, int* w) {
    return g_WdmMgr.PmCfgGetSpeedPatternRequest(dev, node, channel, mode, &w[0], &w[1], &w[2]);
}

int ReadHome(int dev, int node, int channel, int* mode, int* w) {
    return g_WdmMgr.PmHomeGetSpeedPatternRequest(dev, node, channel, mode, &w[0], &w[1], &w[2], &w[3]);
}

// The lines print the mode and the kind's speeds; printf passes over the fourth
// value where the motion pattern's text has three.
const char* SetArgs(const PatternKind& kind) {
    return kind.speeds == 3 ? "(%d,%d,%d,%f,%f,%f)" : "(%d,%d,%d,%f,%f,%f,%f)";
}
// A getter's entry text holds the mode pointer and the kind's speed pointers; the motion text
// leaves the fourth pointer unprinted.
const char* GetEntryArgs(const PatternKind& kind) {
    return kind.speeds == 3 ? "(%d,%d,%p,%p,%p,%p)" : "(%d,%d,%p,%p,%p,%p,%p)";
}

}  // namespace

const PatternKind kMotionPattern{"PmCfgSetSpeedPattern", FI_PmCfgSetSpeedPattern,       "PmCfgGetSpeedPattern",
                                 FI_PmCfgGetSpeedPattern, DF_NETIO_PM_CFG_SET_SPEED_PATTERN, ReadMotion,
                                 3,                       true};
const PatternKind kHomePattern{"PmHomeSetSpeedPattern", FI_PmHomeSetSpeedPattern,       "PmHomeGetSpeedPattern",
                               FI_PmHomeGetSpeedPattern, DF_NETIO_PM_HOME_SET_SPEED_PATTERN, ReadHome,
                               4,                        false};

// With times, the channel is refused before the entry line, and the entry line comes before the
// conversion. With rates, the entry line comes after the conversion and the rate check.
int SetPattern(const PatternKind& kind, bool times, int board, int node, int channel, int mode,
               const double (&v)[kMaxPatternSpeeds]) {
    api::Frame f(kind.setName, kind.setIndex);
    const char* const args = SetArgs(kind);
    return f.Run(
        [&] {
            const int dev = f.Board(board);
            CheckNode(node);
            if (!times) CheckValue(mode >= 0 && mode <= kMaxPatternMode);
            // The channel is refused before UnitSpeed is asked for it; FailedRequest copies the
            // refusal's code into nLastError and writes the exit line.
            if (RefuseUnitlessChannel(f, channel))
                return FailedRequest(f, OnFailure::kExitLine, args, node, channel, mode, v[0], v[1], v[2], v[3]);
            const double u = UnitSpeed(board, node, channel);
            if (times) f.Entry(args, node, channel, mode, v[0], v[1], v[2], v[3]);
            // With times, a time of 0 makes an infinite rate, which no 32-bit pulse rate holds.
            int32_t p[kMaxPatternSpeeds] = {};
            for (int i = 0; i < kind.speeds; ++i) {
                const bool rate = i == kAcc || i == kDec;
                // Example with times: speed -1000 and acceleration time 0.5 give |-1000| ÷ 0.5 =
                // 2000 user units per second squared, which then goes to FitPulses with u. Words 0
                // and 3 are converted as given.
                p[i] = FitPulses(times && rate ? std::fabs(v[0]) / v[i] : v[i], u);
            }
            // This check applies only to the motion kind with rates: it needs a positive speed in
            // pulses and rates that are not negative.
            if (!times && kind.checkRates) CheckValue(p[0] > 0 && p[kAcc] >= 0 && p[kDec] >= 0);
            if (!times) f.Entry(args, node, channel, mode, v[0], v[1], v[2], v[3]);
            // Only the kind's words go out; for the motion pattern p[3] stays 0 and is never sent.
            const int status = kind.speeds == 3
                                   ? g_WdmMgr.SendRequest(dev, kind.setId, node, channel, mode, p[0], p[1], p[2])
                                   : g_WdmMgr.SendRequest(dev, kind.setId, node, channel, mode, p[0], p[1], p[2], p[3]);
            if (f.Map(status))
                return FailedRequest(f, OnFailure::kExitLine, args, node, channel, mode, v[0], v[1], v[2], v[3]);
            f.Exit(args, node, channel, mode, v[0], v[1], v[2], v[3]);
            return f.nLastError;
        },
        args, node, channel, mode, v[0], v[1], v[2], v[3]);
}

// pMode and p hold the pointers for the lines. They are built before Run so that its fallback line
// can print them too.
int GetPattern(const PatternKind& kind, bool times, int board, int node, int channel, int* mode,
               double* const (&out)[kMaxPatternSpeeds]) {
    api::Frame f(kind.getName, kind.getIndex);
    const char* const entry = GetEntryArgs(kind);
    const void* const pMode = mode;
    const void* const p[kMaxPatternSpeeds] = {out[0], out[1], out[2], out[3]};
    return f.Run(
        [&] {
            const int dev = f.Board(board);
            CheckNode(node);
            CheckPointer(mode);
            for (int i = 0; i < kind.speeds; ++i) CheckPointer(out[i]);
            // With rates the unit is read after the reply, with times before the request.
            if (times && RefuseUnitlessChannel(f, channel))
                return FailedRequest(f, OnFailure::kExitLine, entry, node, channel, pMode, p[0], p[1], p[2], p[3]);
            const double unitFirst = times ? UnitSpeed(board, node, channel) : 0.0;
            f.Entry(entry, node, channel, pMode, p[0], p[1], p[2], p[3]);
            int words[kMaxPatternSpeeds] = {};
            // The condition short-circuits: with rates, a refused channel sends no request. Either
            // failure writes the exit line with the pointers.
            if ((!times && RefuseUnitlessChannel(f, channel)) || f.Map(kind.read(dev, node, channel, mode, words)))
                return FailedRequest(f, OnFailure::kExitLine, entry, node, channel, pMode, p[0], p[1], p[2], p[3]);
            const double u = times ? unitFirst : UnitSpeed(board, node, channel);
            double values[kMaxPatternSpeeds] = {};
            // Example: 5000 pulses with a unit of 10 give 500 user units. The motion pattern's
            // words[3] is never read, so it stays 0.
            for (int i = 0; i < kind.speeds; ++i) values[i] = words[i] / u;
            // With times, a rate of 0 gives an infinite time (not-a-number when the speed is 0 too).
            for (int i = 0; i < kind.speeds; ++i) {
                const bool rate = i == kAcc || i == kDec;
                *out[i] = times && rate ? std::fabs(values[0]) / values[i] : values[i];
            }
            // values[0] and values[3] equal what was stored in *out[0] and, for the homing kind,
            // *out[3]. Using them means out[3] is never read, since the motion kind neither checks
            // nor fills it.
            f.Exit(SetArgs(kind), node, channel, *mode, values[0], *out[1], *out[2], values[3]);
            return f.nLastError;
        },
        entry, node, channel, pMode, p[0], p[1], p[2], p[3]);
}

}  // namespace pm

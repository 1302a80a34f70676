// The pulse-module interpolation exports: maps 0 to 17 of a node's two channels,
// their speed patterns (in pulses, no unit) and velocity-correction modes, lines
// and arcs in user units, stops, and the done and wait exports over channels 0
// and 1 of the node.
//
// The library keeps the channel mask of each map this process defined, one table
// for all boards and nodes: a start pre-checks and converts the channels of its
// map's recorded mask. A map outside 0 to 17 is never looked up and counts as
// mask 0; the driver refuses it.
#include <atomic>
#include <cmath>

#include "core/api_frame.h"
#include "core/func_index.h"
#include "core/wdm_mgr.h"
#include "netio/pm_frame.h"
#include "netio/pm_requests.h"
#include "platform/errors.h"
#include "platform/numeric.h"
#include "trovan/trovan.h"

// The channel mask of each map as this process last defined it; zero at load. No
// lock: threads that define and use maps at once see each other's writes in any
// order, each entry written and read whole.
constexpr int kPmIxMaps = 18;
std::atomic<int> g_PmIxMapMask[kPmIxMaps] = {};

using pm::OnFailure;

namespace {

constexpr int kBothChannels = 3;

bool MapInRange(int map) { return map >= 0 && map < kPmIxMaps; }

int RecordedMask(int map) { return MapInRange(map) ? g_PmIxMapMask[map].load(std::memory_order_relaxed) : 0; }

// The integer part of a user value, as the lines print it.
int Shown(double value) { return plat::TruncToInt32(value); }

// The pre-check of both entries of the map's channel list; on a refusal the
// −61/−62 line (board, node, channel) and its result.
bool RefusedByPreCheck(api::Frame& f, int dev, int board, int node, const pm::ChannelList& list, int* result) {
    int refused = 0;
    const pm::PreCheck pre = pm::PreCheckList(f, dev, node, list, pm::kUnitChannels, &refused);
    if (pre.result == 0) return false;
    if (pre.exitLine) f.Exit("(%d,%d,%d)", board, node, refused);
    *result = pre.result;
    return true;
}

// ---- lines ------------------------------------------------------------------------------

struct LineKind {
    const char* name;
    int funcIndex;
    bool absolute;
};

constexpr LineKind kLineStart{"PmIxLineStart", FI_PmIxLineStart, false};
constexpr LineKind kLineToStart{"PmIxLineToStart", FI_PmIxLineToStart, true};

int IxLine(const LineKind& kind, int board, int node, int map, const double* values) {
    api::Frame f(kind.name, kind.funcIndex);
    const void* p = values;
    return f.Run(
        [&] {
            const int mask = RecordedMask(map);
            const int dev = f.Board(board);
            pm::CheckNode(node);
            pm::CheckPointer(values);
            const int shown[2] = {Shown(values[0]), Shown(values[1])};
            const bool two = mask == kBothChannels;
            enum class Line { kEntry, kExit, kErrorExit };
            auto line = [&](Line which) {
                const char* form = two ? "(%d,%d,[%d,%d])" : "(%d,%d,[%d])";
                switch (which) {
                    case Line::kEntry: f.Entry(form, node, map, shown[0], shown[1]); break;
                    case Line::kExit: f.Exit(form, node, map, shown[0], shown[1]); break;
                    case Line::kErrorExit:
                        pm::ErrorLevelExit(kind.name, kind.funcIndex, f.nLastError, form, node, map, shown[0],
                                           shown[1]);
                        break;
                }
            };
            line(Line::kEntry);
            const pm::ChannelList list = pm::ListOf(mask);
            if (int result = 0; RefusedByPreCheck(f, dev, board, node, list, &result)) return result;
            int pulses[2] = {};
            for (int i = 0; i < 2; ++i) pulses[i] = pm::DistToPulses(board, node, list.Channel[i], values[i]);
            const int status = kind.absolute ? g_WdmMgr.PmIxLineToStartRequest(dev, node, map, pulses)
                                             : g_WdmMgr.PmIxLineStartRequest(dev, node, map, pulses);
            if (f.Map(status)) {
                f.nLastError = f.nError;
                line(Line::kErrorExit);
                return f.nLastError;
            }
            line(Line::kExit);
            return f.nLastError;
        },
        "(%d,%d,%p)", node, map, p);
}

// ---- arcs -------------------------------------------------------------------------------

// An arc's values: X and Y pairs in user units (X with channel 0's unit, Y with
// channel 1's), then a last word: the end angle, truncated without a ratio and
// refused as a converted value is when it does not fit 32 bits (NaN included), or
// the direction, passed as it is.
struct ArcValues {
    double xy[4] = {};
    int count = 0;  // 2 or 4
    double last = 0.0;
    bool angle = false;

    // The last word as the lines print it, and as it is sent.
    int Shown() const { return plat::TruncToInt32(last); }
    int32_t Sent() const { return angle ? pm::FitPulses(last, 1.0) : static_cast<int32_t>(last); }
};

struct ArcKind {
    const char* name;
    int funcIndex;
    int id;
};

int IxArc(const ArcKind& kind, int board, int node, int map, const ArcValues& v) {
    api::Frame f(kind.name, kind.funcIndex);
    const bool pair = v.count == 2;
    const char* const args = pair ? "(%d,%d,%d,%d,%d)" : "(%d,%d,%d,%d,%d,%d,%d)";
    // What every line prints: node, map, the values' integer parts, the last word;
    // the five-field form leaves the unused tail unprinted.
    int w[7] = {node, map, Shown(v.xy[0]), Shown(v.xy[1]), v.Shown(), 0, 0};
    if (!pair) {
        w[4] = Shown(v.xy[2]);
        w[5] = Shown(v.xy[3]);
        w[6] = v.Shown();
    }
    return f.Run(
        [&] {
            const int mask = RecordedMask(map);
            const int dev = f.Board(board);
            pm::CheckNode(node);
            f.Entry(args, w[0], w[1], w[2], w[3], w[4], w[5], w[6]);
            if (int result = 0; RefusedByPreCheck(f, dev, board, node, pm::ListOf(mask), &result)) return result;
            int pulses[4] = {};
            for (int i = 0; i < v.count; ++i) pulses[i] = pm::DistToPulses(board, node, i % 2, v.xy[i]);
            const int32_t last = v.Sent();
            const int status = pair ? g_WdmMgr.SendRequest(dev, kind.id, node, map, pulses[0], pulses[1], last)
                                    : g_WdmMgr.SendRequest(dev, kind.id, node, map, pulses[0], pulses[1], pulses[2],
                                                           pulses[3], last);
            if (f.Map(status))
                return pm::EndAtErrorLevel(f, kind.name, kind.funcIndex, f.nError, args, w[0], w[1], w[2], w[3], w[4],
                                           w[5], w[6]);
            f.Exit(args, w[0], w[1], w[2], w[3], w[4], w[5], w[6]);
            return f.nLastError;
        },
        args, w[0], w[1], w[2], w[3], w[4], w[5], w[6]);
}

// ---- speed patterns ---------------------------------------------------------------------

// The pattern as it is sent: mode, speed mode, speed, acceleration, deceleration.
struct PatternWords {
    int mode;
    int speedMode;
    int vel;
    int acc;
    int dec;
};

int SetPattern(api::Frame& f, int board, int node, int map, const PatternWords& w, bool checkModes) {
    const int dev = f.Board(board);
    pm::CheckNode(node);
    if (checkModes) {
        if (w.mode != 0 && w.mode != 1) plat::RaiseError(pm::kCodeCheck);
        pm::CheckValue(w.speedMode >= 0 && w.speedMode <= 2);
    }
    const char* const args = "(%d,%d,%d,%d,%d,%d,%d)";
    f.Entry(args, node, map, w.mode, w.speedMode, w.vel, w.acc, w.dec);
    if (f.Map(g_WdmMgr.SendRequest(dev, DF_NETIO_PM_IX_SET_SPEED_PATTERN, node, map, w.mode, w.speedMode, w.vel,
                                   w.acc, w.dec))) {
        return f.nError;
    }
    f.Exit(args, node, map, w.mode, w.speedMode, w.vel, w.acc, w.dec);
    return f.nLastError;
}

int SetPatternExport(int board, int node, int map, const PatternWords& w, bool checkModes) {
    api::Frame f("PmIxSetSpeedPattern", FI_PmIxSetSpeedPattern);
    return f.Run([&] { return SetPattern(f, board, node, map, w, checkModes); }, "(%d,%d,%d,%d,%d,%d,%d)", node, map,
                 w.mode, w.speedMode, w.vel, w.acc, w.dec);
}

// The getters: the reply's speed, acceleration and deceleration, turned into the
// caller's three values by `convert` on success.
template <class Convert>
int GetPattern(int board, int node, int map, int* mode, int* speedMode, double* a, double* b, double* c,
               Convert convert) {
    api::Frame f("PmIxGetSpeedPattern", FI_PmIxGetSpeedPattern);
    const char* const pointers = "(%d,%d,%p,%p,%p,%p,%p)";
    const void *pm0 = mode, *pm1 = speedMode, *pa = a, *pb = b, *pc = c;
    return f.Run(
        [&] {
            const int dev = f.Board(board);
            pm::CheckNode(node);
            pm::CheckPointer(mode);
            pm::CheckPointer(speedMode);
            pm::CheckPointer(a);
            pm::CheckPointer(b);
            pm::CheckPointer(c);
            f.Entry(pointers, node, map, pm0, pm1, pa, pb, pc);
            int vel = 0, acc = 0, dec = 0;
            if (f.Map(g_WdmMgr.PmIxGetSpeedPatternRequest(dev, node, map, mode, speedMode, &vel, &acc, &dec)))
                return pm::EndAtErrorLevel(f, "PmIxGetSpeedPattern", FI_PmIxGetSpeedPattern, f.nError, pointers, node,
                                           map, pm0, pm1, pa, pb, pc);
            convert(vel, acc, dec, a, b, c);
            f.Exit("(%d,%d,%d,%d,%d,%d,%d)", node, map, *mode, *speedMode, vel, acc, dec);
            return f.nLastError;
        },
        pointers, node, map, pm0, pm1, pa, pb, pc);
}

}  // namespace

int PmIxMapAxes(int board, int node, int map, int mask) {
    api::Frame f("PmIxMapAxes", FI_PmIxMapAxes);
    const char* const args = "(%d,%d,0x%08x)";
    return f.Run(
        [&] {
            const int dev = f.Board(board);
            pm::CheckNode(node);
            // Recorded before the request, whatever becomes of it.
            if (MapInRange(map)) g_PmIxMapMask[map].store(mask, std::memory_order_relaxed);
            f.Entry(args, node, map, mask);
            if (f.Map(g_WdmMgr.SendRequest(dev, DF_NETIO_PM_IX_MAP_AXES, node, map, mask))) return f.nError;
            f.Exit(args, node, map, mask);
            return f.nLastError;
        },
        args, node, map, mask);
}

int PmIxUnMapAxes(int board, int node, int map) {
    api::Frame f("PmIxUnMapAxes", FI_PmIxUnMapAxes);
    return f.Run(
        [&] {
            const int dev = f.Board(board);
            pm::CheckNode(node);
            if (MapInRange(map)) g_PmIxMapMask[map].store(0, std::memory_order_relaxed);
            f.Entry("(%d,%d)", node, map);
            if (f.Map(g_WdmMgr.SendRequest(dev, DF_NETIO_PM_IX_UNMAP_AXES, node, map))) return f.nError;
            f.Exit("(%d,%d)", node, map);
            return f.nLastError;
        },
        "(%d,%d)", node, map);
}

// The lines carry five fields for node, map, a and b: the fifth prints 0.
int PmIxSetVelCorrMode(int board, int node, int map, int a, int b) {
    api::Frame f("PmIxSetVelCorrMode", FI_PmIxSetVelCorrMode);
    const char* const args = "(%d,%d,%d,%d,%d)";
    return f.Run(
        [&] {
            const int dev = f.Board(board);
            pm::CheckNode(node);
            f.Entry(args, node, map, a, b, 0);
            if (f.Map(g_WdmMgr.SendRequest(dev, DF_NETIO_PM_IX_SET_VEL_CORR_MODE, node, map, a, b))) return f.nError;
            f.Exit(args, node, map, a, b, 0);
            return f.nLastError;
        },
        args, node, map, a, b, 0);
}

int PmIxGetVelCorrMode(int board, int node, int map, int* a, int* b) {
    api::Frame f("PmIxGetVelCorrMode", FI_PmIxGetVelCorrMode);
    const char* const pointers = "(%d,%d,%p,%p)";
    const void *pa = a, *pb = b;
    return f.Run(
        [&] {
            const int dev = f.Board(board);
            pm::CheckNode(node);
            pm::CheckPointer(a);
            pm::CheckPointer(b);
            f.Entry(pointers, node, map, pa, pb);
            if (f.Map(g_WdmMgr.PmIxGetVelCorrModeRequest(dev, node, map, a, b)))
                return pm::EndAtErrorLevel(f, "PmIxGetVelCorrMode", FI_PmIxGetVelCorrMode, f.nError, pointers, node,
                                           map, pa, pb);
            f.Exit("(%d,%d,%d,%d)", node, map, *a, *b);
            return f.nLastError;
        },
        pointers, node, map, pa, pb);
}

int PmIxSetSpeedPattern(int board, int node, int map, int mode, int speedMode, double speed, double acc,
                        double dec) {
    return SetPatternExport(board, node, map,
                            {mode, speedMode, plat::TruncToInt32(speed), plat::TruncToInt32(acc),
                             plat::TruncToInt32(dec)},
                            true);
}

// The acceleration and deceleration from the times: |speed| ÷ time.
int PmIxSetSpeedPattern_T(int board, int node, int map, int mode, int speedMode, double speed, double accTime,
                          double decTime) {
    return SetPatternExport(board, node, map,
                            {mode, speedMode, plat::TruncToInt32(speed), plat::TruncToInt32(std::fabs(speed) / accTime),
                             plat::TruncToInt32(std::fabs(speed) / decTime)},
                            false);
}

int PmIxGetSpeedPattern(int board, int node, int map, int* mode, int* speedMode, double* speed, double* acc,
                        double* dec) {
    return GetPattern(board, node, map, mode, speedMode, speed, acc, dec,
                      [](int vel, int a, int d, double* v, double* pa, double* pd) {
                          *v = vel;
                          *pa = a;
                          *pd = d;
                      });
}

int PmIxGetSpeedPattern_T(int board, int node, int map, int* mode, int* speedMode, double* speed, double* accTime,
                          double* decTime) {
    return GetPattern(board, node, map, mode, speedMode, speed, accTime, decTime,
                      [](int vel, int a, int d, double* v, double* pa, double* pd) {
                          *v = vel;
                          *pa = std::fabs(static_cast<double>(vel)) / a;
                          *pd = std::fabs(static_cast<double>(vel)) / d;
                      });
}

int PmIxLineStart(int board, int node, int map, const double* values) {
    return IxLine(kLineStart, board, node, map, values);
}

int PmIxLineToStart(int board, int node, int map, const double* values) {
    return IxLine(kLineToStart, board, node, map, values);
}

int PmIxArcAStart(int board, int node, int map, double centreX, double centreY, double endAngle) {
    static constexpr ArcKind kKind{"PmIxArcAStart", FI_PmIxArcAStart, DF_NETIO_PM_IX_ARCA_START};
    return IxArc(kKind, board, node, map, {{centreX, centreY}, 2, endAngle, true});
}

int PmIxArcAToStart(int board, int node, int map, double centreX, double centreY, double endAngle) {
    static constexpr ArcKind kKind{"PmIxArcAToStart", FI_PmIxArcAToStart, DF_NETIO_PM_IX_ARCA_TO_START};
    return IxArc(kKind, board, node, map, {{centreX, centreY}, 2, endAngle, true});
}

int PmIxArcPStart(int board, int node, int map, double centreX, double centreY, double endX, double endY,
                  int direction) {
    static constexpr ArcKind kKind{"PmIxArcPStart", FI_PmIxArcPStart, DF_NETIO_PM_IX_ARCP_START};
    return IxArc(kKind, board, node, map, {{centreX, centreY, endX, endY}, 4, static_cast<double>(direction), false});
}

int PmIxArcPToStart(int board, int node, int map, double centreX, double centreY, double endX, double endY,
                    int direction) {
    static constexpr ArcKind kKind{"PmIxArcPToStart", FI_PmIxArcPToStart, DF_NETIO_PM_IX_ARCP_TO_START};
    return IxArc(kKind, board, node, map, {{centreX, centreY, endX, endY}, 4, static_cast<double>(direction), false});
}

int PmIxArc3PStart(int board, int node, int map, double p2x, double p2y, double p3x, double p3y, double endAngle) {
    static constexpr ArcKind kKind{"PmIxArc3PStart", FI_PmIxArc3PStart, DF_NETIO_PM_IX_ARC3P_START};
    return IxArc(kKind, board, node, map, {{p2x, p2y, p3x, p3y}, 4, endAngle, true});
}

int PmIxArc3PToStart(int board, int node, int map, double p2x, double p2y, double p3x, double p3y, double endAngle) {
    static constexpr ArcKind kKind{"PmIxArc3PToStart", FI_PmIxArc3PToStart, DF_NETIO_PM_IX_ARC3P_TO_START};
    return IxArc(kKind, board, node, map, {{p2x, p2y, p3x, p3y}, 4, endAngle, true});
}

int PmIxStop(int board, int node, int map) {
    return pm::SetInts("PmIxStop", FI_PmIxStop, board, node, DF_NETIO_PM_IX_STOP, {"(%d,%d)", OnFailure::kNoLine},
                       map);
}

int PmIxStopEmg(int board, int node, int map) {
    return pm::SetInts("PmIxStopEmg", FI_PmIxStopEmg, board, node, DF_NETIO_PM_IX_STOP_EMG,
                       {"(%d,%d)", OnFailure::kNoLine}, map);
}

// Both channels of the node, whatever the map holds; the map only for its range.
int PmIxIsDone(int board, int node, int map, int* done) {
    api::Frame f("PmIxIsDone", FI_PmIxIsDone);
    const void* p = done;
    return f.Run(
        [&] {
            const int dev = f.Board(board);
            pm::CheckNode(node);
            if (!MapInRange(map))
                return pm::EndAtErrorLevel(f, "PmIxIsDone", FI_PmIxIsDone, DF_ERR_INVALID_PM_IX_MAP, "(%d,%d,%p)", node,
                                           map, p);
            pm::CheckPointer(done);
            f.Entry("(%d,%d,%p)", node, map, p);
            bool allIdle = true;
            bool anyError = false;
            if (const int status = pm::PollList(dev, node, pm::ListOf(kBothChannels), &allIdle, &anyError))
                return status;
            *done = allIdle ? 1 : 0;
            f.Exit("(%d,%d,%d)", node, map, *done);
            return f.nLastError;
        },
        "(%d,%d,%p)", node, map, p);
}

int PmIxWaitDone(int board, int node, int map) {
    api::Frame f("PmIxWaitDone", FI_PmIxWaitDone);
    return f.Run(
        [&] {
            const int dev = f.Board(board);
            pm::CheckNode(node);
            if (!MapInRange(map))
                return pm::EndAtErrorLevel(f, "PmIxWaitDone", FI_PmIxWaitDone, DF_ERR_INVALID_PM_IX_MAP, "(%d,%d)",
                                           node, map);
            f.Entry("(%d,%d)", node, map);
            if (const int status = pm::WaitListIdle(dev, node, pm::ListOf(kBothChannels))) return status;
            f.Exit("(%d,%d)", node, map);
            return f.nLastError;
        },
        "(%d,%d)", node, map);
}

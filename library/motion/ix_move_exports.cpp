// The interpolated line and arc moves. A blocking form waits until the map is done,
// or queues the move when an axis of the map belongs to a started list; a Start
// form sends it and returns. The board number is never printed: the first number
// is the map.
//
// The order of a move: its argument checks; the alarm and ready test (every map axis
// for a line, X then Y for an arc); the emergency test over every map axis; the
// conversion; then the move.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "core/api_frame.h"
#include "core/board_table.h"
#include "core/func_index.h"
#include "core/wdm_mgr.h"
#include "motion/ix_common.h"
#include "motion/ix_mgr.h"
#include "motion/motion_wait.h"
#include "motion/move_checks.h"
#include "platform/debug_output.h"
#include "platform/errors.h"
#include "platform/numeric.h"
#include "trovan/trovan.h"

namespace {

constexpr int kLineValues = 32;

struct MoveKind {
    const char* name;
    int funcIndex;
    int startId;   // the immediate form
    int listedId;  // the queued form; 0 for the Start exports
    bool blocking;
};

// What a move found out about its map.
struct MapInfo {
    int dev = 0;
    int axes = 0;       // number of map axes
    uint32_t mask = 0;  // the registered mask
};

MapInfo LookUpMap(const api::Frame& f, int board, int map) {
    MapInfo info;
    info.dev = f.Board(board);
    ix::CheckMap(map);
    return info;
}

// The registry checks that follow the export's own: registered, axis count readable.
void CheckMapAxes(MapInfo& info, int map) {
    ix::CheckRegistered(info.dev, map);
    if (!g_IxMgr.GetMapTotalAxes(info.dev, map, &info.axes)) plat::RaiseError(plat::kErrorNotFound);
    info.mask = ix::RegisteredMask(info.dev, map);
}

// The alarm and ready test of `axes` and then the emergency test of the map. A
// failed read is returned without a line; −61 or −62 writes "<name> (%x) %d %d - -"
// unless `failLine` is false.
std::optional<int> PreCheck(api::Frame& f, const MapInfo& info, const std::vector<int>& axes, bool failLine = true) {
    const ix::DriveTest test = ix::TestDrives(info.dev, axes);
    if (test.status != 0) return f.nError = test.status;
    if (test.result != 0) {
        f.nLastError = test.result;
        if (failLine) f.Exit("(%x)", test.failMask);
        return test.result;
    }
    return ix::EmergencyAnswer(info.dev, info.mask);
}

void ClearHomeStarted() { motion::SetProcessFlag(g_bHomeStarted, 0); }

// Appends one value to a line's text.
template <class... Args>
void Append(std::string& text, const char* format, Args... values) {
    char buffer[512];
    const plat::CLocaleScope cLocale;
    std::snprintf(buffer, sizeof buffer, format, values...);
    text += buffer;
}

// ---- lines --------------------------------------------------------------------------------

constexpr MoveKind kIxLine{"IxLine", FI_IxLine, DF_IX_LINE_START, DF_IX_LINE, true};
constexpr MoveKind kIxLineTo{"IxLineTo", FI_IxLineTo, DF_IX_LINE_TO_START, DF_IX_LINE_TO, true};
constexpr MoveKind kIxLineStart{"IxLineStart", FI_IxLineStart, DF_IX_LINE_START, 0, false};
constexpr MoveKind kIxLineToStart{"IxLineToStart", FI_IxLineToStart, DF_IX_LINE_TO_START, 0, false};

int LineMove(const MoveKind& kind, int board, int map, const double* positions, int waitMode) {
    api::Frame f(kind.name, kind.funcIndex);
    const bool to = kind.startId == DF_IX_LINE_TO_START;
    return f.Run(
        [&] {
            MapInfo info = LookUpMap(f, board, map);
            ix::Check(positions != nullptr);
            if (kind.blocking) ix::Check(motion::ValidWaitMode(waitMode));
            CheckMapAxes(info, map);
            // The caller's values are copied before anything is allocated: a fault
            // on them leaves nothing behind.
            const int n = std::min(info.axes, kLineValues);
            double values[kLineValues] = {};
            for (int i = 0; i < n; ++i) values[i] = positions[i];
            const std::vector<int> axes = ix::AxesOf(info.mask);
            if (const auto refusal = PreCheck(f, info, axes)) return *refusal;

            // Value i goes to the i-th map axis, with that axis's unit.
            int32_t pulses[kLineValues] = {};
            std::string text;
            Append(text, "(%d,[", map);
            for (int i = 0; i < n; ++i) {
                pulses[i] = ix::Pulses(board, axes[static_cast<size_t>(i)], values[i]);
                if (i > 0) text += ",";
                Append(text, motion::ByMagnitude(values[i], "%.1f", "%1.3f"), values[i]);
            }
            text += kind.blocking ? "]" : "])";
            if (kind.blocking) f.Entry("%s,%d)", text.c_str(), waitMode);
            else f.Entry("%s", text.c_str());

            const auto list = kind.blocking ? ix::ListOfMask(info.dev, info.mask) : std::nullopt;
            if (to) plat::DebugTrace(list ? "List Motion LM_Map Index [ %d ]" : "Not List Motion LM_Map Index [ %d ]",
                                     map);
            if (list) {
                int32_t words[1 + kLineValues] = {map};
                for (int i = 0; i < n; ++i) words[1 + i] = pulses[i];
                const size_t count = 1 + static_cast<size_t>(n);
                if (f.Map(g_LmMgr.QueueToList(info.dev, *list, kind.listedId, std::span<const int32_t>(words, count))))
                    return f.nError;
            } else {
                const int status = to ? g_WdmMgr.IxLineToStartRequest(info.dev, map, pulses)
                                      : g_WdmMgr.IxLineStartRequest(info.dev, map, pulses);
                if (f.Map(status)) return f.nError;
                if (kind.blocking && f.Map(motion::WaitMapDone(info.dev, map, waitMode))) return f.nError;
            }
            if (kind.blocking) f.Exit("%s,%d)", text.c_str(), waitMode);
            else f.Exit("%s", text.c_str());
            ClearHomeStarted();
            return f.nLastError;
        },
        // A line clears the flag after a raised failure too, an access violation on
        // the caller's positions included.
        [&] {
            f.ErrorLine("()");
            ClearHomeStarted();
        });
}

// ---- arcs ----------------------------------------------------------------------------------

// An arc's request: the immediate form's slots after the map, and the words of its
// listed block after the map (the same values, except for the three-point arcs,
// whose immediate form carries the addresses of the two points).
template <class Send>
int ArcMove(api::Frame& f, const MoveKind& kind, const MapInfo& info, int map, int waitMode, Send&& send) {
    const auto list = kind.blocking ? ix::ListOfMask(info.dev, info.mask) : std::nullopt;
    if (f.Map(send(list))) return f.nError;
    if (!list && kind.blocking && f.Map(motion::WaitMapDone(info.dev, map, waitMode))) return f.nError;
    return 0;
}

std::vector<int> ArcAxes(const MapInfo& info) {
    return {ix::LowestAxis(info.mask), ix::HighestAxis(info.mask)};
}

constexpr MoveKind kIxArcA{"IxArcA", FI_IxArcA, DF_IX_ARCA_START, DF_IX_ARCA, true};
constexpr MoveKind kIxArcATo{"IxArcATo", FI_IxArcATo, DF_IX_ARCA_TO_START, DF_IX_ARCA_TO, true};
constexpr MoveKind kIxArcAStart{"IxArcAStart", FI_IxArcAStart, DF_IX_ARCA_START, 0, false};
constexpr MoveKind kIxArcAToStart{"IxArcAToStart", FI_IxArcAToStart, DF_IX_ARCA_TO_START, 0, false};

int ArcAngle(const MoveKind& kind, int board, int map, double cx, double cy, double angle, int waitMode) {
    api::Frame f(kind.name, kind.funcIndex);
    const char* const args = kind.blocking ? "(%d,%.1f,%.1f,%.1f,%d)" : "(%d,%.1f,%.1f,%.1f)";
    auto body = [&] {
        if (kind.blocking) f.Entry(args, map, cx, cy, angle, waitMode);
        else f.Entry(args, map, cx, cy, angle);
        MapInfo info = LookUpMap(f, board, map);
        if (kind.blocking) ix::Check(motion::ValidWaitMode(waitMode));
        CheckMapAxes(info, map);
        const std::vector<int> xy = ArcAxes(info);
        if (const auto refusal = PreCheck(f, info, xy)) return *refusal;
        const int32_t px = ix::Pulses(board, xy[0], cx);
        const int32_t py = ix::Pulses(board, xy[1], cy);
        const int32_t degrees = ix::Truncated(angle);
        if (ArcMove(f, kind, info, map, waitMode, [&](std::optional<int> list) {
                return ix::SendOnMap(info.dev, list, list ? kind.listedId : kind.startId, map, px, py, degrees);
            }))
            return f.nError;
        if (kind.blocking) f.Exit(args, map, cx, cy, angle, waitMode);
        else f.Exit(args, map, cx, cy, angle);
        ClearHomeStarted();
        return f.nLastError;
    };
    // The raised line of IxArcAStart carries no codes.
    if (kind.funcIndex == FI_IxArcAStart) f.SetErrorSuffix(" - -");
    if (kind.blocking) return f.Run(body, args, map, cx, cy, angle, waitMode);
    return f.Run(body, args, map, cx, cy, angle);
}

constexpr MoveKind kIxArcP{"IxArcP", FI_IxArcP, DF_IX_ARCP_START, DF_IX_ARCP, true};
constexpr MoveKind kIxArcPTo{"IxArcPTo", FI_IxArcPTo, DF_IX_ARCP_TO_START, DF_IX_ARCP_TO, true};
constexpr MoveKind kIxArcPStart{"IxArcPStart", FI_IxArcPStart, DF_IX_ARCP_START, 0, false};
constexpr MoveKind kIxArcPToStart{"IxArcPToStart", FI_IxArcPToStart, DF_IX_ARCP_TO_START, 0, false};

int ArcEnd(const MoveKind& kind, int board, int map, double cx, double cy, double ex, double ey, int direction,
           int waitMode) {
    api::Frame f(kind.name, kind.funcIndex);
    const char* const args = kind.blocking ? "(%d,%.1f,%.1f,%.1f,%.1f,%d,%d)" : "(%d,%.1f,%.1f,%.1f,%.1f,%d)";
    auto body = [&] {
        if (kind.blocking) f.Entry(args, map, cx, cy, ex, ey, direction, waitMode);
        else f.Entry(args, map, cx, cy, ex, ey, direction);
        MapInfo info = LookUpMap(f, board, map);
        motion::CheckFlag(direction);
        if (kind.blocking) ix::Check(motion::ValidWaitMode(waitMode));
        CheckMapAxes(info, map);
        const std::vector<int> xy = ArcAxes(info);
        if (const auto refusal = PreCheck(f, info, xy)) return *refusal;
        const int32_t pcx = ix::Pulses(board, xy[0], cx);
        const int32_t pcy = ix::Pulses(board, xy[1], cy);
        const int32_t pex = ix::Pulses(board, xy[0], ex);
        const int32_t pey = ix::Pulses(board, xy[1], ey);
        if (ArcMove(f, kind, info, map, waitMode, [&](std::optional<int> list) {
                return ix::SendOnMap(info.dev, list, list ? kind.listedId : kind.startId, map, pcx, pcy, pex, pey,
                                     direction);
            }))
            return f.nError;
        if (kind.blocking) f.Exit(args, map, cx, cy, ex, ey, direction, waitMode);
        else f.Exit(args, map, cx, cy, ex, ey, direction);
        ClearHomeStarted();
        return f.nLastError;
    };
    if (kind.blocking) return f.Run(body, args, map, cx, cy, ex, ey, direction, waitMode);
    return f.Run(body, args, map, cx, cy, ex, ey, direction);
}

constexpr MoveKind kIxArc3P{"IxArc3P", FI_IxArc3P, DF_IX_ARC3P_START, DF_IX_ARC3P, true};
constexpr MoveKind kIxArc3PTo{"IxArc3PTo", FI_IxArc3PTo, DF_IX_ARC3P_TO_START, DF_IX_ARC3P_TO, true};
constexpr MoveKind kIxArc3PStart{"IxArc3PStart", FI_IxArc3PStart, DF_IX_ARC3P_START, 0, false};
constexpr MoveKind kIxArc3PToStart{"IxArc3PToStart", FI_IxArc3PToStart, DF_IX_ARC3P_TO_START, 0, false};

// One text serves the entry, success and raised lines: the map, the two points,
// the angle (truncated) and the wait mode (0 for the Start forms). The points are
// read in the guarded region, before anything else: until they are read (a null or
// unreadable point), the raised line shows the map and the two pointers.
int ArcThrough(const MoveKind& kind, int board, int map, const double* p2, const double* p3, double angle,
               int waitMode) {
    constexpr const char* kArgs = "(%d,%.1f,%.1f,%.1f,%.1f,%d,%d)";
    api::Frame f(kind.name, kind.funcIndex);
    // The line shows the angle as it is sent; one that does not fit is refused below.
    const int32_t degrees = ix::FitsInt32(angle) ? static_cast<int32_t>(std::trunc(angle)) : 0;
    const int shownWait = kind.blocking ? waitMode : 0;
    const bool to = kind.startId == DF_IX_ARC3P_TO_START;
    char text[512];
    plat::FormatText(text, sizeof text, "(%d,%p,%p)", map, static_cast<const void*>(p2), static_cast<const void*>(p3));
    return f.Run(
        [&] {
            // Both points are checked before anything reads them.
            ix::Check(p2 != nullptr && p3 != nullptr);
            const double points[4] = {p2[0], p2[1], p3[0], p3[1]};
            plat::FormatText(text, sizeof text, kArgs, map, points[0], points[1], points[2], points[3], degrees,
                          shownWait);
            f.SetErrorSuffix(" - - + -");
            f.Entry("%s", text);
            MapInfo info = LookUpMap(f, board, map);
            if (kind.blocking) ix::Check(motion::ValidWaitMode(waitMode));
            CheckMapAxes(info, map);
            ix::Truncated(angle);
            const std::vector<int> xy = ArcAxes(info);
            // The "To" forms write no line for −61 or −62.
            if (const auto refusal = PreCheck(f, info, xy, !to)) return *refusal;
            const int32_t second[2] = {ix::Pulses(board, xy[0], points[0]), ix::Pulses(board, xy[1], points[1])};
            const int32_t third[2] = {ix::Pulses(board, xy[0], points[2]), ix::Pulses(board, xy[1], points[3])};
            if (ArcMove(f, kind, info, map, waitMode, [&](std::optional<int> list) {
                    if (list)
                        return ix::SendOnMap(info.dev, list, kind.listedId, map, second[0], second[1], third[0],
                                             third[1], degrees);
                    return g_WdmMgr.SendRequest(info.dev, kind.startId, map, second, third, degrees);
                }))
                return f.nError;
            f.Entry("%s", text);
            ClearHomeStarted();
            return f.nLastError;
        },
        "%s", text);
}

}  // namespace

TROVAN_API int IxLine(int board, int map, const double* distances, int waitMode) {
    return LineMove(kIxLine, board, map, distances, waitMode);
}
TROVAN_API int IxLineStart(int board, int map, const double* distances) {
    return LineMove(kIxLineStart, board, map, distances, 0);
}
TROVAN_API int IxLineTo(int board, int map, const double* positions, int waitMode) {
    return LineMove(kIxLineTo, board, map, positions, waitMode);
}
TROVAN_API int IxLineToStart(int board, int map, const double* positions) {
    return LineMove(kIxLineToStart, board, map, positions, 0);
}

TROVAN_API int IxArcA(int board, int map, double xCentOffset, double yCentOffset, double endAngle, int waitMode) {
    return ArcAngle(kIxArcA, board, map, xCentOffset, yCentOffset, endAngle, waitMode);
}
TROVAN_API int IxArcAStart(int board, int map, double xCentOffset, double yCentOffset, double endAngle) {
    return ArcAngle(kIxArcAStart, board, map, xCentOffset, yCentOffset, endAngle, 0);
}
TROVAN_API int IxArcATo(int board, int map, double xCent, double yCent, double endAngle, int waitMode) {
    return ArcAngle(kIxArcATo, board, map, xCent, yCent, endAngle, waitMode);
}
TROVAN_API int IxArcAToStart(int board, int map, double xCent, double yCent, double endAngle) {
    return ArcAngle(kIxArcAToStart, board, map, xCent, yCent, endAngle, 0);
}

TROVAN_API int IxArcP(int board, int map, double xCentOffset, double yCentOffset, double xEndPointDist,
                      double yEndPointDist, int direction, int waitMode) {
    return ArcEnd(kIxArcP, board, map, xCentOffset, yCentOffset, xEndPointDist, yEndPointDist, direction, waitMode);
}
TROVAN_API int IxArcPStart(int board, int map, double xCentOffset, double yCentOffset, double xEndPointDist,
                           double yEndPointDist, int direction) {
    return ArcEnd(kIxArcPStart, board, map, xCentOffset, yCentOffset, xEndPointDist, yEndPointDist, direction, 0);
}
TROVAN_API int IxArcPTo(int board, int map, double xCent, double yCent, double xEndPos, double yEndPos, int direction,
                        int waitMode) {
    return ArcEnd(kIxArcPTo, board, map, xCent, yCent, xEndPos, yEndPos, direction, waitMode);
}
TROVAN_API int IxArcPToStart(int board, int map, double xCent, double yCent, double xEndPos, double yEndPos,
                             int direction) {
    return ArcEnd(kIxArcPToStart, board, map, xCent, yCent, xEndPos, yEndPos, direction, 0);
}

TROVAN_API int IxArc3P(int board, int map, const double* secondPoint, const double* thirdPoint, double endAngle,
                       int waitMode) {
    return ArcThrough(kIxArc3P, board, map, secondPoint, thirdPoint, endAngle, waitMode);
}
TROVAN_API int IxArc3PStart(int board, int map, const double* secondPoint, const double* thirdPoint,
                            double endAngle) {
    return ArcThrough(kIxArc3PStart, board, map, secondPoint, thirdPoint, endAngle, 0);
}
TROVAN_API int IxArc3PTo(int board, int map, const double* secondPoint, const double* thirdPoint, double endAngle,
                         int waitMode) {
    return ArcThrough(kIxArc3PTo, board, map, secondPoint, thirdPoint, endAngle, waitMode);
}
TROVAN_API int IxArc3PToStart(int board, int map, const double* secondPoint, const double* thirdPoint,
                              double endAngle) {
    return ArcThrough(kIxArc3PToStart, board, map, secondPoint, thirdPoint, endAngle, 0);
}

// The multi-axis motion exports: one request moves, stops or watches every axis
// of the caller's list, addressed by an axis mask. Their log lines are built at
// run time from the arrays, in bounded buffers: one value at a time through a
// small token, and text that does not fit the line is cut at its end.
//
// The DSP applies position word i of a move to the i-th set bit of the mask, in
// ascending axis order, so the values travel sorted by axis whatever the order
// of the caller's list; a list that names an axis twice is refused.
#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

#include "core/api_frame.h"
#include "core/board_table.h"
#include "core/env_mgr.h"
#include "core/func_index.h"
#include "core/kord_log.h"
#include "core/kord_mgr.h"
#include "core/units.h"
#include "core/wdm_mgr.h"
#include "motion/list_text.h"
#include "motion/lm_mgr.h"
#include "motion/motion_wait.h"
#include "motion/move_checks.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/ui.h"
#include "trovan/trovan.h"

namespace {

constexpr int kCommandCounter = 0;

void Check(bool ok) {
    if (!ok) plat::RaiseError(plat::kErrorInvalidParameter);
}

// The common checks before the list is looked at.
void CheckList(int count, bool pointersGiven) {
    Check(count >= 1 && count <= motion::kMaxListAxes);
    Check(pointersGiven);
}

// Waits until the driver reports every axis of the mask done: 0, or the mapped
// status of the look that failed.
int WaitMaskDone(int dev, int count, uint32_t mask, int waitMode) {
    for (;;) {
        if (waitMode == motion::kWaitDispatchMessages) plat::DispatchThreadMessages();
        plat::Sleep(motion::kDonePollMs);
        int done = 0;
        const int status = api::ConvertDriverStatus(g_WdmMgr.SendRequest(dev, DF_MX_IS_DONE, count, mask, &done));
        if (status != 0) return status;
        if (done == 1) return 0;
    }
}

// A distance move or a move to positions, in its two forms.
struct MoveKind {
    const char* name;
    int funcIndex;
    bool absolute;
    bool blocking;            // waits for done, or queues on a started list
    const char* startName;    // the line of a failed start, at MxMoveStart's level
    int listedId;
};

constexpr MoveKind kMxMove{"MxMove", FI_MxMove, false, true, "MxMoveStart", DF_MX_MOVE};
constexpr MoveKind kMxMoveStart{"MxMoveStart", FI_MxMoveStart, false, false, "MxMoveStart", 0};
constexpr MoveKind kMxMoveTo{"MxMoveTo", FI_MxMoveTo, true, true, "MxMoveToStart", DF_MX_MOVE_TO};
constexpr MoveKind kMxMoveToStart{"MxMoveToStart", FI_MxMoveToStart, true, false, "MxMoveToStart", 0};

int Move(const MoveKind& kind, int board, int count, const int* axes, double* values, int waitMode) {
    api::Frame f(kind.name, kind.funcIndex);
    return f.Run(
        [&] {
            const int dev = f.Board(board);
            CheckList(count, axes != nullptr && values != nullptr);
            motion::LogText text;
            text.Start(count, axes);
            text.Raw("],[");
            const uint32_t mask = motion::DistinctAxisMask(count, axes);

            // (axis, pulses) in list order; the list of the last axis that belongs to one.
            std::array<std::pair<int, int32_t>, motion::kMaxListAxes> moves{};
            // The value of each axis as the move takes it; an axis in emergency gets a
            // new one, written back into the caller's array only once every value has
            // passed (a refused call changes nothing).
            std::array<double, motion::kMaxListAxes> taken{};
            std::array<bool, motion::kMaxListAxes> replaced{};
            int list = kLmLists;
            for (int i = 0; i < count; ++i) {
                const int axis = axes[i];
                int emergency = 0;
                g_EnvMgr.GetEmergency(axis, &emergency);
                bool held = false;
                int32_t pulses = 0;
                if (emergency == 1 && !kind.absolute) {
                    taken[i] = 0.0;
                    replaced[i] = true;
                } else if (emergency == 1) {
                    // The axis stays where it is commanded: its counter goes as it is.
                    if (f.Map(g_WdmMgr.SendRequest(dev, DF_ST_GET_COUNT, axis, kCommandCounter, &pulses)))
                        return f.nError;
                    taken[i] = units::PulsesToDist(board, axis, pulses);
                    replaced[i] = true;
                    held = true;
                } else {
                    taken[i] = values[i];
                }
                if (i > 0) text.Raw(",");
                text.Distance(taken[i]);
                if (!held) pulses = motion::DistancePulses(board, axis, taken[i]);
                moves[i] = {axis, pulses};
                int axisList = kLmLists;
                if (kind.blocking && g_LmMgr.GetListOfAxis(dev, axis, &axisList)) list = axisList;
            }
            for (int i = 0; i < count; ++i)
                if (replaced[i]) values[i] = taken[i];
            text.Raw("]");
            if (kind.blocking) text.Token(",%d)", waitMode);
            else text.Raw(")");
            f.Entry("%s", text.c_str());

            if (const int refused = motion::ListDriveRefusal(f, dev, count, axes)) return refused;

            std::sort(moves.begin(), moves.begin() + count,
                      [](const auto& a, const auto& b) { return a.first < b.first; });
            std::array<int32_t, 2 + motion::kMaxListAxes> record{};
            record[0] = count;
            record[1] = static_cast<int32_t>(mask);
            for (int i = 0; i < count; ++i) record[2 + i] = moves[i].second;
            const int32_t* const ordered = record.data() + 2;

            if (list != kLmLists) {
                if (f.Map(g_LmMgr.QueueToList(dev, list, kind.listedId,
                                              std::span<const int32_t>(record.data(), 2 + count))))
                    return f.nError;
            } else {
                const int status = kind.absolute ? g_WdmMgr.MxMoveToStartRequest(dev, count, mask, ordered)
                                                 : g_WdmMgr.MxMoveStartRequest(dev, count, mask, ordered);
                if (f.Map(status)) {
                    g_Log.Print(g_Log.GetFuncLevel(FI_MxMoveStart), "%s %d %d - -", kind.startName, f.nError,
                                f.nError);
                    return f.nError;
                }
                if (kind.blocking && f.Map(WaitMaskDone(dev, count, mask, waitMode))) return f.nError;
            }
            f.Exit("%s", text.c_str());
            motion::SetProcessFlag(g_bHomeStarted, 0);
            return f.nLastError;
        },
        "()");
}

// MxStop and MxStopEmg.
int StopAxes(const char* name, int funcIndex, int stopId, int board, int count, const int* axes) {
    api::Frame f(name, funcIndex);
    return f.Run(
        [&] {
            const int dev = f.Board(board);
            CheckList(count, axes != nullptr);
            motion::LogText text;
            text.Start(count, axes);
            text.Raw("])");
            f.Entry("%s", text.c_str());
            const uint32_t mask = motion::DistinctAxisMask(count, axes);
            if (f.Map(g_WdmMgr.SendRequest(dev, stopId, count, mask))) return f.nError;
            f.Exit("%s", text.c_str());
            for (int i = 0; i < count; ++i) {
                int lastError = 0;
                if (f.Map(g_WdmMgr.SendRequest(dev, DF_ST_SX_GET_LAST_ERROR, axes[i], &lastError))) return f.nError;
                if (lastError != 0) return lastError;
            }
            return f.nLastError;
        },
        "()");
}

}  // namespace

int MxMove(int board, int count, const int* axes, double* distances, int waitMode) {
    return Move(kMxMove, board, count, axes, distances, waitMode);
}

int MxMoveStart(int board, int count, const int* axes, double* distances) {
    return Move(kMxMoveStart, board, count, axes, distances, 0);
}

int MxMoveTo(int board, int count, const int* axes, double* positions, int waitMode) {
    return Move(kMxMoveTo, board, count, axes, positions, waitMode);
}

int MxMoveToStart(int board, int count, const int* axes, double* positions) {
    return Move(kMxMoveToStart, board, count, axes, positions, 0);
}

int MxVMoveStart(int board, int count, const int* axes, const int* directions) {
    api::Frame f("MxVMoveStart", FI_MxVMoveStart);
    return f.Run(
        [&] {
            const int dev = f.Board(board);
            CheckList(count, axes != nullptr && directions != nullptr);
            motion::LogText text;
            text.Start(count, axes);
            text.Raw("],[");
            const uint32_t mask = motion::DistinctAxisMask(count, axes);
            for (int i = 0; i < count; ++i)
                if (const auto answer = motion::EmergencyAnswer(dev, axes[i])) return *answer;
            for (int i = 0; i < count; ++i) {
                if (i > 0) text.Raw(",");
                text.Token("%d", directions[i]);
            }
            int directionMask = 0;
            CVexaKORDMgr::SelectedListToMask(count, axes, directions, &directionMask);
            text.Raw("])");
            f.Entry("%s", text.c_str());
            if (const int refused = motion::ListDriveRefusal(f, dev, count, axes)) return refused;
            if (f.Map(g_WdmMgr.SendRequest(dev, DF_MX_VMOVE_START, count, mask, directionMask))) return f.nError;
            f.Exit("%s", text.c_str());
            motion::SetProcessFlag(g_bHomeStarted, 0);
            return f.nLastError;
        },
        "()");
}

int MxStop(int board, int count, const int* axes) {
    return StopAxes("MxStop", FI_MxStop, DF_MX_STOP, board, count, axes);
}

int MxStopEmg(int board, int count, const int* axes) {
    return StopAxes("MxStopEmg", FI_MxStopEmg, DF_MX_STOP_EMG, board, count, axes);
}

int MxIsDone(int board, int count, const int* axes, int* done) {
    api::Frame f("MxIsDone", FI_MxIsDone);
    return f.Run(
        [&] {
            const int dev = f.Board(board);
            CheckList(count, axes != nullptr && done != nullptr);
            motion::LogText entry;
            entry.Start(count, axes);
            motion::LogText exit = entry;
            entry.Token("],0x%08x)", static_cast<unsigned>(reinterpret_cast<uintptr_t>(done)));
            f.Entry("%s", entry.c_str());
            const uint32_t mask = motion::DistinctAxisMask(count, axes);
            if (f.Map(g_WdmMgr.SendRequest(dev, DF_MX_IS_DONE, count, mask, done))) return f.nError;
            exit.Token("],%d)", *done);
            f.Exit("%s", exit.c_str());
            return f.nLastError;
        },
        "()");
}

int MxWaitDone(int board, int count, const int* axes, int waitMode) {
    api::Frame f("MxWaitDone", FI_MxWaitDone);
    return f.Run(
        [&] {
            f.Board(board);
            CheckList(count, axes != nullptr);
            Check(motion::ValidWaitMode(waitMode));
            motion::LogText text;
            text.Start(count, axes);
            text.Token("],%d)", waitMode);
            f.Entry("%s", text.c_str());
            motion::DistinctAxisMask(count, axes);
            for (;;) {
                if (waitMode == motion::kWaitDispatchMessages) plat::DispatchThreadMessages();
                plat::Sleep(motion::kDonePollMs);
                int done = 0;
                if (const int result = MxIsDone(board, count, axes, &done)) return result;
                if (done == 1) break;
            }
            f.Exit("%s", text.c_str());
            return f.nLastError;
        },
        "()");
}

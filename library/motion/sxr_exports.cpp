// The rotary-axis moves: one axis by an angle, in the steps of the single-axis
// moves (emergency answer, drive check, listed branch, wait for done). A rotary
// axis takes thousandths of a degree, any other axis the angle's integer part as
// counts; the DSP applies the pulses per turn. The board number is never printed:
// the first number of a line is the axis, the angle always in "%.1f".
#include <cstdint>

#include "core/api_frame.h"
#include "core/board_table.h"
#include "core/env_mgr.h"
#include "core/func_index.h"
#include "core/units.h"
#include "core/wdm_mgr.h"
#include "motion/lm_mgr.h"
#include "motion/motion_wait.h"
#include "motion/move_checks.h"
#include "platform/errors.h"
#include "trovan/trovan.h"

namespace {

struct RotaryKind {
    const char* name;
    const char* listedName;  // the line of a queued move
    int funcIndex;
    int startId;   // the immediate form
    int listedId;  // the queued form (blocking moves only)
};

constexpr RotaryKind kSxRMove{"SxRMove", "[Listed Motion]SxRMove", FI_SxRMove, DF_SX_RMOVE_START, DF_SX_RMOVE};
constexpr RotaryKind kSxRMoveTo{"SxRMoveTo", "[Listed Motion]SxRMoveTo", FI_SxRMoveTo, DF_SX_RMOVE_TO_START,
                                DF_SX_RMOVE_TO};
constexpr RotaryKind kSxRSearch{"SxRSearch", "[Listed Motion]SxRSearch", FI_SxRSearch, DF_SX_RSEARCH_START,
                                DF_SX_RSEARCH};
constexpr RotaryKind kSxRMoveStart{"SxRMoveStart", nullptr, FI_SxRMoveStart, DF_SX_RMOVE_START, 0};
constexpr RotaryKind kSxRMoveToStart{"SxRMoveToStart", nullptr, FI_SxRMoveToStart, DF_SX_RMOVE_TO_START, 0};
constexpr RotaryKind kSxRSearchStart{"SxRSearchStart", nullptr, FI_SxRSearchStart, DF_SX_RSEARCH_START, 0};

// The value the DSP takes for the angle; raises 87 when it is not a number or
// does not fit 32 bits, so that it never travels as a full-scale move the other way.
int32_t AngleValue(int board, int axis, double angle) {
    int rotary = 0;
    g_EnvMgr.GetRotateAxis(board, axis, &rotary);
    const double value = rotary == 1 ? angle * 1000.0 : angle;
    if (!(value > -2147483649.0 && value < 2147483648.0)) plat::RaiseError(plat::kErrorInvalidParameter);
    return units::RotaryMoveToDsp(board, axis, angle);
}

// SxRMove, SxRMoveTo and SxRSearch: queued when the axis belongs to a started list
// of the board, otherwise started and waited for; both clear the homing-started flag.
int BlockingRotary(const RotaryKind& kind, int board, int axis, double angle, int waitMode) {
    api::Frame f(kind.name, kind.funcIndex);
    constexpr const char* kArgs = "(%d,%.1f,%d)";
    return f.Run(
        [&] {
            const int dev = f.Board(board);
            motion::CheckAxis(axis);
            if (const auto answer = motion::EmergencyAnswer(dev, axis)) return *answer;
            if (!motion::ValidWaitMode(waitMode)) plat::RaiseError(plat::kErrorInvalidParameter);
            if (const auto refusal = motion::DriveRefusal(f, dev, axis, kArgs, axis, angle, waitMode)) return *refusal;
            const int32_t value = AngleValue(board, axis, angle);

            if (const auto queued = g_LmMgr.QueueListedItem(dev, axis, kind.listedId, {axis, value})) {
                if (f.Map(*queued)) return f.nError;
                api::Frame(kind.listedName, kind.funcIndex).Exit(kArgs, axis, angle, waitMode);
                motion::SetProcessFlag(g_bHomeStarted, 0);
                return f.nLastError;
            }
            if (f.Map(g_WdmMgr.SendRequest(dev, kind.startId, axis, value))) {
                f.nLastError = f.nError;
                f.Exit(kArgs, axis, angle, waitMode);
                return f.nLastError;
            }
            if (f.Map(motion::WaitAxisDone(dev, axis, waitMode))) return f.nError;
            motion::SetProcessFlag(g_bHomeStarted, 0);
            return f.nLastError;
        },
        kArgs, axis, angle, waitMode);
}

// The immediate forms: sent at once, never queued or waited for; the
// homing-started flag stays as it was.
int StartRotary(const RotaryKind& kind, int board, int axis, double angle) {
    api::Frame f(kind.name, kind.funcIndex);
    constexpr const char* kArgs = "(%d,%.1f)";
    return f.Run(
        [&] {
            const int dev = f.Board(board);
            motion::CheckAxis(axis);
            if (const auto answer = motion::EmergencyAnswer(dev, axis)) return *answer;
            if (const auto refusal = motion::DriveRefusal(f, dev, axis, kArgs, axis, angle)) return *refusal;
            const int32_t value = AngleValue(board, axis, angle);
            if (f.Map(g_WdmMgr.SendRequest(dev, kind.startId, axis, value))) {
                f.nLastError = f.nError;
                f.Exit(kArgs, axis, angle);
            }
            return f.nLastError;
        },
        kArgs, axis, angle);
}

}  // namespace

int SxRMove(int board, int axis, double angle, int waitMode) {
    return BlockingRotary(kSxRMove, board, axis, angle, waitMode);
}
int SxRMoveTo(int board, int axis, double angle, int waitMode) {
    return BlockingRotary(kSxRMoveTo, board, axis, angle, waitMode);
}
int SxRSearch(int board, int axis, double angle, int waitMode) {
    return BlockingRotary(kSxRSearch, board, axis, angle, waitMode);
}
int SxRMoveStart(int board, int axis, double angle) { return StartRotary(kSxRMoveStart, board, axis, angle); }
int SxRMoveToStart(int board, int axis, double angle) { return StartRotary(kSxRMoveToStart, board, axis, angle); }
int SxRSearchStart(int board, int axis, double angle) { return StartRotary(kSxRSearchStart, board, axis, angle); }

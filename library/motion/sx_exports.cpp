// The single-axis motion exports: moves, stops, the done flag and its wait, and
// the position correction. The board number is never printed in their lines: the
// first number is the axis.
#include <cstdint>
#include <optional>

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

constexpr int kMaxCorrectionMode = 2;

void Check(bool ok) {
    if (!ok) plat::RaiseError(plat::kErrorInvalidParameter);
}

// A request that failed: its mapped status becomes the result, printed in the
// export's line.
template <class... Args>
int FailedLine(api::Frame& f, const char* args, Args... values) {
    f.nLastError = f.nError;
    f.Exit(args, values...);
    return f.nLastError;
}

// A distance move or a move to a position, in its two forms. A rotary move takes
// an angle: thousandths of a degree on a rotary axis, the angle's integer part on
// any other, converted after the drive check; its lines print the angle with
// "%.1f" always, and its immediate form leaves the homing-started flag.
struct MoveKind {
    const char* name;
    const char* listedName;  // the line of a queued move
    int funcIndex;
    int startId;   // the immediate form
    int listedId;  // the queued form (blocking moves only)
    bool rotary = false;
};

constexpr MoveKind kSxMove{"SxMove", "[Listed Motion]SxMove", FI_SxMove, DF_SX_MOVE_START, DF_SX_MOVE};
constexpr MoveKind kSxMoveTo{"SxMoveTo", "[Listed Motion]SxMoveTo", FI_SxMoveTo, DF_SX_MOVE_TO_START, DF_SX_MOVE_TO};
constexpr MoveKind kSxMoveStart{"SxMoveStart", nullptr, FI_SxMoveStart, DF_SX_MOVE_START, 0};
constexpr MoveKind kSxMoveToStart{"SxMoveToStart", nullptr, FI_SxMoveToStart, DF_SX_MOVE_TO_START, 0};
constexpr MoveKind kSxRMove{"SxRMove", "[Listed Motion]SxRMove", FI_SxRMove, DF_SX_RMOVE_START, DF_SX_RMOVE, true};
constexpr MoveKind kSxRMoveTo{"SxRMoveTo", "[Listed Motion]SxRMoveTo", FI_SxRMoveTo, DF_SX_RMOVE_TO_START,
                              DF_SX_RMOVE_TO, true};
constexpr MoveKind kSxRSearch{"SxRSearch", "[Listed Motion]SxRSearch", FI_SxRSearch, DF_SX_RSEARCH_START,
                              DF_SX_RSEARCH, true};
constexpr MoveKind kSxRMoveStart{"SxRMoveStart", nullptr, FI_SxRMoveStart, DF_SX_RMOVE_START, 0, true};
constexpr MoveKind kSxRMoveToStart{"SxRMoveToStart", nullptr, FI_SxRMoveToStart, DF_SX_RMOVE_TO_START, 0, true};
constexpr MoveKind kSxRSearchStart{"SxRSearchStart", nullptr, FI_SxRSearchStart, DF_SX_RSEARCH_START, 0, true};

// The value the DSP takes for a rotary move's angle; raises 87 when it is not a
// number or does not fit 32 bits, so that it never travels as a full-scale move
// the other way.
int32_t AngleValue(int board, int axis, double angle) {
    int rotary = 0;
    g_EnvMgr.GetRotateAxis(board, axis, &rotary);
    const double value = rotary == 1 ? angle * 1000.0 : angle;
    Check(value > -2147483649.0 && value < 2147483648.0);
    return units::RotaryMoveToDsp(board, axis, angle);
}

// The distance or position of a move, converted before the export's own checks,
// or a rotary move's value, converted after the drive check.
int32_t EarlyValue(const MoveKind& kind, int board, int axis, double value) {
    return kind.rotary ? 0 : motion::DistancePulses(board, axis, value);
}
int32_t LateValue(const MoveKind& kind, int board, int axis, double value, int32_t early) {
    return kind.rotary ? AngleValue(board, axis, value) : early;
}

// The first steps of every move of one axis: the board's device, the axis check
// and the answer of an emergency. Nothing when the move may go on.
std::optional<int> MoveOpening(api::Frame& f, int board, int axis, int& dev) {
    dev = f.Board(board);
    motion::CheckAxis(axis);
    return motion::EmergencyAnswer(dev, axis);
}

// Sends the immediate form `id` of a move with {axis, value}: a failed request
// becomes the export's line (its result), else nothing.
template <class... Args>
std::optional<int> SendStart(api::Frame& f, int dev, int id, int axis, int32_t value, const char* args,
                             Args... values) {
    if (f.Map(g_WdmMgr.SendRequest(dev, id, axis, value))) return FailedLine(f, args, values...);
    return std::nullopt;
}

// SxMove, SxMoveTo and the blocking rotary moves: queued when the axis belongs to
// a started list of the board, otherwise started and waited for.
int BlockingMove(const MoveKind& kind, int board, int axis, double value, int waitMode) {
    api::Frame f(kind.name, kind.funcIndex);
    const char* const args =
        kind.rotary ? "(%d,%.1f,%d)" : motion::ByMagnitude(value, "(%d,%.1f,%d)", "(%d,%1.3f,%d)");
    return f.Run(
        [&] {
            int dev = 0;
            if (const auto answer = MoveOpening(f, board, axis, dev)) return *answer;
            const int32_t early = EarlyValue(kind, board, axis, value);
            Check(motion::ValidWaitMode(waitMode));
            if (const auto refusal = motion::DriveRefusal(f, dev, axis, "(%d,%.1f,%d)", axis, value, waitMode))
                return *refusal;
            const int32_t pulses = LateValue(kind, board, axis, value, early);

            if (const auto queued = g_LmMgr.QueueListedItem(dev, axis, kind.listedId, {axis, pulses})) {
                // A queued move never waits.
                if (f.Map(*queued)) return f.nError;
                api::Frame(kind.listedName, kind.funcIndex).Exit(args, axis, value, waitMode);
                motion::SetProcessFlag(g_bHomeStarted, 0);
                return f.nLastError;
            }
            if (const auto failed = SendStart(f, dev, kind.startId, axis, pulses, args, axis, value, waitMode))
                return *failed;
            if (f.Map(motion::WaitAxisDone(dev, axis, waitMode))) return f.nError;
            motion::SetProcessFlag(g_bHomeStarted, 0);
            return f.nLastError;
        },
        args, axis, value, waitMode);
}

// SxMoveStart, SxMoveToStart and the immediate rotary moves: always sent at once,
// never waited for.
int StartMove(const MoveKind& kind, int board, int axis, double value) {
    api::Frame f(kind.name, kind.funcIndex);
    const char* const args = kind.rotary ? "(%d,%.1f)" : motion::ByMagnitude(value, "(%d,%.1f)", "(%d,%1.3f)");
    return f.Run(
        [&] {
            int dev = 0;
            if (const auto answer = MoveOpening(f, board, axis, dev)) return *answer;
            const int32_t early = EarlyValue(kind, board, axis, value);
            if (const auto refusal = motion::DriveRefusal(f, dev, axis, "(%d,%.1f)", axis, value)) return *refusal;
            const int32_t pulses = LateValue(kind, board, axis, value, early);
            if (const auto failed = SendStart(f, dev, kind.startId, axis, pulses, args, axis, value)) return *failed;
            if (!kind.rotary) motion::SetProcessFlag(g_bHomeStarted, 0);
            return f.nLastError;
        },
        args, axis, value);
}

// SxStop and SxStopEmg.
int StopAxis(const char* name, int funcIndex, int stopId, int board, int axis) {
    api::Frame f(name, funcIndex);
    return f.Run(
        [&] {
            const int dev = f.Board(board);
            motion::CheckAxis(axis);
            if (f.Map(g_WdmMgr.SendRequest(dev, stopId, axis))) return FailedLine(f, "(%d)", axis);
            return f.nLastError;
        },
        "(%d)", axis);
}

}  // namespace

int SxMove(int board, int axis, double distance, int waitMode) {
    return BlockingMove(kSxMove, board, axis, distance, waitMode);
}

int SxMoveTo(int board, int axis, double position, int waitMode) {
    return BlockingMove(kSxMoveTo, board, axis, position, waitMode);
}

int SxMoveStart(int board, int axis, double distance) { return StartMove(kSxMoveStart, board, axis, distance); }

int SxMoveToStart(int board, int axis, double position) {
    return StartMove(kSxMoveToStart, board, axis, position);
}

int SxVMoveStart(int board, int axis, int direction) {
    api::Frame f("SxVMoveStart", FI_SxVMoveStart);
    return f.Run(
        [&] {
            const int dev = f.Board(board);
            motion::CheckAxis(axis);
            motion::CheckFlag(direction);
            if (const auto answer = motion::EmergencyAnswer(dev, axis)) return *answer;
            if (const auto refusal = motion::DriveRefusal(f, dev, axis, "(%d,%d)", axis, direction)) return *refusal;
            if (const auto failed = SendStart(f, dev, DF_SX_VMOVE_START, axis, direction, "(%d,%d)", axis, direction))
                return *failed;
            motion::SetProcessFlag(g_bHomeStarted, 0);
            return f.nLastError;
        },
        "(%d,%d)", axis, direction);
}

int SxStop(int board, int axis) { return StopAxis("SxStop", FI_SxStop, DF_SX_STOP, board, axis); }

int SxStopEmg(int board, int axis) { return StopAxis("SxStopEmg", FI_SxStopEmg, DF_SX_STOP_EMG, board, axis); }

int SxIsDone(int board, int axis, int* done) {
    api::Frame f("SxIsDone", FI_SxIsDone);
    // The raised line prints the low 32 bits of the pointer.
    const auto pointerBits = static_cast<unsigned>(reinterpret_cast<uintptr_t>(done));
    return f.Run(
        [&] {
            const int dev = f.Board(board);
            motion::CheckAxis(axis);
            Check(done != nullptr);
            if (f.Map(g_WdmMgr.SendRequest(dev, DF_SX_IS_DONE, axis, done)))
                return FailedLine(f, "(%d,%d)", axis, *done);
            return f.nLastError;
        },
        "(%d,0x%08x)", axis, pointerBits);
}

int SxWaitDone(int board, int axis, int waitMode) {
    api::Frame f("SxWaitDone", FI_SxWaitDone);
    return f.Run(
        [&] {
            const int dev = f.Board(board);
            motion::CheckAxis(axis);
            Check(motion::ValidWaitMode(waitMode));
            if (f.Map(motion::WaitAxisDone(dev, axis, waitMode))) return FailedLine(f, "(%d,%d)", axis, waitMode);
            return f.nLastError;
        },
        "(%d,%d)", axis, waitMode);
}

int SxSetCorrection(int board, int axis, int mode, double amount, double speed, int fourth) {
    api::Frame f("SxSetCorrection", FI_SxSetCorrection);
    return f.Run(
        [&] {
            const int dev = f.Board(board);
            motion::CheckAxis(axis);
            const int32_t amountPulses = motion::DistancePulses(board, axis, amount);
            const int32_t speedPulses = units::CorrectionSpeedToPulses(board, axis, speed);
            Check(mode >= 0 && mode <= kMaxCorrectionMode);
            f.Entry("(%d,%d,%.2f,%.2f,%d)", axis, mode, amount, speed, fourth);
            if (f.Map(g_WdmMgr.SendRequest(dev, DF_SX_SET_CORRECTION, axis, mode, amountPulses, speedPulses, fourth)))
                return f.nError;
            f.Exit("(%d,%d,%.2f,%.2f,%d)", axis, mode, amount, speed, fourth);
            return f.nLastError;
        },
        "(%d,%d,%.2f,%.2f,%d)", axis, mode, amount, speed, fourth);
}

int SxGetCorrection(int board, int axis, int* mode, double* amount, double* speed, int* fourth) {
    api::Frame f("SxGetCorrection", FI_SxGetCorrection);
    void* const p1 = mode;
    void* const p2 = amount;
    void* const p3 = speed;
    void* const p4 = fourth;
    return f.Run(
        [&] {
            const int dev = f.Board(board);
            motion::CheckAxis(axis);
            Check(mode && amount && speed && fourth);
            // The correction speed travels without the rotary form: it comes back
            // through the plain speed ratio.
            double unitSpeed = 1.0;
            g_EnvMgr.GetUnitSpeed(board, axis, &unitSpeed);
            f.Entry("(%d,%p,%p,%p,%p)", axis, p1, p2, p3, p4);
            int replyMode = 0, replyAmount = 0, replySpeed = 0, replyFourth = 0;
            if (f.Map(g_WdmMgr.SxGetCorrectionRequest(dev, axis, &replyMode, &replyAmount, &replySpeed, &replyFourth)))
                return f.nError;
            *mode = replyMode;
            *amount = units::PulsesToDist(board, axis, replyAmount);
            *speed = replySpeed / unitSpeed;
            *fourth = replyFourth;
            f.Exit("(%d,%d,%.2f,%.2f,%d)", axis, *mode, *amount, *speed, *fourth);
            return f.nLastError;
        },
        "(%d,%p,%p,%p,%p)", axis, p1, p2, p3, p4);
}

// ---- rotary moves -------------------------------------------------------------------------

int SxRMove(int board, int axis, double angle, int waitMode) { return BlockingMove(kSxRMove, board, axis, angle, waitMode); }
int SxRMoveTo(int board, int axis, double angle, int waitMode) {
    return BlockingMove(kSxRMoveTo, board, axis, angle, waitMode);
}
int SxRSearch(int board, int axis, double angle, int waitMode) {
    return BlockingMove(kSxRSearch, board, axis, angle, waitMode);
}
int SxRMoveStart(int board, int axis, double angle) { return StartMove(kSxRMoveStart, board, axis, angle); }
int SxRMoveToStart(int board, int axis, double angle) { return StartMove(kSxRMoveToStart, board, axis, angle); }
int SxRSearchStart(int board, int axis, double angle) { return StartMove(kSxRSearchStart, board, axis, angle); }

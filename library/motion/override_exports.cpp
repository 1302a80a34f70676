// The override exports: they change the move an axis is running, never wait and
// never queue, and write only their error lines (the first number is the axis).
// The driver and the DSP decide what an override does to an axis that is idle.
#include <cstdint>

#include "core/api_frame.h"
#include "core/func_index.h"
#include "core/wdm_mgr.h"
#include "motion/move_checks.h"
#include "platform/errors.h"
#include "trovan/trovan.h"

namespace {

void Check(bool ok) {
    if (!ok) plat::RaiseError(plat::kErrorInvalidParameter);
}

// OverrideMove (a new distance, which must not be 0 pulses) and OverrideMoveTo.
int OverrideEnd(const char* name, int funcIndex, int id, bool relative, int board, int axis, double value,
                void* reserved) {
    api::Frame f(name, funcIndex);
    return f.Run(
        [&] {
            const int dev = f.Board(board);
            motion::CheckAxis(axis);
            Check(reserved != nullptr);
            if (const auto answer = motion::EmergencyAnswer(dev, axis)) return *answer;
            const int32_t pulses = motion::DistancePulses(board, axis, value);
            if (relative) Check(pulses != 0);
            return f.Map(g_WdmMgr.SendRequest(dev, id, axis, pulses, reserved));
        },
        motion::ByMagnitude(value, "(%d,%.1f,%p)", "(%d,%1.3f,%p)"), axis, value, reserved);
}

}  // namespace

int OverrideSpeedSet(int board, int axis) {
    api::Frame f("OverrideSpeedSet", FI_OverrideSpeedSet);
    return f.Run(
        [&] {
            const int dev = f.Board(board);
            motion::CheckAxis(axis);
            return f.Map(g_WdmMgr.SendRequest(dev, DF_OR_SPEED_SET, axis));
        },
        "(%d)", axis);
}

int OverrideMove(int board, int axis, double distance, void* reserved) {
    return OverrideEnd("OverrideMove", FI_OverrideMove, DF_OR_MOVE, true, board, axis, distance, reserved);
}

int OverrideMoveTo(int board, int axis, double position, void* reserved) {
    return OverrideEnd("OverrideMoveTo", FI_OverrideMoveTo, DF_OR_MOVE_TO, false, board, axis, position, reserved);
}

// Axis configuration commands: the speed pattern and the soft limits.
#include "commands.h"

namespace board {

namespace {

// Command 42 {axis, mode, acc, dec, work, ini, end}: the axis's speed pattern. On an
// axis of a started list it takes effect in the list's order.
void SetSpeedPattern(CommandContext& context, CommandOutcome& outcome) {
    const uint32_t axis = context.Param(0);
    if (!context.network.IsServo(axis)) return;
    auto signedParam = [&](size_t i) { return static_cast<int32_t>(context.Param(i)); };
    const SpeedPattern pattern{signedParam(1), signedParam(4), signedParam(2),
                               signedParam(3), signedParam(5), signedParam(6)};
    const bool accepted = context.network.Submit(1u << axis, 0, [axis, pattern](NetworkModel& network) {
        network.AxisOf(axis).pattern = pattern;
    });
    if (!accepted) outcome.status = static_cast<uint32_t>(DSP_QUE_FULL);
}

// Command 46 {axis, enable, negative limit, positive limit}: a move that would pass
// an enabled limit stops on it with last error 2 (positive) or 3 (negative).
void SetSoftLimit(CommandContext& context, CommandOutcome&) {
    const uint32_t axis = context.Param(0);
    if (axis >= kNodeCount) return;
    context.network.AxisOf(axis).softLimit = {context.Param(1), static_cast<int32_t>(context.Param(2)),
                                              static_cast<int32_t>(context.Param(3))};
}

// Command 48 {axis}: enable, negative limit, positive limit.
void GetSoftLimit(CommandContext& context, CommandOutcome& outcome) {
    const uint32_t axis = context.Param(0);
    const SoftLimit limit = axis < kNodeCount ? context.network.AxisOf(axis).softLimit : SoftLimit{};
    outcome.values = {limit.enable, static_cast<uint32_t>(limit.negative), static_cast<uint32_t>(limit.positive)};
}

constexpr CommandEntry kEntries[] = {
    {42, SetSpeedPattern},
    {46, SetSoftLimit},
    {48, GetSoftLimit},
};

}  // namespace

std::span<const CommandEntry> ConfigCommands() { return kEntries; }

}  // namespace board

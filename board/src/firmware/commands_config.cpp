// Axis configuration commands: the speed pattern, the soft limits, the velocity
// correction ratio and the servo-on deviation range. Each query reports what the
// axis's last setter sent. (MIO properties, command 38, are accepted and not kept.)
#include <array>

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

// Command 50 {axis, ratio}; command 52 {axis} reports it.
void SetVelCorrRatio(CommandContext& context, CommandOutcome&) {
    const uint32_t axis = context.Param(0);
    if (axis < kNodeCount) context.network.AxisOf(axis).velCorrRatio = context.Param(1);
}

void GetVelCorrRatio(CommandContext& context, CommandOutcome& outcome) {
    const uint32_t axis = context.Param(0);
    outcome.values = {axis < kNodeCount ? context.network.AxisOf(axis).velCorrRatio : 0};
}

// Command 54 {axis, first, second}; command 56 {axis} reports them in that order.
void SetSvonDevRange(CommandContext& context, CommandOutcome&) {
    const uint32_t axis = context.Param(0);
    if (axis < kNodeCount)
        context.network.AxisOf(axis).svonDevRange = {static_cast<int32_t>(context.Param(1)),
                                                     static_cast<int32_t>(context.Param(2))};
}

void GetSvonDevRange(CommandContext& context, CommandOutcome& outcome) {
    const uint32_t axis = context.Param(0);
    const std::array<int32_t, 2> range = axis < kNodeCount ? context.network.AxisOf(axis).svonDevRange
                                                           : std::array<int32_t, 2>{};
    outcome.values = {static_cast<uint32_t>(range[0]), static_cast<uint32_t>(range[1])};
}

constexpr CommandEntry kEntries[] = {
    {42, SetSpeedPattern}, {46, SetSoftLimit},    {48, GetSoftLimit},    {50, SetVelCorrRatio},
    {52, GetVelCorrRatio}, {54, SetSvonDevRange}, {56, GetSvonDevRange},
};

}  // namespace

std::span<const CommandEntry> ConfigCommands() { return kEntries; }

}  // namespace board

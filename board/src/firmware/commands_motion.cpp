// Single- and multi-axis motion commands. A move is accepted in the cycle it is
// posted (the axis's motion state is non-zero from then until it ends), or joins
// the started list that holds one of its axes; a full list answers DSP_QUE_FULL.
// Velocity moves and stops act at once; a stop also holds the started lists of the
// axes it stops (see motion_lists.h). Direction 0 counts up, 1 counts down.
#include <utility>
#include <vector>

#include "commands.h"

namespace board {

namespace {

constexpr unsigned kMultiPositionWords = 32;
constexpr size_t kMultiSequenceWord = 2 + kMultiPositionWords;

void QueueFullUnless(bool accepted, CommandOutcome& outcome) {
    if (!accepted) outcome.status = static_cast<uint32_t>(DSP_QUE_FULL);
}

int DirectionOf(bool down) { return down ? -1 : 1; }

// Commands 58 and 60 {axis, distance or target, seq}.
template <bool Absolute>
void SingleMove(CommandContext& context, CommandOutcome& outcome) {
    const uint32_t axis = context.Param(0);
    if (!context.network.IsServo(axis)) return;
    const auto value = static_cast<int32_t>(context.Param(1));
    const auto seq = static_cast<uint16_t>(context.Param(2));
    QueueFullUnless(context.network.Submit(1u << axis, seq,
                                           [axis, value](NetworkModel& network) {
                                               Axis& a = network.AxisOf(axis);
                                               if (Absolute) a.MoveTo(value, kMotionModeSingle);
                                               else a.MoveBy(value, kMotionModeSingle);
                                           }),
                    outcome);
}

// Command 62 {axis, direction}.
void VelocityMove(CommandContext& context, CommandOutcome&) {
    const uint32_t axis = context.Param(0);
    if (context.network.IsServo(axis)) context.network.AxisOf(axis).Run(DirectionOf(context.Param(1) != 0), kMotionModeSingle);
}

// Commands 64 and 66 {axis}.
void Stop(CommandContext& context, CommandOutcome&) {
    const uint32_t axis = context.Param(0);
    if (!context.network.IsServo(axis)) return;
    context.network.HoldListsOf(1u << axis);
    context.network.AxisOf(axis).Stop();
}

void StopNow(CommandContext& context, CommandOutcome&) {
    const uint32_t axis = context.Param(0);
    if (!context.network.IsServo(axis)) return;
    context.network.HoldListsOf(1u << axis);
    context.network.AxisOf(axis).StopNow();
}

// Command 70 {axis, mode, amount, velocity, count}: kept and reported by command 72.
void SetCorrection(CommandContext& context, CommandOutcome&) {
    const uint32_t axis = context.Param(0);
    if (axis >= kNodeCount) return;
    context.network.AxisOf(axis).correction = {context.Param(1), static_cast<int32_t>(context.Param(2)),
                                               static_cast<int32_t>(context.Param(3)), context.Param(4)};
}

void GetCorrection(CommandContext& context, CommandOutcome& outcome) {
    const uint32_t axis = context.Param(0);
    const Correction c = axis < kNodeCount ? context.network.AxisOf(axis).correction : Correction{};
    outcome.values = {c.mode, static_cast<uint32_t>(c.amount), static_cast<uint32_t>(c.velocity), c.count};
}

// The axes of `mask` in ascending order.
std::vector<unsigned> AxesOf(uint32_t mask) {
    std::vector<unsigned> axes;
    for (unsigned n = 0; n < kNodeCount; ++n) {
        if (mask & (1u << n)) axes.push_back(n);
    }
    return axes;
}

// Commands 74 and 76 {count, mask, 32 position words, seq}: position word 2 + i
// belongs to the i-th set bit of the mask, in ascending axis order.
template <bool Absolute>
void MultiMove(CommandContext& context, CommandOutcome& outcome) {
    const uint32_t mask = context.Param(1);
    std::vector<std::pair<unsigned, int32_t>> moves;
    const std::vector<unsigned> axes = AxesOf(mask);
    for (size_t i = 0; i < axes.size(); ++i) {
        if (context.network.IsServo(axes[i])) moves.emplace_back(axes[i], static_cast<int32_t>(context.Param(2 + i)));
    }
    const auto seq = static_cast<uint16_t>(context.Param(kMultiSequenceWord));
    QueueFullUnless(context.network.Submit(context.network.ServoAxes(mask), seq,
                                           [moves](NetworkModel& network) {
                                               for (const auto& [axis, value] : moves) {
                                                   Axis& a = network.AxisOf(axis);
                                                   if (Absolute) a.MoveTo(value, kMotionModeMulti);
                                                   else a.MoveBy(value, kMotionModeMulti);
                                               }
                                           }),
                    outcome);
}

// Command 78 {count, mask, direction mask}.
void MultiVelocityMove(CommandContext& context, CommandOutcome&) {
    const uint32_t directions = context.Param(2);
    for (unsigned axis : AxesOf(context.network.ServoAxes(context.Param(1)))) {
        context.network.AxisOf(axis).Run(DirectionOf((directions >> axis) & 1), kMotionModeMulti);
    }
}

// Commands 80 and 82 {count, mask}.
void MultiStop(CommandContext& context, CommandOutcome&) {
    const uint32_t mask = context.network.ServoAxes(context.Param(1));
    context.network.HoldListsOf(mask);
    for (unsigned axis : AxesOf(mask)) context.network.AxisOf(axis).Stop();
}

void MultiStopNow(CommandContext& context, CommandOutcome&) {
    const uint32_t mask = context.network.ServoAxes(context.Param(1));
    context.network.HoldListsOf(mask);
    for (unsigned axis : AxesOf(mask)) context.network.AxisOf(axis).StopNow();
}

constexpr CommandEntry kEntries[] = {
    {58, SingleMove<false>}, {60, SingleMove<true>}, {62, VelocityMove},      {64, Stop},
    {66, StopNow},           {70, SetCorrection},    {72, GetCorrection},     {74, MultiMove<false>},
    {76, MultiMove<true>},   {78, MultiVelocityMove}, {80, MultiStop},        {82, MultiStopNow},
};

}  // namespace

std::span<const CommandEntry> MotionCommands() { return kEntries; }

}  // namespace board

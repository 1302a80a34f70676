// Homing and override commands of the servo axes. The homing settings are kept per
// axis (0 to 31) and shape the next homing; the starts home every servo axis they
// name that is at rest; the overrides change the move an axis is running and leave
// an idle, stopping or homing axis alone.
#include "commands.h"

namespace board {

namespace {

// Command 120 {axis, item, value}.
void SetHomeConfig(CommandContext& context, CommandOutcome&) {
    const uint32_t axis = context.Param(0);
    const uint32_t item = context.Param(1);
    if (axis < kNodeCount && item < kHomeConfigItems)
        context.network.AxisOf(axis).homeConfig[item] = static_cast<int32_t>(context.Param(2));
}

// Command 128 {axis, step, mode, speed, acceleration, deceleration}.
void SetHomeSpeedPattern(CommandContext& context, CommandOutcome&) {
    const uint32_t axis = context.Param(0);
    const uint32_t step = context.Param(1);
    auto signedParam = [&](size_t i) { return static_cast<int32_t>(context.Param(i)); };
    if (axis < kNodeCount && step < kHomeSteps)
        context.network.AxisOf(axis).homeSteps[step] = {signedParam(2), signedParam(3), signedParam(4), signedParam(5)};
}

// Command 132 {axis}.
void StartHoming(CommandContext& context, CommandOutcome&) {
    const uint32_t axis = context.Param(0);
    if (context.network.IsServo(axis)) context.network.AxisOf(axis).StartHoming();
}

// Command 134 {count, mask}: the servo axes of the mask; the count is not needed.
void StartHomingAll(CommandContext& context, CommandOutcome&) {
    const uint32_t axes = context.network.ServoAxes(context.Param(1));
    for (unsigned axis = 0; axis < kNodeCount; ++axis)
        if (axes & (1u << axis)) context.network.AxisOf(axis).StartHoming();
}

// Command 136 {axis, flag}: sets or clears the homing-succeeded bit.
void SetHomeSuccess(CommandContext& context, CommandOutcome&) {
    const uint32_t axis = context.Param(0);
    if (context.network.IsServo(axis)) context.network.AxisOf(axis).SetHomed(context.Param(1) != 0);
}

// Command 172 {axis}: the running move follows the axis's present speed pattern.
void OverrideSpeed(CommandContext& context, CommandOutcome&) {
    const uint32_t axis = context.Param(0);
    if (context.network.IsServo(axis)) context.network.AxisOf(axis).Respeed();
}

// Command 174 {axis, distance}: the running move ends at its start plus the distance.
void OverrideDistance(CommandContext& context, CommandOutcome&) {
    const uint32_t axis = context.Param(0);
    if (!context.network.IsServo(axis)) return;
    Axis& a = context.network.AxisOf(axis);
    a.Retarget(a.MoveStart() + static_cast<int32_t>(context.Param(1)));
}

// Command 176 {axis, target}.
void OverrideTarget(CommandContext& context, CommandOutcome&) {
    const uint32_t axis = context.Param(0);
    if (context.network.IsServo(axis)) context.network.AxisOf(axis).Retarget(static_cast<int32_t>(context.Param(1)));
}

constexpr CommandEntry kEntries[] = {
    {120, SetHomeConfig}, {128, SetHomeSpeedPattern}, {132, StartHoming},      {134, StartHomingAll},
    {136, SetHomeSuccess}, {172, OverrideSpeed},      {174, OverrideDistance}, {176, OverrideTarget},
};

}  // namespace

std::span<const CommandEntry> HomingCommands() { return kEntries; }

}  // namespace board

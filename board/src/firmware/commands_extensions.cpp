// Axis extension commands: the position latch (474 to 480), the absolute encoder
// (482 to 488), the ring counter (490, 492), master and slave (494, 496), the
// drive's alarm code (500), the rotary setting (502, 504) and the rotary moves (506
// relative, 508 absolute, 510 search). The latch state and position, the absolute
// mode, the alarm code and the rotary commands answer in the delayed reply.
#include "commands.h"

namespace board {

namespace {

constexpr uint32_t kStatusZero = 0;
constexpr uint32_t kLatchArm = 1;

// The axis of word 0 when it is a servo axis, else nullptr.
AxisExtension* ExtensionOf(CommandContext& context) {
    const uint32_t axis = context.Param(0);
    return context.network.IsServo(axis) ? &context.network.ExtensionOf(axis) : nullptr;
}

// Command 474 {axis, first, second}: a first setting of 1 arms the latch and clears
// its latched state, 0 disarms it; the second is kept.
void LtcSetConfig(CommandContext& context, CommandOutcome&) {
    AxisExtension* ext = ExtensionOf(context);
    if (!ext) return;
    ext->latchArmed = context.Param(1) == kLatchArm ? 1 : 0;
    if (ext->latchArmed) ext->latched = 0;
    ext->latchSource = context.Param(2);
}

void LtcGetConfig(CommandContext& context, CommandOutcome& outcome) {
    const AxisExtension* ext = ExtensionOf(context);
    ReplyValues(context, outcome, {ext ? ext->latchArmed : 0, ext ? ext->latchSource : 0});
}

void LtcIsLatched(CommandContext& context, CommandOutcome& outcome) {
    const AxisExtension* ext = ExtensionOf(context);
    ReplyValues(context, outcome, {ext ? ext->latched : 0});
}

// Command 480 {axis, selector}: the latched command (0) or feedback (1) count.
void LtcReadLatch(CommandContext& context, CommandOutcome& outcome) {
    const AxisExtension* ext = ExtensionOf(context);
    const uint32_t selector = context.Param(1);
    ReplyValues(context, outcome, {ext && selector < 2 ? static_cast<uint32_t>(ext->latchedCount[selector]) : 0});
}

void SetAbsMode(CommandContext& context, CommandOutcome&) {
    if (AxisExtension* ext = ExtensionOf(context)) ext->absMode = context.Param(1);
}

void GetAbsMode(CommandContext& context, CommandOutcome& outcome) {
    const AxisExtension* ext = ExtensionOf(context);
    ReplyValues(context, outcome, {ext ? ext->absMode : 0});
}

// Command 486 {0}: the encoders are read every cycle; nothing to do.
void AbsUpdate(CommandContext&, CommandOutcome& outcome) { outcome.status = kStatusZero; }

// Command 488 {axis}: the present position becomes the encoder's absolute zero
// (one-revolution position and multi-revolution count 0).
void SetAbsHome(CommandContext& context, CommandOutcome& outcome) {
    outcome.status = kStatusZero;
    if (!ExtensionOf(context)) return;
    Axis& axis = context.network.AxisOf(context.Param(0));
    axis.SetOneRevPosition(0);
    axis.SetMultiRevCount(0);
}

// Command 490 {axis, enable, min, max}; command 492 {axis} reports them unchanged.
void SetRingCntr(CommandContext& context, CommandOutcome&) {
    AxisExtension* ext = ExtensionOf(context);
    if (!ext) return;
    ext->ringEnable = context.Param(1);
    ext->ringMin = static_cast<int32_t>(context.Param(2));
    ext->ringMax = static_cast<int32_t>(context.Param(3));
}

void GetRingCntr(CommandContext& context, CommandOutcome& outcome) {
    const AxisExtension* ext = ExtensionOf(context);
    if (!ext) {
        ReplyValues(context, outcome, {0, 0, 0});
        return;
    }
    ReplyValues(context, outcome,
                {ext->ringEnable, static_cast<uint32_t>(ext->ringMin), static_cast<uint32_t>(ext->ringMax)});
}

// Command 494 {slave, master}; command 496 {slave}.
void RegisterSlave(CommandContext& context, CommandOutcome&) {
    context.network.SetMaster(context.Param(0), static_cast<int32_t>(context.Param(1)));
}

void UnregisterSlave(CommandContext& context, CommandOutcome&) { context.network.SetMaster(context.Param(0), kNoMaster); }

// Command 500 {axis}: the last error of a drive in alarm, else 0.
void GetAlarmCode(CommandContext& context, CommandOutcome& outcome) {
    const uint32_t axis = context.Param(0);
    const Axis* a = context.network.IsServo(axis) ? &context.network.AxisOf(axis) : nullptr;
    ReplyValues(context, outcome, {a && a->Alarmed() ? static_cast<uint32_t>(static_cast<int32_t>(a->LastError())) : 0});
}

void SetRotateAxis(CommandContext& context, CommandOutcome&) {
    if (AxisExtension* ext = ExtensionOf(context)) ext->rotary = context.Param(1);
}

void GetRotateAxisInfo(CommandContext& context, CommandOutcome& outcome) {
    const AxisExtension* ext = ExtensionOf(context);
    ReplyValues(context, outcome, {ext ? ext->rotary : 0, ext ? static_cast<uint32_t>(ext->pulsesPerTurn) : 0});
}

enum class RotaryMove { kRelative, kAbsolute, kSearch };

// Commands 506, 508 and 510 {axis, value, seq}: a move by or to the value's counts,
// or the search, which goes the shorter way round to the value's place within one
// turn, measured from where the axis is when the move starts.
template <RotaryMove Kind>
void RotaryMoveCommand(CommandContext& context, CommandOutcome& outcome) {
    const uint32_t axis = context.Param(0);
    if (!context.network.IsServo(axis)) return;
    const auto value = static_cast<int32_t>(context.Param(1));
    const auto seq = static_cast<uint16_t>(context.Param(2));
    const bool accepted = context.network.Submit(1u << axis, seq, [axis, value](NetworkModel& network) {
        Axis& a = network.AxisOf(axis);
        const AxisExtension& ext = network.ExtensionOf(axis);
        if (Kind == RotaryMove::kRelative) a.MoveBy(ext.RotaryCounts(value), kMotionModeSingle);
        if (Kind == RotaryMove::kAbsolute) a.MoveTo(ext.RotaryCounts(value), kMotionModeSingle);
        if (Kind == RotaryMove::kSearch) a.MoveBy(ext.SearchDistance(a.CommandCount(), value), kMotionModeSingle);
    });
    if (!accepted) outcome.status = static_cast<uint32_t>(DSP_QUE_FULL);
}

constexpr CommandEntry kEntries[] = {
    {474, LtcSetConfig},      {476, LtcGetConfig},   {478, LtcIsLatched},  {480, LtcReadLatch},
    {482, SetAbsMode},        {484, GetAbsMode},     {486, AbsUpdate},     {488, SetAbsHome},
    {490, SetRingCntr},       {492, GetRingCntr},    {494, RegisterSlave}, {496, UnregisterSlave},
    {500, GetAlarmCode},      {502, SetRotateAxis},  {504, GetRotateAxisInfo},
    {506, RotaryMoveCommand<RotaryMove::kRelative>}, {508, RotaryMoveCommand<RotaryMove::kAbsolute>},
    {510, RotaryMoveCommand<RotaryMove::kSearch>},
};

}  // namespace

std::span<const CommandEntry> ExtensionCommands() { return kEntries; }

}  // namespace board

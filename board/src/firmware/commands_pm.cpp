// Pulse-module commands: servo, alarm reset, configuration and option settings,
// homing, override, counters and latch. Records begin with the node and the
// node-level channel (pulse-module channels of the node in slot order); a record
// naming a channel the node does not have changes nothing, and its getter answers 0.
#include <algorithm>
#include <iterator>

#include "commands.h"
#include "firmware.h"

namespace board {

namespace {

// A setting kept per channel: the set command's words after node and channel (after
// the index word too, for an indexed setting) are what the get command answers, in
// the same order.
struct KeptSetting {
    uint16_t set;
    uint16_t get;
    uint8_t words;
    bool indexed;  // word 2 of both records selects one of several settings
};

constexpr KeptSetting kKeptSettings[] = {
    {274, 276, 1, true},   // MIO property (index: the property)
    {278, 280, 1, false},  // filter
    {286, 288, 2, false},  // input mode and logic
    {290, 292, 1, false},  // output mode
    {294, 296, 1, false},  // control mode
    {298, 300, 1, false},  // input/output pulse ratio
    {302, 304, 1, false},  // unit distance
    {306, 308, 1, false},  // unit speed
    {kPmSetSpeedRange, 312, 1, false},
    {kPmSetSpeedPattern, 316, 4, false},
    {kPmSetSoftLimit, 320, 3, false},
    {322, 324, 2, true},   // ring counter (index: the counter): enable, maximum
    {326, 328, 1, false},  // velocity correction ratio
    {kPmSetHomeConfig, 336, 5, false},
    {kPmSetPosClearMode, 340, 1, false},
    {kPmSetHomePattern, 344, 5, false},
    {354, 356, 4, false},  // speed ratio
    {kPmSetIniSpeed, 374, 1, false},
    {376, 378, 1, false},  // RDP offset
    {380, 382, 4, false},  // correction: mode, amount, speed, fourth setting
    {384, 386, 3, false},  // synchronous-start mode
    {388, 390, 3, false},  // synchronous output
};

constexpr uint16_t kSetFilterAB = 282;
constexpr size_t kFirstValueWord = 2;

const KeptSetting* FindKept(uint16_t code) {
    const auto it = std::find_if(std::begin(kKeptSettings), std::end(kKeptSettings),
                                 [&](const KeptSetting& s) { return s.set == code || s.get == code; });
    return it != std::end(kKeptSettings) ? it : nullptr;
}

void KeepSetting(CommandContext& context, CommandOutcome&) {
    const KeptSetting* setting = FindKept(context.code);
    PmChannel* channel = RecordPmChannel(context);
    if (!setting || !channel) return;
    const uint32_t index = setting->indexed ? context.Param(kFirstValueWord) : 0;
    const size_t first = kFirstValueWord + (setting->indexed ? 1 : 0);
    std::vector<uint32_t> words;
    for (size_t i = 0; i < setting->words; ++i) words.push_back(context.Param(first + i));
    channel->Keep(setting->set, index, words);
}

void AnswerSetting(CommandContext& context, CommandOutcome& outcome) {
    const KeptSetting* setting = FindKept(context.code);
    if (!setting) return;
    const PmChannel* channel = RecordPmChannel(context);
    const uint32_t index = setting->indexed ? context.Param(kFirstValueWord) : 0;
    ReplyValues(context, outcome,
                channel ? channel->Kept(setting->set, index, setting->words) : std::vector<uint32_t>(setting->words, 0));
}

// Command 282 {node, channel, a, b}; command 284 {node, channel, selector} answers a
// (selector 0) or b (selector 1).
void AnswerFilterAB(CommandContext& context, CommandOutcome& outcome) {
    const PmChannel* channel = RecordPmChannel(context);
    const auto kept = channel ? channel->Kept(kSetFilterAB, 0, 2) : std::vector<uint32_t>(2, 0);
    ReplyValues(context, outcome, {kept[context.Param(kFirstValueWord) & 1]});
}

void KeepFilterAB(CommandContext& context, CommandOutcome&) {
    if (PmChannel* channel = RecordPmChannel(context)) {
        channel->Keep(kSetFilterAB, 0, {context.Param(2), context.Param(3)});
    }
}

// Commands 330 {node, mode} and 332 {node}: the node's sequence mode.
void SetSequenceMode(CommandContext& context, CommandOutcome&) {
    if (const uint32_t node = context.Param(0); node < kNodeCount) context.network.Node(node).pmSequenceMode = context.Param(1);
}

void GetSequenceMode(CommandContext& context, CommandOutcome& outcome) {
    const uint32_t node = context.Param(0);
    outcome.values = {node < kNodeCount ? context.network.Node(node).pmSequenceMode : 0};
}

// Command 268 {node, channel, on}: the drive switches after the servo delay.
void SetServoOn(CommandContext& context, CommandOutcome&) {
    if (PmChannel* channel = RecordPmChannel(context)) {
        channel->CommandServo(context.Param(2) != 0, context.firmware.ServoCycles());
    }
}

// Command 272 {node, channel, value}: value 1 clears the drive's alarm and the error state.
void ResetAlarm(CommandContext& context, CommandOutcome&) {
    PmChannel* channel = RecordPmChannel(context);
    if (channel && context.Param(2) != 0) channel->ResetAlarm();
}

// Command 346 {node, channel}; command 348 {node, count, mask} for channels 0 and 1.
void StartHoming(CommandContext& context, CommandOutcome&) {
    if (PmChannel* channel = RecordPmChannel(context)) channel->StartHoming();
}

void StartHomingAll(CommandContext& context, CommandOutcome&) {
    for (const auto& selected : MaskedPmChannels(context, context.Param(2))) selected.channel->StartHoming();
}

// Command 352 {node, channel, value}: sets or clears the homing-success flag.
void SetHomeSuccess(CommandContext& context, CommandOutcome&) {
    if (PmChannel* channel = RecordPmChannel(context)) channel->SetHomed(context.Param(2) != 0);
}

// Command 434 {node, channel}; command 436 {node, mask}: the running move follows the
// channel's present speed pattern.
void OverrideSpeed(CommandContext& context, CommandOutcome&) {
    if (PmChannel* channel = RecordPmChannel(context)) channel->OverrideSpeed();
}

void OverrideSpeedAll(CommandContext& context, CommandOutcome&) {
    for (const auto& selected : MaskedPmChannels(context, context.Param(1))) selected.channel->OverrideSpeed();
}

// Commands 438 {node, channel, distance, flag} and 440 {node, channel, target, flag}:
// a running move gets a new distance (from where it started) or target; with flag 1
// an idle channel starts a move of that distance (from here) or to that target. The
// delayed reply's value is 1 when the move took the override, else 0.
template <bool Absolute>
void OverrideMove(CommandContext& context, CommandOutcome& outcome) {
    PmChannel* channel = RecordPmChannel(context);
    const auto value = static_cast<int32_t>(context.Param(2));
    const bool startIdle = context.Param(3) != 0;
    const bool taken = channel && (Absolute ? channel->OverrideTo(value, startIdle) : channel->OverrideBy(value, startIdle));
    outcome.delayedValues = {taken ? 1u : 0u};
}

// Commands 442 and 446 {node, channel, source, count}.
void SetCount(CommandContext& context, CommandOutcome&) {
    if (PmChannel* channel = RecordPmChannel(context)) {
        channel->SetCounter(context.Param(2), static_cast<int32_t>(context.Param(3)));
    }
}

// Commands 456 {node, channel} (latched flag) and 458 {node, channel, source} (the
// count the latch took, which clears the flag), both with a delayed reply.
void IsLatched(CommandContext& context, CommandOutcome& outcome) {
    const PmChannel* channel = RecordPmChannel(context);
    outcome.delayedValues = {channel && channel->Latched() ? 1u : 0u};
}

void ReadLatch(CommandContext& context, CommandOutcome& outcome) {
    PmChannel* channel = RecordPmChannel(context);
    outcome.delayedValues = {channel ? static_cast<uint32_t>(channel->TakeLatch(context.Param(2))) : 0u};
}

std::vector<CommandEntry> BuildEntries() {
    std::vector<CommandEntry> entries = {
        {268, SetServoOn},      {272, ResetAlarm},         {kSetFilterAB, KeepFilterAB}, {284, AnswerFilterAB},
        {330, SetSequenceMode}, {332, GetSequenceMode},    {346, StartHoming},           {348, StartHomingAll},
        {352, SetHomeSuccess},  {434, OverrideSpeed},      {436, OverrideSpeedAll},      {438, OverrideMove<false>},
        {440, OverrideMove<true>}, {442, SetCount},        {446, SetCount},              {456, IsLatched},
        {458, ReadLatch},
    };
    for (const KeptSetting& setting : kKeptSettings) {
        entries.push_back({setting.set, KeepSetting});
        entries.push_back({setting.get, AnswerSetting});
    }
    return entries;
}

}  // namespace

std::span<const CommandEntry> PmCommands() {
    // Never destroyed: a firmware thread may still take a command while the process exits.
    static const std::vector<CommandEntry>& entries = *new std::vector<CommandEntry>(BuildEntries());
    return entries;
}

}  // namespace board

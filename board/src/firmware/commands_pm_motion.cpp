// Pulse-module motion commands: single-channel moves, runs and stops, the target
// position, and the two-channel forms. A move starts in the cycle it is posted (its
// motion state is non-zero from then until it ends, and the status window shows it
// before the command is acknowledged) when the channel's servo is on, it has no
// alarm and it is not homing; otherwise it is not started, and a single-channel
// start answers kReplyNotStarted. Direction 0 counts up, 1 down. Stop mode 0
// decelerates with the speed pattern, 1 stops at once.
#include <vector>

#include "commands.h"

namespace board {

namespace {

constexpr size_t kTwoChannelValues = 3;

void Started(bool started, CommandOutcome& outcome) {
    if (!started) outcome.status = kReplyNotStarted;
}

int DirectionOf(bool down) { return down ? -1 : 1; }

// Commands 358 {node, channel, distance} and 360 {node, channel, position}.
template <bool Absolute>
void Move(CommandContext& context, CommandOutcome& outcome) {
    PmChannel* channel = RecordPmChannel(context);
    if (!channel) return;
    const auto value = static_cast<int32_t>(context.Param(2));
    Started(Absolute ? channel->MoveTo(value, kMotionModeSingle) : channel->MoveBy(value, kMotionModeSingle), outcome);
}

// Command 362 {node, channel, direction}.
void Run(CommandContext& context, CommandOutcome& outcome) {
    if (PmChannel* channel = RecordPmChannel(context))
        Started(channel->Run(DirectionOf(context.Param(2) != 0), kMotionModeSingle), outcome);
}

// Commands 364 {node, channel, stop mode} and 366 {node, channel}.
void Stop(CommandContext& context, CommandOutcome&) {
    if (PmChannel* channel = RecordPmChannel(context)) channel->Stop(context.Param(2));
}

void StopNow(CommandContext& context, CommandOutcome&) {
    if (PmChannel* channel = RecordPmChannel(context)) channel->StopNow();
}

// Command 370 {node, channel}: the target of the last move, in the delayed reply.
void GetTarget(CommandContext& context, CommandOutcome& outcome) {
    const PmChannel* channel = RecordPmChannel(context);
    outcome.delayedValues = {channel ? static_cast<uint32_t>(channel->Target()) : 0u};
}

// The channels a two-channel record {node, count, mask, ...} selects.
std::vector<MaskedPmChannel> Selected(CommandContext& context) { return MaskedPmChannels(context, context.Param(2)); }

// Commands 392 and 394 {node, count, mask, value 0, value 1}: value i belongs to the
// i-th selected channel.
template <bool Absolute>
void MoveBoth(CommandContext& context, CommandOutcome&) {
    const std::vector<MaskedPmChannel> channels = Selected(context);
    for (size_t i = 0; i < channels.size(); ++i) {
        const auto value = static_cast<int32_t>(context.Param(kTwoChannelValues + i));
        if (Absolute) channels[i].channel->MoveTo(value, kMotionModeMulti);
        else channels[i].channel->MoveBy(value, kMotionModeMulti);
    }
}

// Command 396 {node, count, mask, direction mask}: bit c the direction of channel c.
void RunBoth(CommandContext& context, CommandOutcome&) {
    for (const auto& [index, channel] : Selected(context)) {
        channel->Run(DirectionOf((context.Param(3) >> index) & 1), kMotionModeMulti);
    }
}

// Commands 398 {node, count, mask, stop mode} and 400 {node, count, mask}.
void StopBoth(CommandContext& context, CommandOutcome&) {
    for (const auto& selected : Selected(context)) selected.channel->Stop(context.Param(3));
}

void StopBothNow(CommandContext& context, CommandOutcome&) {
    for (const auto& selected : Selected(context)) selected.channel->StopNow();
}

constexpr CommandEntry kEntries[] = {
    {358, Move<false>},     {360, Move<true>}, {362, Run},      {364, Stop},        {366, StopNow},
    {370, GetTarget},       {392, MoveBoth<false>}, {394, MoveBoth<true>}, {396, RunBoth}, {398, StopBoth},
    {400, StopBothNow},
};

}  // namespace

std::span<const CommandEntry> PmMotionCommands() { return kEntries; }

}  // namespace board

// Status commands: the counters and the absolute encoder of an axis.
#include "commands.h"

namespace board {

namespace {

// Command 148 {axis, selector, count}: selector 0 sets the command counter, 1 the
// feedback counter.
void SetCount(CommandContext& context, CommandOutcome&) {
    const uint32_t axis = context.Param(0);
    if (context.network.IsServo(axis)) {
        context.network.AxisOf(axis).SetCounter(context.Param(1), static_cast<int32_t>(context.Param(2)));
    }
}

// Command 156 {axis, count}: the encoder's multi-revolution count.
void SetMultiRevCount(CommandContext& context, CommandOutcome&) {
    const uint32_t axis = context.Param(0);
    if (context.network.IsServo(axis)) {
        context.network.AxisOf(axis).SetMultiRevCount(static_cast<int16_t>(context.Param(1)));
    }
}

// Command 158 {axis, position}: the encoder's position within one revolution.
void SetOneRevPosition(CommandContext& context, CommandOutcome&) {
    const uint32_t axis = context.Param(0);
    if (context.network.IsServo(axis)) {
        context.network.AxisOf(axis).SetOneRevPosition(static_cast<int32_t>(context.Param(1)));
    }
}

constexpr CommandEntry kEntries[] = {
    {148, SetCount},
    {156, SetMultiRevCount},
    {158, SetOneRevPosition},
};

}  // namespace

std::span<const CommandEntry> StatusCommands() { return kEntries; }

}  // namespace board

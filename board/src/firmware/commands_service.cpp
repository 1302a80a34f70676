// Board-service commands: the command-acknowledge mode.
#include "commands.h"
#include "firmware.h"

namespace board {

namespace {

// Command 460 {mode}; command 462 {0} answers it. A DSP reset sets it back to 0.
void SetAckMode(CommandContext& context, CommandOutcome&) { context.firmware.SetAckMode(context.Param(0)); }
void GetAckMode(CommandContext& context, CommandOutcome& outcome) { outcome.values = {context.firmware.AckMode()}; }

constexpr CommandEntry kEntries[] = {
    {460, SetAckMode},
    {462, GetAckMode},
};

}  // namespace

std::span<const CommandEntry> ServiceCommands() { return kEntries; }

}  // namespace board

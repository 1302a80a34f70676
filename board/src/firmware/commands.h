// The firmware's command handlers: one table of codes to functions, filled by one
// file per command family (general, configuration, motion, listed motion, status,
// board service, network I/O). A code without an entry is
// accepted and answered DSP_IMD_REPLY_OK.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "network.h"
#include "trovan/protocol.h"

namespace board {

class Firmware;

struct CommandContext {
    uint16_t code;
    const std::vector<uint32_t>& params;  // the parameter record as 32-bit words
    NetworkModel& network;
    Firmware& firmware;

    uint32_t Param(size_t index) const { return index < params.size() ? params[index] : 0; }
};

struct CommandOutcome {
    uint32_t status = static_cast<uint32_t>(DSP_IMD_REPLY_OK);
    std::vector<uint32_t> values;  // behind the status word of the immediate reply
    // Codes with a delayed reply: what it carries and how many cycles later it comes.
    uint32_t delayedStatus = static_cast<uint32_t>(DSP_IMD_REPLY_OK);
    std::vector<uint32_t> delayedValues;
    unsigned delayCycles = 1;
};

using CommandHandler = void (*)(CommandContext& context, CommandOutcome& outcome);

struct CommandEntry {
    uint16_t code;
    CommandHandler handler;
};

// Each family's entries (commands_<family>.cpp).
std::span<const CommandEntry> GeneralCommands();
std::span<const CommandEntry> ConfigCommands();
std::span<const CommandEntry> MotionCommands();
std::span<const CommandEntry> ListedCommands();
std::span<const CommandEntry> StatusCommands();
std::span<const CommandEntry> ServiceCommands();
std::span<const CommandEntry> NetioCommands();

// The handler of a code, or nullptr.
CommandHandler FindCommand(uint16_t code);
// Codes whose answer comes later in the delayed-reply area.
bool HasDelayedReply(uint16_t code);

}  // namespace board

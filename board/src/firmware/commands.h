// The firmware's command handlers: one table of codes to functions, filled by one
// file per command family (general, configuration, motion, homing and override,
// listed motion, status, board service, network I/O, pulse modules, interpolation). A
// code without an entry is accepted and answered DSP_IMD_REPLY_OK.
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
std::span<const CommandEntry> IxCommands();
std::span<const CommandEntry> HomingCommands();
std::span<const CommandEntry> ListedCommands();
std::span<const CommandEntry> StatusCommands();
std::span<const CommandEntry> ServiceCommands();
std::span<const CommandEntry> NetioCommands();
std::span<const CommandEntry> PmCommands();
std::span<const CommandEntry> PmMotionCommands();
std::span<const CommandEntry> PmIxCommands();
std::span<const CommandEntry> ExtensionCommands();

// The reply status of a pulse-module start that its channels did not take.
inline constexpr uint32_t kReplyNotStarted = 0x50000004;

// The pulse-module channel that a record names in word 0 (node) and word 1
// (node-level channel), or nullptr.
inline PmChannel* RecordPmChannel(CommandContext& context) {
    return context.network.PmChannelOf(context.Param(0), context.Param(1));
}

// The channels 0 and 1 of the record's node (word 0) that `mask` selects, ascending.
struct MaskedPmChannel {
    unsigned index;
    PmChannel* channel;
};
std::vector<MaskedPmChannel> MaskedPmChannels(CommandContext& context, uint32_t mask);

// The reply values of a getter: in the delayed reply for a code of that class.
void ReplyValues(CommandContext& context, CommandOutcome& outcome, std::vector<uint32_t> values);

// The handler of a code, or nullptr.
CommandHandler FindCommand(uint16_t code);
// Codes whose answer comes later in the delayed-reply area.
bool HasDelayedReply(uint16_t code);

}  // namespace board

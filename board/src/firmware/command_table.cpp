/*
 * Gathers every command family's entries into one table sorted by code, so that a handler is found
 * by binary search. It also tells which codes answer in the delayed reply and sends a getter's
 * values there. The table is built on the first lookup.
 */
#include <algorithm>
#include <utility>
#include <array>
#include <vector>

#include "commands.h"

namespace board {

namespace {

constexpr std::array<uint16_t, 31> kDelayedReplyCodes = {
    2,   16,  182, 184, 186, 198, 280, 284, 324, 328, 370, 382, 386, 390, 408, 412,
    438, 440, 456, 458, 464, 466, 468, 470, 472, 478, 480, 484, 500, 502, 504};

std::vector<CommandEntry> BuildTable() {
    std::vector<CommandEntry> table;
    for (auto family : {GeneralCommands(), ConfigCommands(), MotionCommands(), IxCommands(), HomingCommands(), ListedCommands(), StatusCommands(),
                        ServiceCommands(), NetioCommands(), PmCommands(), PmMotionCommands(), PmIxCommands(), ExtensionCommands()}) table.insert(table.end(), family.begin(), family.end());
    // FindCommand's lower_bound needs the entries ascending by code.
    std::sort(table.begin(), table.end(), [](const CommandEntry& a, const CommandEntry& b) { return a.code < b.code; });
    return table;
}

}  // namespace

CommandHandler FindCommand(uint16_t code) {
    // Never destroyed: a firmware thread may still take a command while the process exits.
    static const std::vector<CommandEntry>& table = *new std::vector<CommandEntry>(BuildTable());
    // The first entry whose code is not below the one asked for; an unknown code gives nullptr.
    const auto it = std::lower_bound(table.begin(), table.end(), code,
                                     [](const CommandEntry& entry, uint16_t c) { return entry.code < c; });
    return it != table.end() && it->code == code ? it->handler : nullptr;
}

bool HasDelayedReply(uint16_t code) {
    return std::find(kDelayedReplyCodes.begin(), kDelayedReplyCodes.end(), code) != kDelayedReplyCodes.end();
}

// Bit 0 of the mask selects channel 0 and bit 1 channel 1; mask 2 gives channel 1 alone. A channel
// the network does not have is left out.
std::vector<MaskedPmChannel> MaskedPmChannels(CommandContext& context, uint32_t mask) {
    std::vector<MaskedPmChannel> channels;
    for (unsigned c = 0; c < 2; ++c) {
        PmChannel* channel = (mask >> c) & 1 ? context.network.PmChannelOf(context.Param(0), c) : nullptr;
        if (channel) channels.push_back({c, channel});
    }
    return channels;
}

// For example, command 484 is listed as delayed, so its values go to delayedValues.
void ReplyValues(CommandContext& context, CommandOutcome& outcome, std::vector<uint32_t> values) {
    (HasDelayedReply(context.code) ? outcome.delayedValues : outcome.values) = std::move(values);
}

}  // namespace board

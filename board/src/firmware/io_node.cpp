/*
 * Maps a node's channel numbers onto slot and local-channel pairs and reads and writes the
 * NodeOutputs words the commands change. Both numberings walk the modules in slot order:
 * ResolveAnyDigital counts fixed widths per module, while ResolveDigitalOutput counts all of a DO
 * module's channels and only the DIO channels whose direction bit is set, so its numbers shift
 * whenever a direction changes. IsOutput gates every read and write of an output level, and
 * InputBits builds each input slot's word from the outputs' own levels or from the caller's input
 * levels.
 */
#include "io_node.h"

#include <bit>

namespace board {

namespace {

bool IsDio(const NodeConfig& node, unsigned slot) {
    return slot < node.modules.size() && node.modules[slot].type == ModuleType::DIO;
}

// The channels a slot gives the all-digital numbering.
unsigned DigitalWidth(const ModuleConfig& module) {
    switch (module.type) {
        case ModuleType::DO:
        case ModuleType::DI: return 32;
        case ModuleType::DIO: return 16;
        default: return 0;
    }
}

// The all-digital channel of a slot's first channel.
unsigned FirstDigitalChannel(const NodeConfig& node, unsigned slot) {
    unsigned first = 0;
    // Sums the widths of the earlier slots. Example: for modules DO, DIO, DI the DI slot starts at
    // 32 + 16 = 48.
    for (unsigned s = 0; s < slot && s < node.modules.size(); ++s) first += DigitalWidth(node.modules[s]);
    return first;
}

// The index of the (k+1)-th set bit of `bits`, from bit 0.
unsigned NthSetBit(uint32_t bits, unsigned k) {
    // Each step clears the lowest set bit. Example: bits 0b1011 with k = 1 become 0b1010, giving
    // 1.
    for (; k > 0; --k) bits &= bits - 1;
    return static_cast<unsigned>(std::countr_zero(bits));
}

}  // namespace

std::optional<DigitalChannel> ResolveAnyDigital(const NodeConfig& node, unsigned channel) {
    // The channel is reduced by each module's width until it falls inside one; one beyond every
    // module gives nullopt. Example: with DO then DIO, channel 40 is slot 1, local 8.
    for (unsigned slot = 0; slot < node.modules.size(); ++slot) {
        const unsigned width = DigitalWidth(node.modules[slot]);
        if (channel < width) return DigitalChannel{slot, channel};
        channel -= width;
    }
    return std::nullopt;
}

std::optional<DigitalChannel> ResolveDigitalOutput(const NodeConfig& node, const NodeOutputs& outputs,
                                                   unsigned channel) {
    for (unsigned slot = 0; slot < node.modules.size(); ++slot) {
        const ModuleType type = node.modules[slot].type;
        if (type == ModuleType::DO) {
            if (channel < 32) return DigitalChannel{slot, channel};
            channel -= 32;
        } else if (type == ModuleType::DIO) {
            // A set direction bit marks an output, so only those channels take numbers here.
            const unsigned count = static_cast<unsigned>(std::popcount(uint32_t{outputs.directions[slot]}));
            // Example: directions 0b100100 and channel 1 give local channel 5.
            if (channel < count) return DigitalChannel{slot, NthSetBit(outputs.directions[slot], channel)};
            channel -= count;
        }
    }
    return std::nullopt;
}

bool IsOutput(const NodeConfig& node, const NodeOutputs& outputs, DigitalChannel channel) {
    if (channel.slot >= node.modules.size()) return false;
    switch (node.modules[channel.slot].type) {
        case ModuleType::DO: return channel.local < 32;
        case ModuleType::DIO: return channel.local < 16 && ((outputs.directions[channel.slot] >> channel.local) & 1);
        default: return false;
    }
}

bool OutputLevel(const NodeConfig& node, const NodeOutputs& outputs, DigitalChannel channel) {
    return IsOutput(node, outputs, channel) && ((outputs.digital[channel.slot] >> channel.local) & 1);
}

void DriveOutput(const NodeConfig& node, NodeOutputs& outputs, DigitalChannel channel, bool level) {
    if (!IsOutput(node, outputs, channel)) return;
    const uint32_t bit = 1u << channel.local;
    // Only output channels change, so this never sets a level bit for an input channel.
    outputs.digital[channel.slot] = level ? outputs.digital[channel.slot] | bit : outputs.digital[channel.slot] & ~bit;
}

void SetDirection(const NodeConfig& node, NodeOutputs& outputs, DigitalChannel channel, bool output) {
    if (!IsDio(node, channel.slot) || channel.local >= 16) return;
    const auto bit = static_cast<uint16_t>(1u << channel.local);
    uint16_t& directions = outputs.directions[channel.slot];
    // Changing the direction leaves the channel's level bit in `digital` as it was.
    directions = output ? static_cast<uint16_t>(directions | bit) : static_cast<uint16_t>(directions & ~bit);
}

NodeOutputs PowerUpOutputs(const NodeConfig& node) {
    NodeOutputs outputs;
    unsigned analogue = 0;
    for (const ModuleConfig& module : node.modules) {
        // One zero entry per analogue channel of every AO module, counted in slot order.
        if (module.type == ModuleType::AO) analogue += module.channels;
    }
    outputs.analogue.assign(analogue, 0);
    return outputs;
}

std::array<uint32_t, kModuleSlots> InputBits(const NodeConfig& node, const NodeOutputs& outputs,
                                             const std::function<bool(unsigned channel)>& inputLevel) {
    std::array<uint32_t, kModuleSlots> bits{};
    for (unsigned slot = 0; slot < node.modules.size(); ++slot) {
        const ModuleConfig& module = node.modules[slot];
        // DO slots and other modules keep a zero word.
        if (module.type != ModuleType::DI && module.type != ModuleType::DIO) continue;
        const unsigned first = FirstDigitalChannel(node, slot);
        // At most 32 channels fit the word; the caller's `inputLevel` is asked with the
        // all-digital number first + k.
        for (unsigned k = 0; k < module.channels && k < 32; ++k) {
            const DigitalChannel channel{slot, k};
            const bool level = IsOutput(node, outputs, channel) ? OutputLevel(node, outputs, channel)
                                                                : inputLevel(first + k);
            if (level) bits[slot] |= 1u << k;
        }
    }
    return bits;
}

}  // namespace board

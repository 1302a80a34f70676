// The channel numberings of a network I/O node. Every walk visits all nine slots in
// order; slots of types 6 and 7 belong to no family and count nothing.
#include "netio_model.h"

#include <algorithm>
#include <bit>

#include "trovan/protocol.h"

namespace vexa::netio {
namespace {

// Only the low 16 bits of a direction word count: 0xFFFF.
constexpr uint32_t kDioMask = (1u << kDioWidth) - 1;

// Outputs are set bits, inputs the rest of the 16. For example, 0x00FF gives 8 outputs and 8
// inputs.
int OutputChannels(uint16_t iomode) { return std::popcount(static_cast<uint32_t>(iomode) & kDioMask); }
int InputChannels(uint16_t iomode) { return kDioWidth - OutputChannels(iomode); }

// The bit index of the (k+1)-th bit of the DIO direction word equal to `direction`.
int NthChannelWithDirection(uint16_t iomode, int k, bool direction) {
    // Example: for direction word 0x00F0, the input bits are 0 to 3, then 8 and up, so k = 5 gives
    // bit 9. It returns kModuleIndexError when fewer than k + 1 bits have that direction.
    for (int bit = 0; bit < kDioWidth; ++bit) {
        if ((((iomode >> bit) & 1u) != 0) != direction) continue;
        if (k-- == 0) return bit;
    }
    return kModuleIndexError;
}

// Sums the slots below `slot`; with `slot == kSlots` it gives the family total.
int ContributionsBefore(Family family, const NodeView& node, unsigned slot) {
    int sum = 0;
    for (unsigned s = 0; s < slot; ++s) sum += Contribution(family, node, s);
    return sum;
}

// Largest local channel + 1 that the family accepts in a module. An analogue input
// module's channels beyond the eighth have no range mode and are not addressed.
int LocalLimit(Family family, uint32_t type, int numChannels) {
    // DI, DO and DIO accept 16 local channels in a DIO slot and 32 in any other. AI is capped at
    // the module's channel count or 8, PM at 2.
    switch (family) {
        case Family::kDi:
        case Family::kDo:
        case Family::kDio: return type == NIO_MOD_DIO ? kDioWidth : kDigitalWidth;
        case Family::kAi: return std::min(numChannels, kAiRangeModes);
        case Family::kAo: return numChannels;
        case Family::kPm: return kPmWidth;
    }
    return 0;
}

}  // namespace

// DI and DO slots count a fixed 32 whatever their descriptor says, and DIO slots count by
// direction. AI, AO and PM slots count their descriptor's channel count.
int Contribution(Family family, const NodeView& node, unsigned slot) {
    const uint32_t type = node.Type(slot);
    switch (family) {
        case Family::kDi:
            if (type == NIO_MOD_DI) return kDigitalWidth;
            return type == NIO_MOD_DIO ? InputChannels(node.iomode[slot]) : 0;
        case Family::kDo:
            if (type == NIO_MOD_DO) return kDigitalWidth;
            return type == NIO_MOD_DIO ? OutputChannels(node.iomode[slot]) : 0;
        case Family::kDio:
            if (type == NIO_MOD_DO || type == NIO_MOD_DI) return kDigitalWidth;
            return type == NIO_MOD_DIO ? kDioWidth : 0;
        case Family::kAi: return type == NIO_MOD_AI ? node.NumChannels(slot) : 0;
        case Family::kAo: return type == NIO_MOD_AO ? node.NumChannels(slot) : 0;
        case Family::kPm: return type == NIO_MOD_PM ? node.NumChannels(slot) : 0;
    }
    return 0;
}

// Returns the first slot where the running sum passes `channel`. A slot that counts 0 never
// matches. Example: DI slot (32), then DIO 0x00FF (8 inputs): DI channel 35 reaches 40 > 35 at
// slot 1.
int FindSlot(Family family, const NodeView& node, int channel) {
    if (channel < 0) return kModuleIndexError;
    int count = 0;
    for (unsigned slot = 0; slot < kSlots; ++slot) {
        count += Contribution(family, node, slot);
        if (count > channel) return static_cast<int>(slot);
    }
    return kModuleIndexError;
}

int FindLocal(Family family, const NodeView& node, int channel) {
    const int slot = FindSlot(family, node, channel);
    if (slot < 0) return kModuleIndexError;
    const unsigned s = static_cast<unsigned>(slot);
    // The channel's position among the family's channels in its slot; in that example, 35 - 32 =
    // 3.
    const int k = channel - ContributionsBefore(family, node, s);
    if (node.Type(s) == NIO_MOD_DIO) {
        // In a DIO slot the k-th DI or DO channel skips the channels of the other direction. For
        // 0x00FF, the input with k = 3 is bit 11.
        if (family == Family::kDi) return NthChannelWithDirection(node.iomode[s], k, false);
        if (family == Family::kDo) return NthChannelWithDirection(node.iomode[s], k, true);
    }
    return k;
}

// FindLocal finds the slot again. An AI local of 8 or more, a PM local of 2 or more, or a DIO
// search that ran out gives kLocalChannelError. The outputs are untouched on failure.
int Resolve(Family family, const NodeView& node, int channel, int16_t* slot, int16_t* local) {
    const int s = FindSlot(family, node, channel);
    if (s < 0) return kModuleIndexError;
    const int l = FindLocal(family, node, channel);
    const unsigned us = static_cast<unsigned>(s);
    if (l < 0 || l >= LocalLimit(family, node.Type(us), node.NumChannels(us))) return kLocalChannelError;
    *slot = static_cast<int16_t>(s);
    *local = static_cast<int16_t>(l);
    return kResolved;
}

int Total(Family family, const NodeView& node) { return ContributionsBefore(family, node, kSlots); }

int DiGlobalChannel(const NodeView& node, unsigned slot, int local) {
    if (slot >= kSlots || local < 0) return -1;
    const uint32_t type = node.Type(slot);
    if (type == NIO_MOD_DI && local < kDigitalWidth) return ContributionsBefore(Family::kDi, node, slot) + local;
    if (type != NIO_MOD_DIO || local >= kDioWidth) return -1;
    const uint16_t iomode = node.iomode[slot];
    if ((iomode >> local) & 1u) return -1;  // set to output
    // Marks every bit from `local` up as output, so InputChannels counts only the inputs below it.
    // For 0x00F0 and local 9, the inputs are bits 0 to 3 and 8, giving 5, which is the inverse of
    // the k = 5 example.
    const uint16_t below = static_cast<uint16_t>(iomode | ~((1u << local) - 1));
    return ContributionsBefore(Family::kDi, node, slot) + InputChannels(below);
}

// Unlike the numberings, this uses the descriptor's channel count for DI slots and counts all DIO
// channels whatever their direction. DO and AO slots take no room.
InputArea MakeInputArea(const TNodeEntry& entry) {
    InputArea area;
    for (uint32_t descriptor : entry.ModuleInfo) {
        const auto n = static_cast<uint32_t>(NumChannelsOf(descriptor));
        switch (ModuleTypeOf(descriptor)) {
            case NIO_MOD_PM: area.pmChannels += n; break;
            case NIO_MOD_DI:
            case NIO_MOD_DIO: area.diBits += n; break;
            case NIO_MOD_AI: area.aiChannels += n; break;
            default: break;
        }
    }
    return area;
}

// `start` collects the channel counts of earlier DI and DIO slots. It is -1 when the slot is
// another type or `local` reaches its channel count.
int DiInputBit(const TNodeEntry& entry, unsigned slot, int local) {
    if (slot >= kSlots) return -1;
    int start = 0;
    for (unsigned s = 0; s < kSlots; ++s) {
        const uint32_t type = ModuleTypeOf(entry.ModuleInfo[s]);
        if (type != NIO_MOD_DI && type != NIO_MOD_DIO) {
            if (s == slot) return -1;
            continue;
        }
        const int n = NumChannelsOf(entry.ModuleInfo[s]);
        if (s == slot) return local >= 0 && local < n ? start + local : -1;
        start += n;
    }
    return -1;
}

int32_t CheckNodeKind(const TNodeEntry& entry) {
    // A slave type at or above kSlaveNone means no node is present.
    if (entry.SlaveType >= kSlaveNone) return DF_ERR_NODE_NOT_PRESENT;
    return entry.SlaveType == kSlaveNetio ? 0 : DF_ERR_NOT_NETIO_NODE;
}

int32_t CheckRun(int total, int first, int count) {
    // The run must lie within the family's total channels and hold at most 32 channels. Example:
    // with total 40, first 35 and count 5 pass, and count 6 fails. A count of 0 passes only when
    // `first` is below the total.
    if (first < 0 || count < 0 || count > kMaxRun) return DF_ERR_INVALID_CHANNEL;
    if (total < first + 1 || total < first + count) return DF_ERR_INVALID_CHANNEL;
    return 0;
}

// Copies each slot's module type, the module count and the slave type; other fields stay zero.
TSlaveInfo DescribeNode(const TNodeEntry& entry) {
    TSlaveInfo info{};
    for (unsigned slot = 0; slot < kSlots; ++slot)
        info.ModuleType[slot] = static_cast<uint16_t>(ModuleTypeOf(entry.ModuleInfo[slot]));
    info.NumMod = entry.NumMod;
    info.SlaveType = entry.SlaveType;
    return info;
}

}  // namespace vexa::netio

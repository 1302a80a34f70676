// A network I/O node as the driver's network I/O code sees it: the module slots of
// its node-table entry, the six node-level channel numberings that run across the
// modules of one family, the resolvers that turn a node-level channel into a module
// slot and a local channel, the family totals, and the layout of the node's
// real-time input area. Everything here is a pure function of one node-table entry
// and, for the numberings of inputs and outputs, the directions of its
// bidirectional channels; the device (netio_device.cpp) supplies both.
#pragma once

#include <cstdint>

#include "registers.h"
#include "trovan/api_netio_types.h"

static_assert(sizeof(TSlaveInfo) == 22, "TSlaveInfo is 22 bytes, fields back to back");

namespace vexa::netio {

constexpr unsigned kSlots = NIO_MODULE_SLOTS;
constexpr int kDigitalWidth = 32;  // channels of a DO or DI module in the digital numberings
constexpr int kDioWidth = 16;      // channels of a DIO module (local 0 to 15)
constexpr int kPmWidth = 2;        // channels of a pulse-motion module (local 0 and 1)
constexpr int kAiRangeModes = 8;   // analogue-input channels per slot whose range mode is kept
constexpr int kMaxRun = 32;        // channels of a run: one bit each in a 32-bit mask

// The node's real-time input area lies in the FDPRAM at this offset + the node's
// data offset; each pulse-module channel takes this many bytes at its start.
constexpr uint32_t rtdpaddrRTS = 0x4C;
constexpr uint32_t NIO_RTDIN_PM_DATAS_SIZE_1CH = 13;

// Resolver results.
constexpr int kResolved = 0;
constexpr int kModuleIndexError = -1;
constexpr int kLocalChannelError = -2;

// The six numberings.
enum class Family : uint8_t {
    kDi,   // digital inputs: DI channels and DIO channels set to input
    kDo,   // digital outputs: DO channels and DIO channels set to output
    kDio,  // all digital channels: DO and DI 32 each, DIO 16
    kAi,   // analogue inputs
    kAo,   // analogue outputs
    kPm,   // pulse-module channels
};

inline uint32_t ModuleTypeOf(uint32_t descriptor) { return (descriptor & kModuleTypeMask) >> kModuleTypeShift; }
inline int NumChannelsOf(uint32_t descriptor) { return static_cast<int>((descriptor >> 8) & 0x3F); }

// One node: its table entry and the direction words of its slots (bit k of slot
// s's word: 1 when local channel k of a DIO module is an output).
struct NodeView {
    const TNodeEntry& entry;
    const uint16_t (&iomode)[kSlots];

    uint32_t Type(unsigned slot) const { return ModuleTypeOf(entry.ModuleInfo[slot]); }
    int NumChannels(unsigned slot) const { return NumChannelsOf(entry.ModuleInfo[slot]); }
};

// Node-level channels that `slot` contributes to the family's numbering.
int Contribution(Family family, const NodeView& node, unsigned slot);
// The slot holding node-level channel `channel`, or kModuleIndexError.
int FindSlot(Family family, const NodeView& node, int channel);
// The local channel of `channel` inside its slot, or kModuleIndexError.
int FindLocal(Family family, const NodeView& node, int channel);
// Both, with the local channel checked against the family's range: kResolved,
// kModuleIndexError or kLocalChannelError. The outputs are written on kResolved only.
int Resolve(Family family, const NodeView& node, int channel, int16_t* slot, int16_t* local);
// Node-level channels of the family: a channel resolves exactly when it is below.
int Total(Family family, const NodeView& node);

// The digital-input channel number of local channel `local` of `slot` when it is a
// DI channel or a DIO channel set to input, else -1.
int DiGlobalChannel(const NodeView& node, unsigned slot, int local);

// The node's real-time input area: pulse-module data, then one bit per channel of
// every DI and DIO module (NumChannels bits each, slots in order, whatever the
// directions), then the analogue inputs (two 12-bit values per 3 bytes, an odd
// last value alone in its three) and their sign bits (one per channel).
struct InputArea {
    uint32_t pmChannels = 0;  // sum of NumChannels of PM slots
    uint32_t diBits = 0;      // sum of NumChannels of DI and DIO slots
    uint32_t aiChannels = 0;  // sum of NumChannels of AI slots

    uint32_t DiStart() const { return pmChannels * NIO_RTDIN_PM_DATAS_SIZE_1CH; }
    uint32_t AiStart() const { return DiStart() + (diBits + 7) / 8; }
    // The sign bits follow the last pair, also when its second value is missing.
    uint32_t AiSignStart() const { return AiStart() + ((aiChannels + 1) / 2) * 3; }
    uint32_t Size() const { return AiSignStart() + (aiChannels + 7) / 8; }
};
InputArea MakeInputArea(const TNodeEntry& entry);

// The bit of local channel `local` of DI or DIO slot `slot` inside the area's
// digital-input part, or -1 when that module delivers no such bit.
int DiInputBit(const TNodeEntry& entry, unsigned slot, int local);

// 0 for a network I/O node; DF_ERR_NODE_NOT_PRESENT for no node;
// DF_ERR_NOT_NETIO_NODE for any other kind.
int32_t CheckNodeKind(const TNodeEntry& entry);
// 0 when the run (first, count) lies inside a family of `total` channels and fits
// a 32-bit mask, else DF_ERR_INVALID_CHANNEL.
int32_t CheckRun(int total, int first, int count);

TSlaveInfo DescribeNode(const TNodeEntry& entry);

}  // namespace vexa::netio

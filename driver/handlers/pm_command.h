// The common shape of the pulse-module commands that address one channel: the node
// and channel checks, the value checks in slot order, and the DSP record {node,
// channel, values...} (32-bit words, zeroed first) posted through the mailbox.
// Request slots: 1 the node, 2 the node-level channel, 3 and up the values.
#pragma once

#include <cstdint>

#include "device.h"
#include "id_shapes.h"

namespace vexa::pm {

// A value check; a failing value refuses the request with DF_ERR_PARAM_RANGE
// (DF_ERR_PM_UNIT_ZERO for kNotZero).
struct ValueCheck {
    enum Kind : uint8_t { kAny, kRange, kNotZero } kind = kAny;
    int32_t lo = 0;
    int32_t hi = 0;
};
constexpr ValueCheck kAny{};
constexpr ValueCheck kFlag{ValueCheck::kRange, 0, 1};
constexpr ValueCheck kNonNegative{ValueCheck::kRange, 0, INT32_MAX};
constexpr ValueCheck kNotZero{ValueCheck::kNotZero, 0, 0};
constexpr ValueCheck UpTo(int32_t hi) { return {ValueCheck::kRange, 0, hi}; }

// The error word of `value` under `check`, 0 when it passes.
int32_t CheckValue(const ValueCheck& check, int32_t value);

constexpr unsigned kMaxValues = 5;

struct ChannelCommand {
    const char* fn;  // qualified handler name of the channel-range line; null: no line
    uint16_t code;   // DSP command
    uint8_t values;  // value slots after the channel
    ValueCheck checks[kMaxValues] = {};
};

// Checks and posts; the refusal writes its error word into the reply.
NTSTATUS PostChannelCommand(VexaKORDDevice& device, DfCall& call, const ChannelCommand& command);

// A family's table of the ids whose handler is nothing but a channel command: one
// row an id. ChannelCommandBindings<kTable>() makes the table's binding rows, each
// request holding the node, the channel and the command's values.
struct ChannelCommandRow {
    uint32_t id;
    ChannelCommand command;
};

inline NTSTATUS PostChannelCommandRow(VexaKORDDevice& device, DfCall& call, const ChannelCommandRow& row) {
    return PostChannelCommand(device, call, row.command);
}
constexpr RequestShape ChannelCommandShape(const ChannelCommandRow& row) { return shapes::Shape(2 + row.command.values); }

template <const auto& Table>
constexpr auto ChannelCommandBindings() {
    return TableBindings<Table, &PostChannelCommandRow, &ChannelCommandShape>();
}

}  // namespace vexa::pm

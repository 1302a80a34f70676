// The channel check of every pulse-module handler and the common posting path of
// the commands that address one channel.
#include "pm_command.h"

#include "trace.h"

namespace vexa {

// Node first (range, presence, kind), then the channel against the node's
// pulse-module channels, so that no caller value indexes the node table unchecked.
int32_t VexaKORDDevice::_pmCheckChannel(int node, int channel, const char* fn) {
    if (const int32_t error = _netioCheckNode(node)) return error;
    if (channel < 0 || channel >= _pmGetNumChannels(node)) {
        if (fn != nullptr) VxTrace(kTraceLevel, "%s : error [channel range]\fn", fn);
        return DF_ERR_INVALID_CHANNEL;
    }
    return 0;
}

namespace pm {

int32_t CheckValue(const ValueCheck& check, int32_t value) {
    switch (check.kind) {
        case ValueCheck::kRange: return value < check.lo || value > check.hi ? DF_ERR_PARAM_RANGE : 0;
        case ValueCheck::kNotZero: return value == 0 ? DF_ERR_PM_UNIT_ZERO : 0;
        case ValueCheck::kAny: break;
    }
    return 0;
}

NTSTATUS PostChannelCommand(VexaKORDDevice& device, DfCall& call, const ChannelCommand& command) {
    const int node = call.I32(1);
    const int channel = call.I32(2);
    if (const int32_t error = device._pmCheckChannel(node, channel, command.fn)) return call.Refuse(error);
    uint32_t record[2 + kMaxValues] = {static_cast<uint32_t>(node), static_cast<uint32_t>(channel)};
    for (unsigned i = 0; i < command.values && i < kMaxValues; ++i) {
        const int32_t value = call.I32(3 + i);
        if (const int32_t error = CheckValue(command.checks[i], value)) return call.Refuse(error);
        record[2 + i] = static_cast<uint32_t>(value);
    }
    return device.PostCommand(call, command.code, record, 4u * (2u + command.values)).status;
}

}  // namespace pm
}  // namespace vexa

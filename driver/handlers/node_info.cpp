// The node-information handlers: the node-table load, the channel totals of a node
// and its description. They describe whatever the node table holds for the node (an
// absent or servo node included), so they apply no node-kind check; the node number
// is only bounded.
#include <cstring>

#include "device.h"
#include "trace.h"

namespace vexa {
namespace {

constexpr uint16_t kDspGetNodeInfo = 198;  // delayed reply: the node table is current

// Slot 1 the node, slot 2 the caller's variable.
NTSTATUS WriteTotal(VexaKORDDevice& device, DfCall& call, netio::Family family) {
    const int node = call.I32(1);
    if (!VexaKORDDevice::_netioNodeInRange(node)) return call.Refuse(DF_ERR_PARAM_RANGE);
    auto* variable = call.Ptr<uint8_t>(2);
    if (variable == nullptr) return call.Refuse(DF_ERR_NULL_POINTER);
    const int32_t total = device._netioTotal(family, node);
    std::memcpy(variable, &total, sizeof total);
    return kx::STATUS_SUCCESS;
}

}  // namespace

// Completed by the status engine when the DSP's reply comes: it then reloads the
// node table, the total cyclic data size and the axis map.
NTSTATUS VexaKORDDevice::WDMKORD_ApiNetioGnGetNodeInfoToDriver(DfCall& call) {
    VxTrace(kTraceLevel, "in -> WDMKORD_ApiNetioGnGetNodeInfoToDriver. \n");
    const uint32_t params[1] = {0};
    return ProcessCommandToDSP(call, kDspGetNodeInfo, params, sizeof params);
}

// DO and DI slots count 32, DIO slots 16, whatever their directions.
NTSTATUS VexaKORDDevice::WDMKORD_ApiNetioGnTotalDioChannel(DfCall& call) {
    return WriteTotal(*this, call, netio::Family::kDio);
}

NTSTATUS VexaKORDDevice::WDMKORD_ApiNetioGnTotalAiChannel(DfCall& call) {
    return WriteTotal(*this, call, netio::Family::kAi);
}

NTSTATUS VexaKORDDevice::WDMKORD_ApiNetioGnTotalAoChannel(DfCall& call) {
    return WriteTotal(*this, call, netio::Family::kAo);
}

NTSTATUS VexaKORDDevice::WDMKORD_ApiNetioGnGetNodeInfoToUser(DfCall& call) {
    const int node = call.I32(1);
    if (!_netioNodeInRange(node)) return call.Refuse(DF_ERR_PARAM_RANGE);
    auto* record = call.Ptr<uint8_t>(2);
    if (record == nullptr) return call.Refuse(DF_ERR_NULL_POINTER);
    const TSlaveInfo info = netio::DescribeNode(m_IoSlaveInfo[node]);
    std::memcpy(record, &info, sizeof info);
    return kx::STATUS_SUCCESS;
}

}  // namespace vexa

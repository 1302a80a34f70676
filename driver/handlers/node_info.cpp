// The node-information handlers: the node-table load, the channel totals of a node
// and its description. They describe whatever the node table holds for the node (an
// absent or servo node included), so they apply no node-kind check; the node number
// is only bounded.
#include <cstring>

#include "handlers/node_info.h"

#include "device.h"
#include "id_shapes.h"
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
NTSTATUS NodeInfoHandlers::WDMKORD_ApiNetioGnGetNodeInfoToDriver(VexaKORDDevice& device, DfCall& call) {
    VxTrace(kTraceLevel, "in -> WDMKORD_ApiNetioGnGetNodeInfoToDriver. \n");
    const uint32_t params[1] = {0};
    return device.PostRecord(call, kDspGetNodeInfo, params).status;
}

// DO and DI slots count 32, DIO slots 16, whatever their directions.
NTSTATUS NodeInfoHandlers::WDMKORD_ApiNetioGnTotalDioChannel(VexaKORDDevice& device, DfCall& call) {
    return WriteTotal(device, call, netio::Family::kDio);
}

NTSTATUS NodeInfoHandlers::WDMKORD_ApiNetioGnTotalAiChannel(VexaKORDDevice& device, DfCall& call) {
    return WriteTotal(device, call, netio::Family::kAi);
}

NTSTATUS NodeInfoHandlers::WDMKORD_ApiNetioGnTotalAoChannel(VexaKORDDevice& device, DfCall& call) {
    return WriteTotal(device, call, netio::Family::kAo);
}

NTSTATUS NodeInfoHandlers::WDMKORD_ApiNetioGnGetNodeInfoToUser(VexaKORDDevice& device, DfCall& call) {
    const int node = call.I32(1);
    if (!device._netioNodeInRange(node)) return call.Refuse(DF_ERR_PARAM_RANGE);
    auto* record = call.Ptr<uint8_t>(2);
    if (record == nullptr) return call.Refuse(DF_ERR_NULL_POINTER);
    const TSlaveInfo info = netio::DescribeNode(device.m_IoSlaveInfo[node]);
    std::memcpy(record, &info, sizeof info);
    return kx::STATUS_SUCCESS;
}

using namespace shapes;

const IdBinding NodeInfoHandlers::kBindings[5] = {
    {DF_NETIO_GN_GET_NODE_INFO_TO_DRIVER, &WDMKORD_ApiNetioGnGetNodeInfoToDriver, Shape(0)},
    {DF_NETIO_GN_TOTAL_DIO_CHANNEL, &WDMKORD_ApiNetioGnTotalDioChannel, Shape(2, {Mem(2, kWrite, 4)})},
    {DF_NETIO_GN_TOTAL_AI_CHANNEL, &WDMKORD_ApiNetioGnTotalAiChannel, Shape(2, {Mem(2, kWrite, 4)})},
    {DF_NETIO_GN_TOTAL_AO_CHANNEL, &WDMKORD_ApiNetioGnTotalAoChannel, Shape(2, {Mem(2, kWrite, 4)})},
    {DF_NETIO_GN_GET_NODE_INFO_TO_USER, &WDMKORD_ApiNetioGnGetNodeInfoToUser, Shape(2, {Mem(2, kWrite, sizeof(TSlaveInfo))})},
};


}  // namespace vexa

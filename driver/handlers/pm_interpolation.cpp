// The pulse-module interpolation handlers. Each checks the node (present, a network
// I/O node), the map number (0 to 17) and its values in slot order, and posts one
// DSP command {node, map, values...}. The maps, their patterns and the moves live in
// the DSP: the driver keeps no copy, tests no channel (a node without a pulse module
// passes) and sets no motion mark. The DSP answers whether a map's channels take a
// move. None of them writes a debug line.
#include "handlers/pm_interpolation.h"

#include "handlers/pm_command.h"
#include "id_shapes.h"

namespace vexa {

using pm::kAny;
using pm::kFlag;
using pm::kNonNegative;
using pm::UpTo;
using pm::ValueCheck;

namespace {

constexpr int32_t kPmIxMaps = 18;
constexpr int32_t kMaxChannelMask = 3;
constexpr unsigned kHeadWords = 2;  // node, map

struct MapCommand {
    uint16_t code;   // DSP command
    uint8_t values;  // value slots after node and map
    ValueCheck checks[pm::kMaxValues] = {};
};

int32_t CheckNodeAndMap(VexaKORDDevice& device, int node, int32_t map) {
    if (const int32_t error = device._netioCheckNode(node)) return error;
    if (map < 0 || map >= kPmIxMaps) return DF_ERR_INVALID_PM_IX_MAP;
    return 0;
}

NTSTATUS PostMapCommand(VexaKORDDevice& device, DfCall& call, const MapCommand& command) {
    const int node = call.I32(1);
    const int32_t map = call.I32(2);
    if (const int32_t error = CheckNodeAndMap(device, node, map)) return call.Refuse(error);
    uint32_t record[kHeadWords + pm::kMaxValues] = {static_cast<uint32_t>(node), static_cast<uint32_t>(map)};
    for (unsigned i = 0; i < command.values && i < pm::kMaxValues; ++i) {
        const int32_t value = call.I32(1 + kHeadWords + i);
        if (const int32_t error = pm::CheckValue(command.checks[i], value)) return call.Refuse(error);
        record[kHeadWords + i] = static_cast<uint32_t>(value);
    }
    return device.PostCommand(call, command.code, record, 4u * (kHeadWords + command.values)).status;
}

struct MapCommandRow {
    uint32_t id;
    MapCommand command;
};

NTSTATUS PostMapCommandRow(VexaKORDDevice& device, DfCall& call, const MapCommandRow& row) {
    return PostMapCommand(device, call, row.command);
}
constexpr RequestShape MapCommandShape(const MapCommandRow& row) {
    return shapes::Shape(kHeadWords + row.command.values);
}

}  // namespace

// The channel mask may not be above 3 (a negative one passes): DF_ERR_INVALID_CHANNEL.
NTSTATUS PmInterpolationHandlers::WDMKORD_ApiNetioPmIxMapAxes(VexaKORDDevice& device, DfCall& call) {
    const int node = call.I32(1);
    const int32_t map = call.I32(2);
    const int32_t mask = call.I32(3);
    if (const int32_t error = CheckNodeAndMap(device, node, map)) return call.Refuse(error);
    if (mask > kMaxChannelMask) return call.Refuse(DF_ERR_INVALID_CHANNEL);
    const uint32_t record[] = {static_cast<uint32_t>(node), static_cast<uint32_t>(map), static_cast<uint32_t>(mask)};
    return device.PostCommand(call, 402, record, sizeof record).status;
}

namespace {

using namespace shapes;

// The ids that are nothing but a map command: each request holds the node, the map
// and the command's values.
constexpr MapCommandRow kMapCommands[] = {
    {DF_NETIO_PM_IX_UNMAP_AXES, {404, 0}},
    {DF_NETIO_PM_IX_SET_VEL_CORR_MODE, {406, 2, {UpTo(2), UpTo(2)}}},
    {DF_NETIO_PM_IX_GET_VEL_CORR_MODE, {408, 0}},
    // Mode, speed mode, then speed, acceleration and deceleration not below 0.
    {DF_NETIO_PM_IX_SET_SPEED_PATTERN, {410, 5, {kFlag, UpTo(2), kNonNegative, kNonNegative, kNonNegative}}},
    {DF_NETIO_PM_IX_GET_SPEED_PATTERN, {412, 0}},
    // The relative and absolute starts are posted alike; the DSP tells them apart.
    {DF_NETIO_PM_IX_LINE_START, {414, 2}},
    {DF_NETIO_PM_IX_LINE_TO_START, {416, 2}},
    {DF_NETIO_PM_IX_ARCA_START, {418, 3}},
    {DF_NETIO_PM_IX_ARCA_TO_START, {420, 3}},
    // Centre, end point, then the direction 0 or 1.
    {DF_NETIO_PM_IX_ARCP_START, {422, 5, {kAny, kAny, kAny, kAny, kFlag}}},
    {DF_NETIO_PM_IX_ARCP_TO_START, {424, 5, {kAny, kAny, kAny, kAny, kFlag}}},
    {DF_NETIO_PM_IX_ARC3P_START, {426, 5}},
    {DF_NETIO_PM_IX_ARC3P_TO_START, {428, 5}},
    {DF_NETIO_PM_IX_STOP, {430, 0}},
    {DF_NETIO_PM_IX_STOP_EMG, {432, 0}},
};

constexpr IdBinding kOwnBindings[] = {
    {DF_NETIO_PM_IX_MAP_AXES, &PmInterpolationHandlers::WDMKORD_ApiNetioPmIxMapAxes, Shape(3)},
};

}  // namespace

const std::array<IdBinding, 16> PmInterpolationHandlers::kBindings =
    JoinBindings(kOwnBindings, TableBindings<kMapCommands, &PostMapCommandRow, &MapCommandShape>());

}  // namespace vexa

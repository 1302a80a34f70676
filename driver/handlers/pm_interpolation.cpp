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

NTSTATUS PmInterpolationHandlers::WDMKORD_ApiNetioPmIxUnmapAxes(VexaKORDDevice& device, DfCall& call) {
    static constexpr MapCommand kCommand{404, 0};
    return PostMapCommand(device, call, kCommand);
}

NTSTATUS PmInterpolationHandlers::WDMKORD_ApiNetioPmIxSetVelCorrMode(VexaKORDDevice& device, DfCall& call) {
    static constexpr MapCommand kCommand{406, 2, {UpTo(2), UpTo(2)}};
    return PostMapCommand(device, call, kCommand);
}

NTSTATUS PmInterpolationHandlers::WDMKORD_ApiNetioPmIxGetVelCorrMode(VexaKORDDevice& device, DfCall& call) {
    static constexpr MapCommand kCommand{408, 0};
    return PostMapCommand(device, call, kCommand);
}

// Mode, speed mode, then speed, acceleration and deceleration not below 0.
NTSTATUS PmInterpolationHandlers::WDMKORD_ApiNetioPmIxSetSpeedPattern(VexaKORDDevice& device, DfCall& call) {
    static constexpr MapCommand kCommand{410, 5, {kFlag, UpTo(2), kNonNegative, kNonNegative, kNonNegative}};
    return PostMapCommand(device, call, kCommand);
}

NTSTATUS PmInterpolationHandlers::WDMKORD_ApiNetioPmIxGetSpeedPattern(VexaKORDDevice& device, DfCall& call) {
    static constexpr MapCommand kCommand{412, 0};
    return PostMapCommand(device, call, kCommand);
}

// The relative and absolute starts are posted alike; the DSP tells them apart.
NTSTATUS PmInterpolationHandlers::WDMKORD_ApiNetioPmIxLineStart(VexaKORDDevice& device, DfCall& call) {
    static constexpr MapCommand kCommand{414, 2};
    return PostMapCommand(device, call, kCommand);
}

NTSTATUS PmInterpolationHandlers::WDMKORD_ApiNetioPmIxLineToStart(VexaKORDDevice& device, DfCall& call) {
    static constexpr MapCommand kCommand{416, 2};
    return PostMapCommand(device, call, kCommand);
}

NTSTATUS PmInterpolationHandlers::WDMKORD_ApiNetioPmIxArcAStart(VexaKORDDevice& device, DfCall& call) {
    static constexpr MapCommand kCommand{418, 3};
    return PostMapCommand(device, call, kCommand);
}

NTSTATUS PmInterpolationHandlers::WDMKORD_ApiNetioPmIxArcAToStart(VexaKORDDevice& device, DfCall& call) {
    static constexpr MapCommand kCommand{420, 3};
    return PostMapCommand(device, call, kCommand);
}

// Centre, end point, then the direction 0 or 1.
NTSTATUS PmInterpolationHandlers::WDMKORD_ApiNetioPmIxArcPStart(VexaKORDDevice& device, DfCall& call) {
    static constexpr MapCommand kCommand{422, 5, {kAny, kAny, kAny, kAny, kFlag}};
    return PostMapCommand(device, call, kCommand);
}

NTSTATUS PmInterpolationHandlers::WDMKORD_ApiNetioPmIxArcPToStart(VexaKORDDevice& device, DfCall& call) {
    static constexpr MapCommand kCommand{424, 5, {kAny, kAny, kAny, kAny, kFlag}};
    return PostMapCommand(device, call, kCommand);
}

NTSTATUS PmInterpolationHandlers::WDMKORD_ApiNetioPmIxArc3PStart(VexaKORDDevice& device, DfCall& call) {
    static constexpr MapCommand kCommand{426, 5};
    return PostMapCommand(device, call, kCommand);
}

NTSTATUS PmInterpolationHandlers::WDMKORD_ApiNetioPmIxArc3PToStart(VexaKORDDevice& device, DfCall& call) {
    static constexpr MapCommand kCommand{428, 5};
    return PostMapCommand(device, call, kCommand);
}

NTSTATUS PmInterpolationHandlers::WDMKORD_ApiNetioPmIxStop(VexaKORDDevice& device, DfCall& call) {
    static constexpr MapCommand kCommand{430, 0};
    return PostMapCommand(device, call, kCommand);
}

NTSTATUS PmInterpolationHandlers::WDMKORD_ApiNetioPmIxStopEmg(VexaKORDDevice& device, DfCall& call) {
    static constexpr MapCommand kCommand{432, 0};
    return PostMapCommand(device, call, kCommand);
}

using namespace shapes;

const IdBinding PmInterpolationHandlers::kBindings[16] = {
    {DF_NETIO_PM_IX_MAP_AXES, &WDMKORD_ApiNetioPmIxMapAxes, Shape(3)},
    {DF_NETIO_PM_IX_UNMAP_AXES, &WDMKORD_ApiNetioPmIxUnmapAxes, Shape(2)},
    {DF_NETIO_PM_IX_SET_VEL_CORR_MODE, &WDMKORD_ApiNetioPmIxSetVelCorrMode, Shape(4)},
    {DF_NETIO_PM_IX_GET_VEL_CORR_MODE, &WDMKORD_ApiNetioPmIxGetVelCorrMode, Shape(2)},
    {DF_NETIO_PM_IX_SET_SPEED_PATTERN, &WDMKORD_ApiNetioPmIxSetSpeedPattern, Shape(7)},
    {DF_NETIO_PM_IX_GET_SPEED_PATTERN, &WDMKORD_ApiNetioPmIxGetSpeedPattern, Shape(2)},
    {DF_NETIO_PM_IX_LINE_START, &WDMKORD_ApiNetioPmIxLineStart, Shape(4)},
    {DF_NETIO_PM_IX_LINE_TO_START, &WDMKORD_ApiNetioPmIxLineToStart, Shape(4)},
    {DF_NETIO_PM_IX_ARCA_START, &WDMKORD_ApiNetioPmIxArcAStart, Shape(5)},
    {DF_NETIO_PM_IX_ARCA_TO_START, &WDMKORD_ApiNetioPmIxArcAToStart, Shape(5)},
    {DF_NETIO_PM_IX_ARCP_START, &WDMKORD_ApiNetioPmIxArcPStart, Shape(7)},
    {DF_NETIO_PM_IX_ARCP_TO_START, &WDMKORD_ApiNetioPmIxArcPToStart, Shape(7)},
    {DF_NETIO_PM_IX_ARC3P_START, &WDMKORD_ApiNetioPmIxArc3PStart, Shape(7)},
    {DF_NETIO_PM_IX_ARC3P_TO_START, &WDMKORD_ApiNetioPmIxArc3PToStart, Shape(7)},
    {DF_NETIO_PM_IX_STOP, &WDMKORD_ApiNetioPmIxStop, Shape(2)},
    {DF_NETIO_PM_IX_STOP_EMG, &WDMKORD_ApiNetioPmIxStopEmg, Shape(2)},
};

}  // namespace vexa

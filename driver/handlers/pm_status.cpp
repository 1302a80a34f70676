// The pulse-module handlers of override, counters and positions, speed, motion
// state, MIO status and latch. The five reading ids are answered by the router at
// once from the node's cyclic data through the real-time readers (pm_readers.cpp);
// the others post one DSP command each, the override moves and the latch queries
// with a delayed reply. None of them writes a debug line.
#include "handlers/pm_status.h"

#include "id_shapes.h"
#include "pm_command.h"

namespace vexa {

using pm::ChannelCommand;
using pm::kAny;
using pm::kFlag;
using pm::PostChannelCommand;
using pm::UpTo;

namespace {

constexpr uint16_t kDspOverrideSpeedAll = 436;
constexpr int32_t kMaxChannelMask = 3;
constexpr int32_t kMaxSource = 3;

// A direct read of one channel: slots 1 the node, 2 the channel, then (with a
// source) 3 the source and 4 the caller's variable, else 3 the variable. The
// reader's -1 becomes `readError`.
template <typename T, typename Reader>
NTSTATUS ReadChannel(VexaKORDDevice& device, DfCall& call, bool withSource, int32_t readError, Reader read) {
    const int node = call.I32(1);
    const int channel = call.I32(2);
    if (const int32_t error = device._pmCheckChannel(node, channel, nullptr)) return call.Refuse(error);
    const int32_t source = withSource ? call.I32(3) : 0;
    if (source < 0 || source > kMaxSource) return call.Refuse(DF_ERR_PARAM_RANGE);
    auto* variable = call.Ptr<T>(withSource ? 4 : 3);
    if (variable == nullptr) return call.Refuse(DF_ERR_NULL_POINTER);
    T value = 0;
    if (read(node, channel, source, &value) != 0) return call.Refuse(readError);
    *variable = value;
    return kx::STATUS_SUCCESS;
}

}  // namespace

// ---- override ---------------------------------------------------------------------------

// Slot 2 is a channel mask; no channel check.
NTSTATUS PmStatusHandlers::WDMKORD_ApiNetioPmOverrideSpeedSetAll(VexaKORDDevice& device, DfCall& call) {
    const int node = call.I32(1);
    if (const int32_t error = device._netioCheckNode(node)) return call.Refuse(error);
    const int32_t mask = call.I32(2);
    if (mask < 0 || mask > kMaxChannelMask) return call.Refuse(DF_ERR_INVALID_CHANNEL);
    const uint32_t record[2] = {static_cast<uint32_t>(node), static_cast<uint32_t>(mask)};
    return device.PostRecord(call, kDspOverrideSpeedAll, record).status;
}

// ---- counters, positions, speed ----------------------------------------------------------

NTSTATUS PmStatusHandlers::WDMKORD_ApiNetioPmStGetCount(VexaKORDDevice& device, DfCall& call) {
    return ReadChannel<int32_t>(device, call, true, DF_ERR_PM_COUNT_READ,
                                [&device](int n, int c, int s, int32_t* v) { return device._pmStGetCount(n, c, s, v); });
}

NTSTATUS PmStatusHandlers::WDMKORD_ApiNetioPmStGetPosition(VexaKORDDevice& device, DfCall& call) {
    return ReadChannel<int32_t>(device, call, true, DF_ERR_PM_COUNT_READ,
                                [&device](int n, int c, int s, int32_t* v) { return device._pmStGetPosition(n, c, s, v); });
}

NTSTATUS PmStatusHandlers::WDMKORD_ApiNetioPmStGetSpeed(VexaKORDDevice& device, DfCall& call) {
    return ReadChannel<uint32_t>(device, call, true, DF_ERR_PM_SPEED_READ,
                                 [&device](int n, int c, int s, uint32_t* v) { return device._pmStGetSpeed(n, c, s, v); });
}

// ---- states ---------------------------------------------------------------------------------

NTSTATUS PmStatusHandlers::WDMKORD_ApiNetioPmStReadMotionState(VexaKORDDevice& device, DfCall& call) {
    return ReadChannel<uint32_t>(device, call, false, DF_ERR_PM_MOTION_STATE_READ,
                                 [&device](int n, int c, int, uint32_t* v) { return device._pmStReadMotionState(n, c, v); });
}

NTSTATUS PmStatusHandlers::WDMKORD_ApiNetioPmStReadMioStatus(VexaKORDDevice& device, DfCall& call) {
    return ReadChannel<uint32_t>(device, call, false, DF_ERR_PM_MIO_STATUS_READ,
                                 [&device](int n, int c, int, uint32_t* v) { return device._pmStReadMioStatus(n, c, v); });
}

// ---- latch ----------------------------------------------------------------------------------

namespace {

using namespace shapes;

// The ids that are nothing but a channel command (the override moves and the latch
// queries with a delayed reply).
constexpr pm::ChannelCommandRow kChannelCommands[] = {
    {DF_NETIO_PM_OVERRIDE_SPEED_SET, {nullptr, 434, 0}},
    {DF_NETIO_PM_OVERRIDE_MOVE, {nullptr, 438, 2, {kAny, kFlag}}},
    {DF_NETIO_PM_OVERRIDE_MOVE_TO, {nullptr, 440, 2, {kAny, kFlag}}},
    {DF_NETIO_PM_ST_SET_COUNT, {nullptr, 442, 2, {UpTo(kMaxSource), kAny}}},
    {DF_NETIO_PM_ST_SET_POSITION, {nullptr, 446, 2, {UpTo(kMaxSource), kAny}}},
    {DF_NETIO_PM_LTC_IS_LATCHED, {nullptr, 456, 0}},
    {DF_NETIO_PM_LTC_READ_LATCH, {nullptr, 458, 1, {UpTo(kMaxSource)}}},
};

constexpr IdBinding kOwnBindings[] = {
    {DF_NETIO_PM_OVERRIDE_SPEED_SET_ALL, &PmStatusHandlers::WDMKORD_ApiNetioPmOverrideSpeedSetAll, Shape(2)},
    {DF_NETIO_PM_ST_GET_COUNT, &PmStatusHandlers::WDMKORD_ApiNetioPmStGetCount, Shape(4, {Mem(4, kWrite, 4)})},
    {DF_NETIO_PM_ST_GET_POSITION, &PmStatusHandlers::WDMKORD_ApiNetioPmStGetPosition, Shape(4, {Mem(4, kWrite, 4)})},
    {DF_NETIO_PM_ST_GET_SPEED, &PmStatusHandlers::WDMKORD_ApiNetioPmStGetSpeed, Shape(4, {Mem(4, kWrite, 4)})},
    {DF_NETIO_PM_ST_READ_MOTION_STATE, &PmStatusHandlers::WDMKORD_ApiNetioPmStReadMotionState, Shape(3, {Mem(3, kWrite, 4)})},
    {DF_NETIO_PM_ST_READ_MIO_STATUS, &PmStatusHandlers::WDMKORD_ApiNetioPmStReadMioStatus, Shape(3, {Mem(3, kWrite, 4)})},
};

}  // namespace

const std::array<IdBinding, 13> PmStatusHandlers::kBindings =
    JoinBindings(kOwnBindings, pm::ChannelCommandBindings<kChannelCommands>());


}  // namespace vexa

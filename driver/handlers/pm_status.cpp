// The pulse-module handlers of override, counters and positions, speed, motion
// state, MIO status and latch. The five reading ids are answered by the router at
// once from the node's cyclic data through the real-time readers (pm_readers.cpp);
// the others post one DSP command each, the override moves and the latch queries
// with a delayed reply. None of them writes a debug line.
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

NTSTATUS VexaKORDDevice::WDMKORD_ApiNetioPmOverrideSpeedSet(DfCall& call) {
    static constexpr ChannelCommand kCommand{nullptr, 434, 0};
    return PostChannelCommand(*this, call, kCommand);
}

// Slot 2 is a channel mask; no channel check.
NTSTATUS VexaKORDDevice::WDMKORD_ApiNetioPmOverrideSpeedSetAll(DfCall& call) {
    const int node = call.I32(1);
    if (const int32_t error = _netioCheckNode(node)) return call.Refuse(error);
    const int32_t mask = call.I32(2);
    if (mask < 0 || mask > kMaxChannelMask) return call.Refuse(DF_ERR_INVALID_CHANNEL);
    const uint32_t record[2] = {static_cast<uint32_t>(node), static_cast<uint32_t>(mask)};
    return ProcessCommandToDSP(call, kDspOverrideSpeedAll, record, sizeof record);
}

NTSTATUS VexaKORDDevice::WDMKORD_ApiNetioPmOverrideMove(DfCall& call) {
    static constexpr ChannelCommand kCommand{nullptr, 438, 2, {kAny, kFlag}};
    return PostChannelCommand(*this, call, kCommand);
}

NTSTATUS VexaKORDDevice::WDMKORD_ApiNetioPmOverrideMoveTo(DfCall& call) {
    static constexpr ChannelCommand kCommand{nullptr, 440, 2, {kAny, kFlag}};
    return PostChannelCommand(*this, call, kCommand);
}

// ---- counters, positions, speed ----------------------------------------------------------

NTSTATUS VexaKORDDevice::WDMKORD_ApiNetioPmStSetCount(DfCall& call) {
    static constexpr ChannelCommand kCommand{nullptr, 442, 2, {UpTo(kMaxSource), kAny}};
    return PostChannelCommand(*this, call, kCommand);
}

NTSTATUS VexaKORDDevice::WDMKORD_ApiNetioPmStSetPosition(DfCall& call) {
    static constexpr ChannelCommand kCommand{nullptr, 446, 2, {UpTo(kMaxSource), kAny}};
    return PostChannelCommand(*this, call, kCommand);
}

NTSTATUS VexaKORDDevice::WDMKORD_ApiNetioPmStGetCount(DfCall& call) {
    return ReadChannel<int32_t>(*this, call, true, DF_ERR_PM_COUNT_READ,
                                [this](int n, int c, int s, int32_t* v) { return _pmStGetCount(n, c, s, v); });
}

NTSTATUS VexaKORDDevice::WDMKORD_ApiNetioPmStGetPosition(DfCall& call) {
    return ReadChannel<int32_t>(*this, call, true, DF_ERR_PM_COUNT_READ,
                                [this](int n, int c, int s, int32_t* v) { return _pmStGetPosition(n, c, s, v); });
}

NTSTATUS VexaKORDDevice::WDMKORD_ApiNetioPmStGetSpeed(DfCall& call) {
    return ReadChannel<uint32_t>(*this, call, true, DF_ERR_PM_SPEED_READ,
                                 [this](int n, int c, int s, uint32_t* v) { return _pmStGetSpeed(n, c, s, v); });
}

// ---- states ---------------------------------------------------------------------------------

NTSTATUS VexaKORDDevice::WDMKORD_ApiNetioPmStReadMotionState(DfCall& call) {
    return ReadChannel<uint32_t>(*this, call, false, DF_ERR_PM_MOTION_STATE_READ,
                                 [this](int n, int c, int, uint32_t* v) { return _pmStReadMotionState(n, c, v); });
}

NTSTATUS VexaKORDDevice::WDMKORD_ApiNetioPmStReadMioStatus(DfCall& call) {
    return ReadChannel<uint32_t>(*this, call, false, DF_ERR_PM_MIO_STATUS_READ,
                                 [this](int n, int c, int, uint32_t* v) { return _pmStReadMioStatus(n, c, v); });
}

// ---- latch ----------------------------------------------------------------------------------

NTSTATUS VexaKORDDevice::WDMKORD_ApiNetioPmLtcIsLatched(DfCall& call) {
    static constexpr ChannelCommand kCommand{nullptr, 456, 0};
    return PostChannelCommand(*this, call, kCommand);
}

NTSTATUS VexaKORDDevice::WDMKORD_ApiNetioPmLtcReadLatch(DfCall& call) {
    static constexpr ChannelCommand kCommand{nullptr, 458, 1, {UpTo(kMaxSource)}};
    return PostChannelCommand(*this, call, kCommand);
}

}  // namespace vexa

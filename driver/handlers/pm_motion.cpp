// The pulse-module motion handlers. The single-channel ones check the node, the
// channel and their values and post one DSP command each ({node, channel,
// values...}); the starts 358, 360 and 362 leave the channel's motion mark behind
// when the DSP accepts them (mailbox.cpp). The two-channel ones check the node, the
// channel count and the channel mask and post {node, count, mask, values...}; the
// moves always post five words, the values the count reaches copied from the
// request. The done query is answered at once from the node's cyclic data and the
// motion marks. None of them writes a debug line.
#include "handlers/pm_motion.h"

#include "handlers/pm_command.h"
#include "id_shapes.h"
#include "pm_readers.h"

namespace vexa {

using pm::kAny;
using pm::kFlag;
using pm::kNonNegative;
using pm::UpTo;

namespace {

constexpr int32_t kMaxChannelMask = 3;
// A two-channel move carries one value per channel of a module, never more.
constexpr int32_t kMaxTwoChannelValues = 2;
constexpr uint32_t kTwoChannelHeadWords = 3;  // node, count, mask

// Node, then the count against the node's pulse-module channels (and the two values
// a record holds), then the mask; a negative count or mask passes.
int32_t CheckTwoChannels(VexaKORDDevice& device, int node, int32_t count, int32_t mask) {
    if (const int32_t error = device._netioCheckNode(node)) return error;
    if (count > device._pmGetNumChannels(node) || count > kMaxTwoChannelValues) return DF_ERR_INVALID_CHANNEL;
    if (mask > kMaxChannelMask) return DF_ERR_INVALID_CHANNEL;
    return 0;
}

// {node, count, mask, value 0, value 1}: the first `count` value slots (none for a
// negative count), the rest 0. The request must carry every slot that is copied.
NTSTATUS PostTwoChannelMove(VexaKORDDevice& device, DfCall& call, uint16_t code) {
    const int node = call.I32(1);
    const int32_t count = call.I32(2);
    const int32_t mask = call.I32(3);
    if (const int32_t error = CheckTwoChannels(device, node, count, mask)) return call.Refuse(error);
    const size_t values = count > 0 ? static_cast<size_t>(count) : 0;
    if (call.slots < 1 + kTwoChannelHeadWords + values) return call.Refuse(DF_ERR_PARAM_RANGE);
    uint32_t record[kTwoChannelHeadWords + kMaxTwoChannelValues] = {static_cast<uint32_t>(node),
                                                                    static_cast<uint32_t>(count),
                                                                    static_cast<uint32_t>(mask)};
    for (size_t i = 0; i < values; ++i) record[kTwoChannelHeadWords + i] = call.U32(1 + kTwoChannelHeadWords + i);
    return device.PostCommand(call, code, record, sizeof record).status;
}

// {node, count, mask} and, when `withValue`, the value of slot 4 checked against
// 0 to `maxValue` (a negative value passes when `negativePasses`).
NTSTATUS PostTwoChannelCommand(VexaKORDDevice& device, DfCall& call, uint16_t code, bool withValue,
                               int32_t maxValue, bool negativePasses) {
    const int node = call.I32(1);
    const int32_t count = call.I32(2);
    const int32_t mask = call.I32(3);
    if (const int32_t error = CheckTwoChannels(device, node, count, mask)) return call.Refuse(error);
    uint32_t record[kTwoChannelHeadWords + 1] = {static_cast<uint32_t>(node), static_cast<uint32_t>(count),
                                                 static_cast<uint32_t>(mask)};
    if (!withValue) return device.PostCommand(call, code, record, 4 * kTwoChannelHeadWords).status;
    const int32_t value = call.I32(4);
    if (value > maxValue || (!negativePasses && value < 0)) return call.Refuse(DF_ERR_INVALID_CHANNEL);
    record[kTwoChannelHeadWords] = static_cast<uint32_t>(value);
    return device.PostCommand(call, code, record, sizeof record).status;
}

}  // namespace

// ---- single channel ---------------------------------------------------------------------

// Done when the DSP shows the channel idle (nibble 0) and no start of it is pending
// in the marks. The block and position come from the node-level channel itself.
NTSTATUS PmMotionHandlers::WDMKORD_ApiNetioPmSxIsDone(VexaKORDDevice& device, DfCall& call) {
    const int node = call.I32(1);
    const int channel = call.I32(2);
    if (const int32_t error = device._pmCheckChannel(node, channel, nullptr)) return call.Refuse(error);
    auto* done = call.Ptr<uint32_t>(3);
    if (done == nullptr) return call.Refuse(DF_ERR_NULL_POINTER);
    uint8_t bytes[2] = {};
    device._fdpReadData(netio::rtdpaddrRTS + device.m_IoSlaveInfo[node].DPRAMoffset +
                            pmblock::BlockOf(channel) * pmblock::kBlockSize + pmblock::kStatusWord,
                        sizeof bytes, bytes);
    const uint32_t status = uint32_t(bytes[0]) | (uint32_t(bytes[1]) << 8);
    const int pos = pmblock::PositionOf(channel);
    const bool marked = pmblock::HasMotionMark(channel) && device.m_MotionMarks[node][kMarkCh0 + pos] != kMarkNone;
    *done = pmblock::MotionNibble(status, pos) == 0 && !marked ? 1 : 0;
    return kx::STATUS_SUCCESS;
}

// ---- two channels -----------------------------------------------------------------------

NTSTATUS PmMotionHandlers::WDMKORD_ApiNetioPmMxMoveStart(VexaKORDDevice& device, DfCall& call) {
    return PostTwoChannelMove(device, call, 392);
}

NTSTATUS PmMotionHandlers::WDMKORD_ApiNetioPmMxMoveToStart(VexaKORDDevice& device, DfCall& call) {
    return PostTwoChannelMove(device, call, 394);
}

// The direction mask may not be above 3 (a negative one passes).
NTSTATUS PmMotionHandlers::WDMKORD_ApiNetioPmMxVMoveStart(VexaKORDDevice& device, DfCall& call) {
    return PostTwoChannelCommand(device, call, 396, true, kMaxChannelMask, true);
}

NTSTATUS PmMotionHandlers::WDMKORD_ApiNetioPmMxStop(VexaKORDDevice& device, DfCall& call) {
    return PostTwoChannelCommand(device, call, 398, true, 1, false);
}

NTSTATUS PmMotionHandlers::WDMKORD_ApiNetioPmMxStopEmg(VexaKORDDevice& device, DfCall& call) {
    return PostTwoChannelCommand(device, call, 400, false, 0, false);
}

namespace {

using namespace shapes;

// The single-channel ids that are nothing but a channel command.
constexpr pm::ChannelCommandRow kChannelCommands[] = {
    {DF_NETIO_PM_SX_SET_SPEED_RATIO, {nullptr, 354, 4, {UpTo(2), kNonNegative, kNonNegative, kNonNegative}}},
    {DF_NETIO_PM_SX_GET_SPEED_RATIO, {nullptr, 356, 0}},
    // The starts do not test whether the channel already moves: the DSP decides.
    {DF_NETIO_PM_SX_MOVE_START, {nullptr, 358, 1, {kAny}}},
    {DF_NETIO_PM_SX_MOVE_TO_START, {nullptr, 360, 1, {kAny}}},
    {DF_NETIO_PM_SX_VMOVE_START, {nullptr, 362, 1, {kFlag}}},
    {DF_NETIO_PM_SX_STOP, {nullptr, 364, 1, {kFlag}}},
    {DF_NETIO_PM_SX_STOP_EMG, {nullptr, 366, 0}},
    {DF_NETIO_PM_SX_GET_TARGET_POS, {nullptr, 370, 0}},
    {DF_NETIO_PM_SX_SET_OPT_INI_SPEED, {nullptr, 372, 1, {kNonNegative}}},
    {DF_NETIO_PM_SX_GET_OPT_INI_SPEED, {nullptr, 374, 0}},
    {DF_NETIO_PM_SX_SET_OPT_RDP_OFFSET, {nullptr, 376, 1, {kAny}}},
    {DF_NETIO_PM_SX_GET_OPT_RDP_OFFSET, {nullptr, 378, 0}},
    // Mode, amount, speed, fourth setting: every failing value gives the same word.
    {DF_NETIO_PM_SX_SET_CORRECTION, {nullptr, 380, 4, {UpTo(2), UpTo(4095), kNonNegative, UpTo(15)}}},
    {DF_NETIO_PM_SX_GET_CORRECTION, {nullptr, 382, 0}},
    {DF_NETIO_PM_SX_SET_OPT_SYNC_MODE, {nullptr, 384, 3, {UpTo(2), kAny, UpTo(8)}}},
    {DF_NETIO_PM_SX_GET_OPT_SYNC_MODE, {nullptr, 386, 0}},
    {DF_NETIO_PM_SX_SET_OPT_SYNC_OUT, {nullptr, 388, 3, {UpTo(3), kAny, kFlag}}},
    {DF_NETIO_PM_SX_GET_OPT_SYNC_OUT, {nullptr, 390, 0}},
};

constexpr IdBinding kOwnBindings[] = {
    {DF_NETIO_PM_SX_IS_DONE, &PmMotionHandlers::WDMKORD_ApiNetioPmSxIsDone, Shape(3, {Mem(3, kWrite, 4)})},
    // Shape 3 only: the values present are checked against the count in the handler.
    {DF_NETIO_PM_MX_MOVE_START, &PmMotionHandlers::WDMKORD_ApiNetioPmMxMoveStart, Shape(3)},
    {DF_NETIO_PM_MX_MOVE_TO_START, &PmMotionHandlers::WDMKORD_ApiNetioPmMxMoveToStart, Shape(3)},
    {DF_NETIO_PM_MX_VMOVE_START, &PmMotionHandlers::WDMKORD_ApiNetioPmMxVMoveStart, Shape(4)},
    {DF_NETIO_PM_MX_STOP, &PmMotionHandlers::WDMKORD_ApiNetioPmMxStop, Shape(4)},
    {DF_NETIO_PM_MX_STOP_EMG, &PmMotionHandlers::WDMKORD_ApiNetioPmMxStopEmg, Shape(3)},
};

}  // namespace

const std::array<IdBinding, 24> PmMotionHandlers::kBindings =
    JoinBindings(kOwnBindings, pm::ChannelCommandBindings<kChannelCommands>());

}  // namespace vexa

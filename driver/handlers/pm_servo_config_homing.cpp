// The pulse-module handlers of servo switching, alarm reset, configuration and
// homing. Each checks the node, the channel and the values and posts one DSP
// command; the driver keeps no copy of any pulse-module setting, so every getter is
// answered by the DSP (some of them with a delayed reply that the status engine
// delivers). The servo flag and the homing-success flag are read from the node's
// cyclic data instead.
#include "handlers/pm_servo_config_homing.h"

#include "id_shapes.h"
#include "pm_command.h"
#include "trace.h"

namespace vexa {

using pm::ChannelCommand;
using pm::kAny;
using pm::kFlag;
using pm::kNonNegative;
using pm::kNotZero;
using pm::PostChannelCommand;
using pm::UpTo;

namespace {

// The DSP command codes of the handlers written out below; the table rows further down carry their
// codes inline.
constexpr uint16_t kDspSetMioProperty = 274;
constexpr uint16_t kDspGetMioProperty = 276;
constexpr uint16_t kDspSetSoftLimit = 318;
constexpr uint16_t kDspSetSeqMode = 330;
constexpr uint16_t kDspGetSeqMode = 332;
constexpr uint16_t kDspHomeMoveAll = 348;

// Bounds of the home-all request: at most 2 channels and a channel mask of at most 3, with
// negative values of either refused.
constexpr int32_t kMaxMoveAllCount = 2;
constexpr int32_t kMaxChannelMask = 3;

// The largest value of a MIO property, or -1 for a property that does not exist
// (valid: 0 to 29 and 100 to 104).
int32_t MioPropertyMaximum(int32_t property) {
    // The range test comes first, so the default case returns 1 only for valid properties without
    // a case of their own: 0 to 19, 25, 26, 100, 103 and 104. For example, 21 gives 15, 101 gives
    // 9, 103 gives 1, and 50 or 105 gives -1.
    if (!((property >= 0 && property <= 29) || (property >= 100 && property <= 104))) return -1;
    switch (property) {
        case 20: case 27: return 2;
        case 21: return 15;
        case 22: case 28: case 29: return 3;
        case 23: return INT32_MAX;
        case 24: return 7;
        case 101: return 9;
        case 102: return 4;
        default: return 1;
    }
}

// Slot 3 of the direct reads: the caller's variable.
template <typename Reader>
NTSTATUS ReadFlag(VexaKORDDevice& device, DfCall& call, const char* fn, const char* nullLine, int32_t readError,
                  Reader read) {
    // Node and channel are checked before the pointer, so a bad node or channel is refused with
    // its own error word even when slot 3 is null.
    const int node = call.I32(1);
    const int channel = call.I32(2);
    if (const int32_t error = device._pmCheckChannel(node, channel, fn)) return call.Refuse(error);
    auto* variable = call.Ptr<uint32_t>(3);
    if (variable == nullptr) {
        // nullLine is a format string whose one %s takes fn; a null nullLine refuses silently.
        if (nullLine != nullptr) VxTrace(kTraceLevel, nullLine, fn);
        return call.Refuse(DF_ERR_NULL_POINTER);
    }
    uint32_t value = 0;
    // The reader's nonzero return is traced with fn and mapped to the caller's chosen error word;
    // the raw return code never reaches the reply.
    if (const int rc = read(node, channel, &value); rc != 0) {
        VxTrace(kTraceLevel, "%s : error [%d]\n", fn, rc);
        return call.Refuse(readError);
    }
    *variable = value;
    return kx::STATUS_SUCCESS;
}

}  // namespace

// ---- servo and alarm ------------------------------------------------------------------

// A reader that fails after the channel check (a module declaring more than two
// channels) is refused with DF_ERR_INVALID_CHANNEL, so that the caller never takes
// an unwritten flag for an answer.
NTSTATUS PmServoConfigHomingHandlers::WDMKORD_ApiNetioPmGnGetServoOn(VexaKORDDevice& device, DfCall& call) {
    // The null-pointer line reports the parameter under its own name, with fn filling the %s.
    return ReadFlag(device, call, "VexaKORDDevice::WDMKORD_ApiNetioPmGnGetServoOn",
                    "%s : error pIsOn[STATUS_INVALID_PARAMETER]\n", DF_ERR_INVALID_CHANNEL,
                    [&device](int n, int c, uint32_t* v) { return device._pmGnGetServoOn(n, c, v); });
}

// ---- configuration ----------------------------------------------------------------------

NTSTATUS PmServoConfigHomingHandlers::WDMKORD_ApiNetioPmCfgSetMioProperty(VexaKORDDevice& device, DfCall& call) {
    // Passing kFn to the channel check makes an out-of-range channel write a trace line naming
    // this handler.
    static constexpr const char* kFn = "VexaKORDDevice::WDMKORD_ApiNetioPmCfgSetMioProperty";
    const int node = call.I32(1);
    const int channel = call.I32(2);
    if (const int32_t error = device._pmCheckChannel(node, channel, kFn)) return call.Refuse(error);
    const int32_t property = call.I32(3);
    const int32_t value = call.I32(4);
    const int32_t maximum = MioPropertyMaximum(property);
    // An unknown property (maximum -1) and a negative value are both refused with the same word.
    // For example, property 24 takes 0 to 7, so 8 is refused and 7 is posted; property 23 accepts
    // any non-negative value.
    if (maximum < 0 || value < 0 || value > maximum) return call.Refuse(DF_ERR_PARAM_RANGE);
    const uint32_t record[4] = {static_cast<uint32_t>(node), static_cast<uint32_t>(channel),
                                static_cast<uint32_t>(property), static_cast<uint32_t>(value)};
    // The record is {node, channel, property, value}.
    return device.PostRecord(call, kDspSetMioProperty, record).status;
}

NTSTATUS PmServoConfigHomingHandlers::WDMKORD_ApiNetioPmCfgGetMioProperty(VexaKORDDevice& device, DfCall& call) {
    static constexpr const char* kFn = "VexaKORDDevice::WDMKORD_ApiNetioPmCfgGetMioProperty";
    const int node = call.I32(1);
    const int channel = call.I32(2);
    if (const int32_t error = device._pmCheckChannel(node, channel, kFn)) return call.Refuse(error);
    const int32_t property = call.I32(3);
    // Only the property number is validated here; the value comes back from the DSP.
    if (MioPropertyMaximum(property) < 0) return call.Refuse(DF_ERR_PARAM_RANGE);
    const uint32_t record[3] = {static_cast<uint32_t>(node), static_cast<uint32_t>(channel),
                                static_cast<uint32_t>(property)};
    // The record is {node, channel, property}, and the DSP supplies the answer.
    return device.PostRecord(call, kDspGetMioProperty, record).status;
}

NTSTATUS PmServoConfigHomingHandlers::WDMKORD_ApiNetioPmCfgSetSoftLimit(VexaKORDDevice& device, DfCall& call) {
    static constexpr const char* kFn = "VexaKORDDevice::WDMKORD_ApiNetioPmCfgSetSoftLimit";
    const int node = call.I32(1);
    const int channel = call.I32(2);
    if (const int32_t error = device._pmCheckChannel(node, channel, kFn)) return call.Refuse(error);
    const int32_t enable = call.I32(3);
    const int32_t lower = call.I32(4);
    const int32_t upper = call.I32(5);
    // Enable must be 0 or 1, and the lower limit may equal the upper but not exceed it. For
    // example, lower 10 and upper 5 is refused, while lower 5 and upper 5 is posted. Both failures
    // give DF_ERR_PARAM_RANGE.
    if (pm::CheckValue(kFlag, enable) != 0 || lower > upper) return call.Refuse(DF_ERR_PARAM_RANGE);
    const uint32_t record[5] = {static_cast<uint32_t>(node), static_cast<uint32_t>(channel),
                                static_cast<uint32_t>(enable), static_cast<uint32_t>(lower),
                                static_cast<uint32_t>(upper)};
    // The record is {node, channel, enable, lower, upper}.
    return device.PostRecord(call, kDspSetSoftLimit, record).status;
}

// The sequence mode is the node's: no channel.
NTSTATUS PmServoConfigHomingHandlers::WDMKORD_ApiNetioPmCfgSetSeqMode(VexaKORDDevice& device, DfCall& call) {
    const int node = call.I32(1);
    // Only the node is checked (range, presence, kind), because the mode belongs to the node.
    if (const int32_t error = device._netioCheckNode(node)) return call.Refuse(error);
    const int32_t mode = call.I32(2);
    // The mode is a flag: 0 or 1.
    if (pm::CheckValue(kFlag, mode) != 0) return call.Refuse(DF_ERR_PARAM_RANGE);
    const uint32_t record[2] = {static_cast<uint32_t>(node), static_cast<uint32_t>(mode)};
    return device.PostRecord(call, kDspSetSeqMode, record).status;
}

NTSTATUS PmServoConfigHomingHandlers::WDMKORD_ApiNetioPmCfgGetSeqMode(VexaKORDDevice& device, DfCall& call) {
    const int node = call.I32(1);
    if (const int32_t error = device._netioCheckNode(node)) return call.Refuse(error);
    // The record holds the node alone; the mode is answered by the DSP.
    const uint32_t record[1] = {static_cast<uint32_t>(node)};
    return device.PostRecord(call, kDspGetSeqMode, record).status;
}

// ---- homing ---------------------------------------------------------------------------

// Slot 2 the channel count, slot 3 the channel mask; no channel check of its own.
NTSTATUS PmServoConfigHomingHandlers::WDMKORD_ApiNetioPmHomeMoveAllStart(VexaKORDDevice& device, DfCall& call) {
    const int node = call.I32(1);
    // No pulse-module channel is checked, and the count is not compared with the node's channel
    // count.
    if (const int32_t error = device._netioCheckNode(node)) return call.Refuse(error);
    const int32_t count = call.I32(2);
    const int32_t mask = call.I32(3);
    // Unlike the two-channel moves, negative counts and masks are refused here. The count error is
    // DF_ERR_PARAM_RANGE and the mask error is DF_ERR_INVALID_CHANNEL, so a caller can tell which
    // slot failed.
    if (count < 0 || count > kMaxMoveAllCount) return call.Refuse(DF_ERR_PARAM_RANGE);
    if (mask < 0 || mask > kMaxChannelMask) return call.Refuse(DF_ERR_INVALID_CHANNEL);
    const uint32_t record[3] = {static_cast<uint32_t>(node), static_cast<uint32_t>(count),
                                static_cast<uint32_t>(mask)};
    // The record is {node, count, mask}, with no per-channel values.
    return device.PostRecord(call, kDspHomeMoveAll, record).status;
}

NTSTATUS PmServoConfigHomingHandlers::WDMKORD_ApiNetioPmHomeGetSuccess(VexaKORDDevice& device, DfCall& call) {
    // With no null-pointer line, a null variable is refused without a trace. A failed read gets
    // its own error word instead of the channel error used by the servo query.
    return ReadFlag(device, call, "VexaKORDDevice::WDMKORD_ApiNetioPmHomeGetSuccess", nullptr,
                    DF_ERR_PM_HOME_SUCCESS_READ,
                    [&device](int n, int c, uint32_t* v) { return device._pmHomeGetSuccess(n, c, v); });
}

// ---- the commands of the common shape ----------------------------------------------------

namespace {

using namespace shapes;

// The ids that are nothing but a channel command: {id, {qualified handler name of
// the channel-range line (null: none), DSP command, value slots, value checks}}. The
// homing start: once the DSP takes command 346, the mailbox marks the channel as
// homing until the DSP shows it.
constexpr pm::ChannelCommandRow kChannelCommands[] = {
    {DF_NETIO_PM_GN_SET_SERVO_ON, {"VexaKORDDevice::WDMKORD_ApiNetioPmGnSetServoOn", 268, 1, {kFlag}}},
    {DF_NETIO_PM_GN_ALARM_RESET, {nullptr, 272, 1, {kFlag}}},
    {DF_NETIO_PM_CFG_SET_FILTER, {"VexaKORDDevice::WDMKORD_ApiNetioPmCfgSetFilter", 278, 1, {kFlag}}},
    {DF_NETIO_PM_CFG_GET_FILTER, {"VexaKORDDevice::WDMKORD_ApiNetioPmCfgGetFilter", 280, 0}},
    {DF_NETIO_PM_CFG_SET_FILTER_AB, {"VexaKORDDevice::WDMKORD_ApiNetioPmCfgSetFilterAB", 282, 2, {kFlag, kFlag}}},
    {DF_NETIO_PM_CFG_GET_FILTER_AB, {"VexaKORDDevice::WDMKORD_ApiNetioPmCfgGetFilterAB", 284, 1, {kFlag}}},
    {DF_NETIO_PM_CFG_SET_IN_MODE, {"VexaKORDDevice::WDMKORD_ApiNetioPmCfgSetInMode", 286, 2, {UpTo(4), kFlag}}},
    {DF_NETIO_PM_CFG_GET_IN_MODE, {"VexaKORDDevice::WDMKORD_ApiNetioPmCfgGetInMode", 288, 0}},
    {DF_NETIO_PM_CFG_SET_OUT_MODE, {"VexaKORDDevice::WDMKORD_ApiNetioPmCfgSetOutMode", 290, 1, {UpTo(9)}}},
    {DF_NETIO_PM_CFG_GET_OUT_MODE, {"VexaKORDDevice::WDMKORD_ApiNetioPmCfgGetOutMode", 292, 0}},
    {DF_NETIO_PM_CFG_SET_CTRL_MODE, {"VexaKORDDevice::WDMKORD_ApiNetioPmCfgSetCtrlMode", 294, 1, {UpTo(2)}}},
    {DF_NETIO_PM_CFG_GET_CTRL_MODE, {"VexaKORDDevice::WDMKORD_ApiNetioPmCfgGetCtrlMode", 296, 0}},
    {DF_NETIO_PM_CFG_SET_IN_OUT_RATIO, {"VexaKORDDevice::WDMKORD_ApiNetioPmCfgSetInOutRatio", 298, 1, {kAny}}},
    {DF_NETIO_PM_CFG_GET_IN_OUT_RATIO, {"VexaKORDDevice::WDMKORD_ApiNetioPmCfgGetInOutRatio", 300, 0}},
    {DF_NETIO_PM_CFG_SET_UNIT_DIST, {"VexaKORDDevice::WDMKORD_ApiNetioPmCfgSetUnitDist", 302, 1, {kNotZero}}},
    {DF_NETIO_PM_CFG_GET_UNIT_DIST, {"VexaKORDDevice::WDMKORD_ApiNetioPmCfgGetUnitDist", 304, 0}},
    {DF_NETIO_PM_CFG_SET_UNIT_SPEED, {"VexaKORDDevice::WDMKORD_ApiNetioPmCfgSetUnitSpeed", 306, 1, {kNotZero}}},
    {DF_NETIO_PM_CFG_GET_UNIT_SPEED, {"VexaKORDDevice::WDMKORD_ApiNetioPmCfgGetUnitSpeed", 308, 0}},
    {DF_NETIO_PM_CFG_SET_SPEED_RANGE, {"VexaKORDDevice::WDMKORD_ApiNetioPmCfgSetSpeedRange", 310, 1, {kNonNegative}}},
    {DF_NETIO_PM_CFG_GET_SPEED_RANGE, {"VexaKORDDevice::WDMKORD_ApiNetioPmCfgGetSpeedRange", 312, 0}},
    {DF_NETIO_PM_CFG_SET_SPEED_PATTERN, {"VexaKORDDevice::WDMKORD_ApiNetioPmCfgSetSpeedPattern", 314, 4, {UpTo(2), kNonNegative, kNonNegative, kNonNegative}}},
    {DF_NETIO_PM_CFG_GET_SPEED_PATTERN, {"VexaKORDDevice::WDMKORD_ApiNetioPmCfgGetSpeedPattern", 316, 0}},
    {DF_NETIO_PM_CFG_GET_SOFT_LIMIT, {"VexaKORDDevice::WDMKORD_ApiNetioPmCfgGetSoftLimit", 320, 0}},
    {DF_NETIO_PM_CFG_SET_RING_CNTR, {"VexaKORDDevice::WDMKORD_ApiNetioPmCfgSetRingCntr", 322, 3, {kFlag, kFlag, kNonNegative}}},
    {DF_NETIO_PM_CFG_GET_RING_CNTR, {"VexaKORDDevice::WDMKORD_ApiNetioPmCfgGetRingCntr", 324, 1, {kFlag}}},
    {DF_NETIO_PM_CFG_SET_VEL_CORR_RATIO, {"VexaKORDDevice::WDMKORD_ApiNetioPmCfgSetVelCorrRatio", 326, 1, {kNonNegative}}},
    {DF_NETIO_PM_CFG_GET_VEL_CORR_RATIO, {"VexaKORDDevice::WDMKORD_ApiNetioPmCfgGetVelCorrRatio", 328, 0}},
    {DF_NETIO_PM_HOME_SET_CONFIG, {"VexaKORDDevice::WDMKORD_ApiNetioPmHomeSetConfig", 334, 5, {UpTo(12), kFlag, UpTo(15), kAny, kAny}}},
    {DF_NETIO_PM_HOME_GET_CONFIG, {"VexaKORDDevice::WDMKORD_ApiNetioPmHomeGetConfig", 336, 0}},
    {DF_NETIO_PM_HOME_SET_POS_CLR_MODE, {"VexaKORDDevice::WDMKORD_ApiNetioPmHomeSetPosClrMode", 338, 1, {UpTo(2)}}},
    {DF_NETIO_PM_HOME_GET_POS_CLR_MODE, {"VexaKORDDevice::WDMKORD_ApiNetioPmHomeGetPosClrMode", 340, 0}},
    {DF_NETIO_PM_HOME_SET_SPEED_PATTERN, {"VexaKORDDevice::WDMKORD_ApiNetioPmHomeSetSpeedPattern", 342, 5, {UpTo(2), kAny, kNonNegative, kNonNegative, kNonNegative}}},
    {DF_NETIO_PM_HOME_GET_SPEED_PATTERN, {"VexaKORDDevice::WDMKORD_ApiNetioPmHomeGetSpeedPattern", 344, 0}},
    {DF_NETIO_PM_HOME_MOVE_START, {"VexaKORDDevice::WDMKORD_ApiNetioPmHomeMoveStart", 346, 0}},
    {DF_NETIO_PM_HOME_SET_SUCCESS, {"VexaKORDDevice::WDMKORD_ApiNetioPmHomeSetSuccess", 352, 1, {kFlag}}},
};

// The two flag queries declare slot 3 as a 4-byte writable block, matching the uint32_t that
// ReadFlag stores. The other rows declare only their slot counts, which cover every slot their
// handlers read.
constexpr IdBinding kOwnBindings[] = {
    {DF_NETIO_PM_GN_GET_SERVO_ON, &PmServoConfigHomingHandlers::WDMKORD_ApiNetioPmGnGetServoOn, Shape(3, {Mem(3, kWrite, 4)})},
    {DF_NETIO_PM_CFG_SET_MIO_PROPERTY, &PmServoConfigHomingHandlers::WDMKORD_ApiNetioPmCfgSetMioProperty, Shape(4)},
    {DF_NETIO_PM_CFG_GET_MIO_PROPERTY, &PmServoConfigHomingHandlers::WDMKORD_ApiNetioPmCfgGetMioProperty, Shape(3)},
    {DF_NETIO_PM_CFG_SET_SOFT_LIMIT, &PmServoConfigHomingHandlers::WDMKORD_ApiNetioPmCfgSetSoftLimit, Shape(5)},
    {DF_NETIO_PM_CFG_SET_SEQ_MODE, &PmServoConfigHomingHandlers::WDMKORD_ApiNetioPmCfgSetSeqMode, Shape(2)},
    {DF_NETIO_PM_CFG_GET_SEQ_MODE, &PmServoConfigHomingHandlers::WDMKORD_ApiNetioPmCfgGetSeqMode, Shape(1)},
    {DF_NETIO_PM_HOME_MOVE_ALL_START, &PmServoConfigHomingHandlers::WDMKORD_ApiNetioPmHomeMoveAllStart, Shape(3)},
    {DF_NETIO_PM_HOME_GET_SUCCESS, &PmServoConfigHomingHandlers::WDMKORD_ApiNetioPmHomeGetSuccess, Shape(3, {Mem(3, kWrite, 4)})},
};

}  // namespace

// The length 43 is the 8 own rows plus the 35 channel-command rows, so adding or removing a row in
// either table changes it. Each channel-command row is posted through PostChannelCommand, with its
// shape taken from the row's value count.
const std::array<IdBinding, 43> PmServoConfigHomingHandlers::kBindings =
    JoinBindings(kOwnBindings, pm::ChannelCommandBindings<kChannelCommands>());


}  // namespace vexa

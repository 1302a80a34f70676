// The pulse-module handlers of servo switching, alarm reset, configuration and
// homing. Each checks the node, the channel and the values and posts one DSP
// command; the driver keeps no copy of any pulse-module setting, so every getter is
// answered by the DSP (some of them with a delayed reply that the status engine
// delivers). The servo flag and the homing-success flag are read from the node's
// cyclic data instead.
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

constexpr uint16_t kDspSetMioProperty = 274;
constexpr uint16_t kDspGetMioProperty = 276;
constexpr uint16_t kDspSetSoftLimit = 318;
constexpr uint16_t kDspSetSeqMode = 330;
constexpr uint16_t kDspGetSeqMode = 332;
constexpr uint16_t kDspHomeMoveAll = 348;

constexpr int32_t kMaxMoveAllCount = 2;
constexpr int32_t kMaxChannelMask = 3;

// The largest value of a MIO property, or -1 for a property that does not exist
// (valid: 0 to 29 and 100 to 104).
int32_t MioPropertyMaximum(int32_t property) {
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
    const int node = call.I32(1);
    const int channel = call.I32(2);
    if (const int32_t error = device._pmCheckChannel(node, channel, fn)) return call.Refuse(error);
    auto* variable = call.Ptr<uint32_t>(3);
    if (variable == nullptr) {
        if (nullLine != nullptr) VxTrace(kTraceLevel, nullLine, fn);
        return call.Refuse(DF_ERR_NULL_POINTER);
    }
    uint32_t value = 0;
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
NTSTATUS VexaKORDDevice::WDMKORD_ApiNetioPmGnGetServoOn(DfCall& call) {
    return ReadFlag(*this, call, "VexaKORDDevice::WDMKORD_ApiNetioPmGnGetServoOn",
                    "%s : error pIsOn[STATUS_INVALID_PARAMETER]\n", DF_ERR_INVALID_CHANNEL,
                    [this](int n, int c, uint32_t* v) { return _pmGnGetServoOn(n, c, v); });
}

// ---- configuration ----------------------------------------------------------------------

NTSTATUS VexaKORDDevice::WDMKORD_ApiNetioPmCfgSetMioProperty(DfCall& call) {
    static constexpr const char* kFn = "VexaKORDDevice::WDMKORD_ApiNetioPmCfgSetMioProperty";
    const int node = call.I32(1);
    const int channel = call.I32(2);
    if (const int32_t error = _pmCheckChannel(node, channel, kFn)) return call.Refuse(error);
    const int32_t property = call.I32(3);
    const int32_t value = call.I32(4);
    const int32_t maximum = MioPropertyMaximum(property);
    if (maximum < 0 || value < 0 || value > maximum) return call.Refuse(DF_ERR_PARAM_RANGE);
    const uint32_t record[4] = {static_cast<uint32_t>(node), static_cast<uint32_t>(channel),
                                static_cast<uint32_t>(property), static_cast<uint32_t>(value)};
    return ProcessCommandToDSP(call, kDspSetMioProperty, record, sizeof record);
}

NTSTATUS VexaKORDDevice::WDMKORD_ApiNetioPmCfgGetMioProperty(DfCall& call) {
    static constexpr const char* kFn = "VexaKORDDevice::WDMKORD_ApiNetioPmCfgGetMioProperty";
    const int node = call.I32(1);
    const int channel = call.I32(2);
    if (const int32_t error = _pmCheckChannel(node, channel, kFn)) return call.Refuse(error);
    const int32_t property = call.I32(3);
    if (MioPropertyMaximum(property) < 0) return call.Refuse(DF_ERR_PARAM_RANGE);
    const uint32_t record[3] = {static_cast<uint32_t>(node), static_cast<uint32_t>(channel),
                                static_cast<uint32_t>(property)};
    return ProcessCommandToDSP(call, kDspGetMioProperty, record, sizeof record);
}

NTSTATUS VexaKORDDevice::WDMKORD_ApiNetioPmCfgSetSoftLimit(DfCall& call) {
    static constexpr const char* kFn = "VexaKORDDevice::WDMKORD_ApiNetioPmCfgSetSoftLimit";
    const int node = call.I32(1);
    const int channel = call.I32(2);
    if (const int32_t error = _pmCheckChannel(node, channel, kFn)) return call.Refuse(error);
    const int32_t enable = call.I32(3);
    const int32_t lower = call.I32(4);
    const int32_t upper = call.I32(5);
    if (pm::CheckValue(kFlag, enable) != 0 || lower > upper) return call.Refuse(DF_ERR_PARAM_RANGE);
    const uint32_t record[5] = {static_cast<uint32_t>(node), static_cast<uint32_t>(channel),
                                static_cast<uint32_t>(enable), static_cast<uint32_t>(lower),
                                static_cast<uint32_t>(upper)};
    return ProcessCommandToDSP(call, kDspSetSoftLimit, record, sizeof record);
}

// The sequence mode is the node's: no channel.
NTSTATUS VexaKORDDevice::WDMKORD_ApiNetioPmCfgSetSeqMode(DfCall& call) {
    const int node = call.I32(1);
    if (const int32_t error = _netioCheckNode(node)) return call.Refuse(error);
    const int32_t mode = call.I32(2);
    if (pm::CheckValue(kFlag, mode) != 0) return call.Refuse(DF_ERR_PARAM_RANGE);
    const uint32_t record[2] = {static_cast<uint32_t>(node), static_cast<uint32_t>(mode)};
    return ProcessCommandToDSP(call, kDspSetSeqMode, record, sizeof record);
}

NTSTATUS VexaKORDDevice::WDMKORD_ApiNetioPmCfgGetSeqMode(DfCall& call) {
    const int node = call.I32(1);
    if (const int32_t error = _netioCheckNode(node)) return call.Refuse(error);
    const uint32_t record[1] = {static_cast<uint32_t>(node)};
    return ProcessCommandToDSP(call, kDspGetSeqMode, record, sizeof record);
}

// ---- homing ---------------------------------------------------------------------------

// Slot 2 the channel count, slot 3 the channel mask; no channel check of its own.
NTSTATUS VexaKORDDevice::WDMKORD_ApiNetioPmHomeMoveAllStart(DfCall& call) {
    const int node = call.I32(1);
    if (const int32_t error = _netioCheckNode(node)) return call.Refuse(error);
    const int32_t count = call.I32(2);
    const int32_t mask = call.I32(3);
    if (count < 0 || count > kMaxMoveAllCount) return call.Refuse(DF_ERR_PARAM_RANGE);
    if (mask < 0 || mask > kMaxChannelMask) return call.Refuse(DF_ERR_INVALID_CHANNEL);
    const uint32_t record[3] = {static_cast<uint32_t>(node), static_cast<uint32_t>(count),
                                static_cast<uint32_t>(mask)};
    return ProcessCommandToDSP(call, kDspHomeMoveAll, record, sizeof record);
}

NTSTATUS VexaKORDDevice::WDMKORD_ApiNetioPmHomeGetSuccess(DfCall& call) {
    return ReadFlag(*this, call, "VexaKORDDevice::WDMKORD_ApiNetioPmHomeGetSuccess", nullptr,
                    DF_ERR_PM_HOME_SUCCESS_READ,
                    [this](int n, int c, uint32_t* v) { return _pmHomeGetSuccess(n, c, v); });
}

// ---- the commands of the common shape ----------------------------------------------------
// The homing start: once the DSP takes command 346, the mailbox marks the channel
// as homing until the DSP shows it.

NTSTATUS VexaKORDDevice::WDMKORD_ApiNetioPmGnSetServoOn(DfCall& call) {
    static constexpr ChannelCommand kCommand{"VexaKORDDevice::WDMKORD_ApiNetioPmGnSetServoOn", 268, 1, {kFlag}};
    return PostChannelCommand(*this, call, kCommand);
}

NTSTATUS VexaKORDDevice::WDMKORD_ApiNetioPmGnAlarmReset(DfCall& call) {
    static constexpr ChannelCommand kCommand{nullptr, 272, 1, {kFlag}};
    return PostChannelCommand(*this, call, kCommand);
}

NTSTATUS VexaKORDDevice::WDMKORD_ApiNetioPmCfgSetFilter(DfCall& call) {
    static constexpr ChannelCommand kCommand{"VexaKORDDevice::WDMKORD_ApiNetioPmCfgSetFilter", 278, 1, {kFlag}};
    return PostChannelCommand(*this, call, kCommand);
}

NTSTATUS VexaKORDDevice::WDMKORD_ApiNetioPmCfgGetFilter(DfCall& call) {
    static constexpr ChannelCommand kCommand{"VexaKORDDevice::WDMKORD_ApiNetioPmCfgGetFilter", 280, 0};
    return PostChannelCommand(*this, call, kCommand);
}

NTSTATUS VexaKORDDevice::WDMKORD_ApiNetioPmCfgSetFilterAB(DfCall& call) {
    static constexpr ChannelCommand kCommand{"VexaKORDDevice::WDMKORD_ApiNetioPmCfgSetFilterAB", 282, 2, {kFlag, kFlag}};
    return PostChannelCommand(*this, call, kCommand);
}

NTSTATUS VexaKORDDevice::WDMKORD_ApiNetioPmCfgGetFilterAB(DfCall& call) {
    static constexpr ChannelCommand kCommand{"VexaKORDDevice::WDMKORD_ApiNetioPmCfgGetFilterAB", 284, 1, {kFlag}};
    return PostChannelCommand(*this, call, kCommand);
}

NTSTATUS VexaKORDDevice::WDMKORD_ApiNetioPmCfgSetInMode(DfCall& call) {
    static constexpr ChannelCommand kCommand{"VexaKORDDevice::WDMKORD_ApiNetioPmCfgSetInMode", 286, 2, {UpTo(4), kFlag}};
    return PostChannelCommand(*this, call, kCommand);
}

NTSTATUS VexaKORDDevice::WDMKORD_ApiNetioPmCfgGetInMode(DfCall& call) {
    static constexpr ChannelCommand kCommand{"VexaKORDDevice::WDMKORD_ApiNetioPmCfgGetInMode", 288, 0};
    return PostChannelCommand(*this, call, kCommand);
}

NTSTATUS VexaKORDDevice::WDMKORD_ApiNetioPmCfgSetOutMode(DfCall& call) {
    static constexpr ChannelCommand kCommand{"VexaKORDDevice::WDMKORD_ApiNetioPmCfgSetOutMode", 290, 1, {UpTo(9)}};
    return PostChannelCommand(*this, call, kCommand);
}

NTSTATUS VexaKORDDevice::WDMKORD_ApiNetioPmCfgGetOutMode(DfCall& call) {
    static constexpr ChannelCommand kCommand{"VexaKORDDevice::WDMKORD_ApiNetioPmCfgGetOutMode", 292, 0};
    return PostChannelCommand(*this, call, kCommand);
}

NTSTATUS VexaKORDDevice::WDMKORD_ApiNetioPmCfgSetCtrlMode(DfCall& call) {
    static constexpr ChannelCommand kCommand{"VexaKORDDevice::WDMKORD_ApiNetioPmCfgSetCtrlMode", 294, 1, {UpTo(2)}};
    return PostChannelCommand(*this, call, kCommand);
}

NTSTATUS VexaKORDDevice::WDMKORD_ApiNetioPmCfgGetCtrlMode(DfCall& call) {
    static constexpr ChannelCommand kCommand{"VexaKORDDevice::WDMKORD_ApiNetioPmCfgGetCtrlMode", 296, 0};
    return PostChannelCommand(*this, call, kCommand);
}

NTSTATUS VexaKORDDevice::WDMKORD_ApiNetioPmCfgSetInOutRatio(DfCall& call) {
    static constexpr ChannelCommand kCommand{"VexaKORDDevice::WDMKORD_ApiNetioPmCfgSetInOutRatio", 298, 1, {kAny}};
    return PostChannelCommand(*this, call, kCommand);
}

NTSTATUS VexaKORDDevice::WDMKORD_ApiNetioPmCfgGetInOutRatio(DfCall& call) {
    static constexpr ChannelCommand kCommand{"VexaKORDDevice::WDMKORD_ApiNetioPmCfgGetInOutRatio", 300, 0};
    return PostChannelCommand(*this, call, kCommand);
}

NTSTATUS VexaKORDDevice::WDMKORD_ApiNetioPmCfgSetUnitDist(DfCall& call) {
    static constexpr ChannelCommand kCommand{"VexaKORDDevice::WDMKORD_ApiNetioPmCfgSetUnitDist", 302, 1, {kNotZero}};
    return PostChannelCommand(*this, call, kCommand);
}

NTSTATUS VexaKORDDevice::WDMKORD_ApiNetioPmCfgGetUnitDist(DfCall& call) {
    static constexpr ChannelCommand kCommand{"VexaKORDDevice::WDMKORD_ApiNetioPmCfgGetUnitDist", 304, 0};
    return PostChannelCommand(*this, call, kCommand);
}

NTSTATUS VexaKORDDevice::WDMKORD_ApiNetioPmCfgSetUnitSpeed(DfCall& call) {
    static constexpr ChannelCommand kCommand{"VexaKORDDevice::WDMKORD_ApiNetioPmCfgSetUnitSpeed", 306, 1, {kNotZero}};
    return PostChannelCommand(*this, call, kCommand);
}

NTSTATUS VexaKORDDevice::WDMKORD_ApiNetioPmCfgGetUnitSpeed(DfCall& call) {
    static constexpr ChannelCommand kCommand{"VexaKORDDevice::WDMKORD_ApiNetioPmCfgGetUnitSpeed", 308, 0};
    return PostChannelCommand(*this, call, kCommand);
}

NTSTATUS VexaKORDDevice::WDMKORD_ApiNetioPmCfgSetSpeedRange(DfCall& call) {
    static constexpr ChannelCommand kCommand{"VexaKORDDevice::WDMKORD_ApiNetioPmCfgSetSpeedRange", 310, 1, {kNonNegative}};
    return PostChannelCommand(*this, call, kCommand);
}

NTSTATUS VexaKORDDevice::WDMKORD_ApiNetioPmCfgGetSpeedRange(DfCall& call) {
    static constexpr ChannelCommand kCommand{"VexaKORDDevice::WDMKORD_ApiNetioPmCfgGetSpeedRange", 312, 0};
    return PostChannelCommand(*this, call, kCommand);
}

NTSTATUS VexaKORDDevice::WDMKORD_ApiNetioPmCfgSetSpeedPattern(DfCall& call) {
    static constexpr ChannelCommand kCommand{"VexaKORDDevice::WDMKORD_ApiNetioPmCfgSetSpeedPattern", 314, 4, {UpTo(2), kNonNegative, kNonNegative, kNonNegative}};
    return PostChannelCommand(*this, call, kCommand);
}

NTSTATUS VexaKORDDevice::WDMKORD_ApiNetioPmCfgGetSpeedPattern(DfCall& call) {
    static constexpr ChannelCommand kCommand{"VexaKORDDevice::WDMKORD_ApiNetioPmCfgGetSpeedPattern", 316, 0};
    return PostChannelCommand(*this, call, kCommand);
}

NTSTATUS VexaKORDDevice::WDMKORD_ApiNetioPmCfgGetSoftLimit(DfCall& call) {
    static constexpr ChannelCommand kCommand{"VexaKORDDevice::WDMKORD_ApiNetioPmCfgGetSoftLimit", 320, 0};
    return PostChannelCommand(*this, call, kCommand);
}

NTSTATUS VexaKORDDevice::WDMKORD_ApiNetioPmCfgSetRingCntr(DfCall& call) {
    static constexpr ChannelCommand kCommand{"VexaKORDDevice::WDMKORD_ApiNetioPmCfgSetRingCntr", 322, 3, {kFlag, kFlag, kNonNegative}};
    return PostChannelCommand(*this, call, kCommand);
}

NTSTATUS VexaKORDDevice::WDMKORD_ApiNetioPmCfgGetRingCntr(DfCall& call) {
    static constexpr ChannelCommand kCommand{"VexaKORDDevice::WDMKORD_ApiNetioPmCfgGetRingCntr", 324, 1, {kFlag}};
    return PostChannelCommand(*this, call, kCommand);
}

NTSTATUS VexaKORDDevice::WDMKORD_ApiNetioPmCfgSetVelCorrRatio(DfCall& call) {
    static constexpr ChannelCommand kCommand{"VexaKORDDevice::WDMKORD_ApiNetioPmCfgSetVelCorrRatio", 326, 1, {kNonNegative}};
    return PostChannelCommand(*this, call, kCommand);
}

NTSTATUS VexaKORDDevice::WDMKORD_ApiNetioPmCfgGetVelCorrRatio(DfCall& call) {
    static constexpr ChannelCommand kCommand{"VexaKORDDevice::WDMKORD_ApiNetioPmCfgGetVelCorrRatio", 328, 0};
    return PostChannelCommand(*this, call, kCommand);
}

NTSTATUS VexaKORDDevice::WDMKORD_ApiNetioPmHomeSetConfig(DfCall& call) {
    static constexpr ChannelCommand kCommand{"VexaKORDDevice::WDMKORD_ApiNetioPmHomeSetConfig", 334, 5, {UpTo(12), kFlag, UpTo(15), kAny, kAny}};
    return PostChannelCommand(*this, call, kCommand);
}

NTSTATUS VexaKORDDevice::WDMKORD_ApiNetioPmHomeGetConfig(DfCall& call) {
    static constexpr ChannelCommand kCommand{"VexaKORDDevice::WDMKORD_ApiNetioPmHomeGetConfig", 336, 0};
    return PostChannelCommand(*this, call, kCommand);
}

NTSTATUS VexaKORDDevice::WDMKORD_ApiNetioPmHomeSetPosClrMode(DfCall& call) {
    static constexpr ChannelCommand kCommand{"VexaKORDDevice::WDMKORD_ApiNetioPmHomeSetPosClrMode", 338, 1, {UpTo(2)}};
    return PostChannelCommand(*this, call, kCommand);
}

NTSTATUS VexaKORDDevice::WDMKORD_ApiNetioPmHomeGetPosClrMode(DfCall& call) {
    static constexpr ChannelCommand kCommand{"VexaKORDDevice::WDMKORD_ApiNetioPmHomeGetPosClrMode", 340, 0};
    return PostChannelCommand(*this, call, kCommand);
}

NTSTATUS VexaKORDDevice::WDMKORD_ApiNetioPmHomeSetSpeedPattern(DfCall& call) {
    static constexpr ChannelCommand kCommand{"VexaKORDDevice::WDMKORD_ApiNetioPmHomeSetSpeedPattern", 342, 5, {UpTo(2), kAny, kNonNegative, kNonNegative, kNonNegative}};
    return PostChannelCommand(*this, call, kCommand);
}

NTSTATUS VexaKORDDevice::WDMKORD_ApiNetioPmHomeGetSpeedPattern(DfCall& call) {
    static constexpr ChannelCommand kCommand{"VexaKORDDevice::WDMKORD_ApiNetioPmHomeGetSpeedPattern", 344, 0};
    return PostChannelCommand(*this, call, kCommand);
}

NTSTATUS VexaKORDDevice::WDMKORD_ApiNetioPmHomeMoveStart(DfCall& call) {
    static constexpr ChannelCommand kCommand{"VexaKORDDevice::WDMKORD_ApiNetioPmHomeMoveStart", 346, 0};
    return PostChannelCommand(*this, call, kCommand);
}

NTSTATUS VexaKORDDevice::WDMKORD_ApiNetioPmHomeSetSuccess(DfCall& call) {
    static constexpr ChannelCommand kCommand{"VexaKORDDevice::WDMKORD_ApiNetioPmHomeSetSuccess", 352, 1, {kFlag}};
    return PostChannelCommand(*this, call, kCommand);
}

}  // namespace vexa

// The general handlers of the servo network: servo on and its query, alarm reset,
// simulation mode, communication period, status update interval, the axis map, the
// board number, the servo-axis count, the device reset with the shadows it restores,
// and parameter 540.
#include <algorithm>
#include <cstring>

#include "handlers/general.h"

#include "device.h"
#include "handlers/slot_command.h"
#include "id_shapes.h"
#include "servo_data.h"
#include "shadow_defaults.h"
#include "trace.h"

namespace vexa {
namespace {

// DSP command codes.
constexpr uint16_t kDspServoOn = 6;
constexpr uint16_t kDspAlarmReset = 30;
constexpr uint16_t kDspSetSimulMode = 12;
constexpr uint16_t kDspGetSimulMode = 14;
constexpr uint16_t kDspSetCommPeriod = 196;
constexpr uint16_t kDspGetCommPeriod = 194;
constexpr uint16_t kDspSetUpdateInterval = 18;
constexpr uint16_t kDspGetUpdateInterval = 20;
constexpr uint16_t kDspResetDevice = 16;  // delayed reply
constexpr uint16_t kDspSetParam540 = 34;
constexpr uint16_t kDspGetParam540 = 36;

// Device-reset groups (slot 1 bits).
constexpr uint32_t kResetMioProperties = 1u << 0;
constexpr uint32_t kResetIxSpeedPatterns = 1u << 1;
constexpr uint32_t kResetAxisSpeedPatterns = 1u << 3;
constexpr uint32_t kResetHoming = 1u << 4;

constexpr uint32_t kCmdAckModeBusyMask = 1;  // acknowledge mode that keeps the servo-on busy mask

}  // namespace

// In acknowledge mode 1 the axis's bit in the servo-on busy mask is set before the
// command goes out; the firmware clears it once the servo command is done. A post
// that the DSP did not take (queue full, no acknowledge) clears it again, so that
// the axis is not left blocked.
NTSTATUS GeneralHandlers::WDMKORD_ApiGnSetServoOn(VexaKORDDevice& device, DfCall& call) {
    static constexpr const char* kFn = "VexaKORDDevice::WDMKORD_ApiGnSetServoOn";
    const uint32_t axis = call.U32(1);
    if (axis >= kAxes) return call.Refuse(DF_ERR_PARAM_RANGE);
    if (device.m_IoSlaveInfo[axis].SlaveType != kSlaveServo) return call.Refuse(DF_ERR_NOT_SERVO_AXIS);

    const uint32_t bit = 1u << axis;
    const bool busyMask = device.m_nCmdAckMode == kCmdAckModeBusyMask;
    if (busyMask) {
        const uint32_t mask = device._dpRead32(dpram::kServoOnBusyMask);
        VxTrace(kTraceLevel, "[%s] dwAxisMask[%x]nBusyCheck[%x]^&[%x]\n", kFn, bit, mask, bit & ~mask);
        if (mask & bit) return kx::STATUS_CANCELLED;
        device._dpWrite32(dpram::kServoOnBusyMask, mask | bit);
        VxTrace(kTraceLevel, "[%s] dwAxisMask|nBusyCheck[%x]\n", kFn, mask | bit);
    }

    const uint32_t record[2] = {axis, call.U32(2)};
    const PostResult posted = device.PostRecord(call, kDspServoOn, record);
    if (busyMask && (!posted.taken || posted.dspWord == DSP_QUE_FULL))
        device._dpWrite32(dpram::kServoOnBusyMask, device._dpRead32(dpram::kServoOnBusyMask) & ~bit);
    return posted.status;
}

NTSTATUS GeneralHandlers::WDMKORD_ApiGnGetServoOn(VexaKORDDevice& device, DfCall& call) {
    const uint32_t axis = call.U32(1);
    auto* var = call.Ptr<uint32_t>(2);
    if (var == nullptr) return call.Refuse(DF_ERR_NULL_POINTER);
    if (axis >= kAxes) return kx::STATUS_SUCCESS;  // the variable keeps its value
    const NTSTATUS checked = device._CheckServoAxisPresent(call, axis, var);
    if (checked != kx::STATUS_SUCCESS) return checked;
    *var = (device._ServoDataWord(axis, servo::kMioStatus) >> servo::kMioServoOnBit) & 1u;
    return kx::STATUS_SUCCESS;
}

// The mask as of the last node refresh or the last query that re-read it.
NTSTATUS GeneralHandlers::WDMKORD_ApiGnGetAxisMap(VexaKORDDevice& device, DfCall& call) {
    auto* var = call.Ptr<uint32_t>(1);
    if (var == nullptr) return call.Refuse(DF_ERR_NULL_POINTER);
    VxTrace(kTraceLevel, "1. m_nAxisMapMask = 0x%x  *pdwAxisMapMask=0x%x ,   ", device.m_nAxisMapMask, *var);
    *var = device.m_nAxisMapMask;
    VxTrace(kTraceLevel, "2. m_nAxisMapMask = 0x%x  *pdwAxisMapMask=0x%x ,   ", device.m_nAxisMapMask, *var);
    return kx::STATUS_SUCCESS;
}

// Each bit of the mask restores one group of shadows for every axis or map, in this
// order, before the command goes to the DSP; other bits only travel to the DSP.
NTSTATUS GeneralHandlers::WDMKORD_ApiGnResetDevice(VexaKORDDevice& device, DfCall& call) {
    const uint32_t mask = call.U32(1);
    if (mask & kResetIxSpeedPatterns) {
        for (auto& pattern : device.m_IxSpeedPattern)
            std::copy(std::begin(kIxSpeedPatternReset), std::end(kIxSpeedPatternReset), pattern);
    }
    if (mask & kResetAxisSpeedPatterns) {
        for (auto& pattern : device.m_SpeedPattern)
            std::copy(std::begin(kAxisSpeedPatternDefault), std::end(kAxisSpeedPatternDefault), pattern);
    }
    if (mask & kResetHoming) {
        for (uint32_t axis = 0; axis < kAxes; ++axis) {
            for (int step = 0; step < 3; ++step)
                std::copy(std::begin(kHomeSpeedPatternDefaults[step]), std::end(kHomeSpeedPatternDefaults[step]),
                          device.m_HomeSpeedPattern[axis][step]);
            std::copy(kHomeConfigDefault, kHomeConfigDefault + 3, device.m_HomeConfig[axis]);  // item 3 keeps its value
        }
    }
    if (mask & kResetMioProperties) std::memset(device.m_MioProperty, 0, sizeof device.m_MioProperty);
    const uint32_t record[1] = {mask};
    return device.PostRecord(call, kDspResetDevice, record).status;
}

// Byte 8 of the status block alone: the rest of its word holds the reply sequence and
// the DSP's command counter.
NTSTATUS GeneralHandlers::WDMKORD_ApiGnGetServoCount(VexaKORDDevice& device, DfCall& call) {
    auto* var = call.Ptr<uint32_t>(2);
    if (var == nullptr) return call.Refuse(DF_ERR_NULL_POINTER);
    *var = device._dpRead8(dpram::kServoCount);
    return kx::STATUS_SUCCESS;
}

NTSTATUS GeneralHandlers::WDMKORD_ApiGnGetBoardId(VexaKORDDevice& device, DfCall& call) {
    auto* var = call.Ptr<uint32_t>(1);
    if (var == nullptr) return call.Refuse(DF_ERR_NULL_POINTER);
    *var = device.m_BoardId;
    return kx::STATUS_SUCCESS;
}

namespace {

using namespace shapes;

// The ids whose handler forwards its slots: {id, DSP command, slots}.
constexpr SlotCommandRow kSlotCommands[] = {
    {DF_GN_SET_ALARM_RES, kDspAlarmReset, 1},
    {DF_GN_SET_SIMUL_MODE, kDspSetSimulMode, 2},
    {DF_GN_GET_SIMUL_MODE, kDspGetSimulMode, 1},
    {DF_GN_SET_COMM_PERIOD, kDspSetCommPeriod, 1},
    {DF_GN_GET_COMM_PERIOD, kDspGetCommPeriod, 0},
    {DF_GN_SET_UPDATE_INTERVAL, kDspSetUpdateInterval, 1},
    {DF_GN_GET_UPDATE_INTERVAL, kDspGetUpdateInterval, 0},
    {DF_GN_SET_PARAM_540, kDspSetParam540, 5},
    {DF_GN_GET_PARAM_540, kDspGetParam540, 3},
};

constexpr IdBinding kOwnBindings[] = {
    {DF_GN_SET_SERVO_ON, &GeneralHandlers::WDMKORD_ApiGnSetServoOn, Shape(2)},
    {DF_GN_GET_SERVO_ON, &GeneralHandlers::WDMKORD_ApiGnGetServoOn, Shape(2, {Mem(2, kWrite, 4)})},
    {DF_GN_GET_AXIS_MAP, &GeneralHandlers::WDMKORD_ApiGnGetAxisMap, Shape(1, {Mem(1, kWrite, 4)})},
    {DF_GN_RESET_DEVICE, &GeneralHandlers::WDMKORD_ApiGnResetDevice, Shape(1)},
    {DF_GN_GET_SERVO_COUNT, &GeneralHandlers::WDMKORD_ApiGnGetServoCount, Shape(2, {Mem(2, kWrite, 4)})},
    {DF_GN_GET_BOARD_ID, &GeneralHandlers::WDMKORD_ApiGnGetBoardId, Shape(1, {Mem(1, kWrite, 4)})},
};

}  // namespace

const std::array<IdBinding, 15> GeneralHandlers::kBindings =
    JoinBindings(kOwnBindings, SlotCommandBindings<kSlotCommands>());

}  // namespace vexa

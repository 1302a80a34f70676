// The general handlers of the servo network: servo on and its query, alarm reset,
// simulation mode, communication period, status update interval, the axis map, the
// board number, the servo-axis count, the device reset with the shadows it restores,
// and parameter 540.
#include <algorithm>
#include <cstring>

#include "device.h"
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

template <size_t N>
NTSTATUS Post(VexaKORDDevice& device, DfCall& call, uint16_t code, const uint32_t (&record)[N]) {
    return device.ProcessCommandToDSP(call, code, record, sizeof record);
}

int32_t ReplyWord0(const DfCall& call) {
    int32_t word = 0;
    if (call.out != nullptr) std::memcpy(&word, call.out, sizeof word);
    return word;
}

}  // namespace

// In acknowledge mode 1 the axis's bit in the servo-on busy mask is set before the
// command goes out; the firmware clears it once the servo command is done. A post
// that the DSP did not take (queue full, no acknowledge) clears it again, so that
// the axis is not left blocked.
NTSTATUS VexaKORDDevice::WDMKORD_ApiGnSetServoOn(DfCall& call) {
    static constexpr const char* kFn = "VexaKORDDevice::WDMKORD_ApiGnSetServoOn";
    const uint32_t axis = call.U32(1);
    if (axis >= kAxes) return call.Refuse(DF_ERR_PARAM_RANGE);
    if (m_IoSlaveInfo[axis].SlaveType != kSlaveServo) return call.Refuse(DF_ERR_NOT_SERVO_AXIS);

    const uint32_t bit = 1u << axis;
    const bool busyMask = m_nCmdAckMode == kCmdAckModeBusyMask;
    if (busyMask) {
        const uint32_t mask = _dpRead32(dpram::kServoOnBusyMask);
        VxTrace(kTraceLevel, "[%s] dwAxisMask[%x]nBusyCheck[%x]^&[%x]\n", kFn, bit, mask, bit & ~mask);
        if (mask & bit) return kx::STATUS_CANCELLED;
        _dpWrite32(dpram::kServoOnBusyMask, mask | bit);
        VxTrace(kTraceLevel, "[%s] dwAxisMask|nBusyCheck[%x]\n", kFn, mask | bit);
    }

    const uint32_t record[2] = {axis, call.U32(2)};
    const NTSTATUS status = Post(*this, call, kDspServoOn, record);
    if (busyMask) {
        const int32_t reply = ReplyWord0(call);
        if (reply == DSP_QUE_FULL || reply == DSP_IMD_REPLY_TIMEOUT)
            _dpWrite32(dpram::kServoOnBusyMask, _dpRead32(dpram::kServoOnBusyMask) & ~bit);
    }
    return status;
}

NTSTATUS VexaKORDDevice::WDMKORD_ApiGnGetServoOn(DfCall& call) {
    const uint32_t axis = call.U32(1);
    auto* var = call.Ptr<uint32_t>(2);
    if (var == nullptr) return call.Refuse(DF_ERR_NULL_POINTER);
    if (axis >= kAxes) return kx::STATUS_SUCCESS;  // the variable keeps its value
    const NTSTATUS checked = _CheckServoAxisPresent(call, axis, var);
    if (checked != kx::STATUS_SUCCESS) return checked;
    *var = (_ServoDataWord(axis, servo::kMioStatus) >> servo::kMioServoOnBit) & 1u;
    return kx::STATUS_SUCCESS;
}

NTSTATUS VexaKORDDevice::WDMKORD_ApiGnSetAlarmRes(DfCall& call) {
    const uint32_t record[1] = {call.U32(1)};
    return Post(*this, call, kDspAlarmReset, record);
}

NTSTATUS VexaKORDDevice::WDMKORD_ApiGnSetSimulMode(DfCall& call) {
    const uint32_t record[2] = {call.U32(1), call.U32(2)};
    return Post(*this, call, kDspSetSimulMode, record);
}

NTSTATUS VexaKORDDevice::WDMKORD_ApiGnGetSimulMode(DfCall& call) {
    const uint32_t record[1] = {call.U32(1)};
    return Post(*this, call, kDspGetSimulMode, record);
}

NTSTATUS VexaKORDDevice::WDMKORD_ApiGnSetCommPeriod(DfCall& call) {
    const uint32_t record[1] = {call.U32(1)};
    return Post(*this, call, kDspSetCommPeriod, record);
}

NTSTATUS VexaKORDDevice::WDMKORD_ApiGnGetCommPeriod(DfCall& call) {
    const uint32_t record[1] = {0};
    return Post(*this, call, kDspGetCommPeriod, record);
}

NTSTATUS VexaKORDDevice::WDMKORD_ApiGnSetUpdateInterval(DfCall& call) {
    const uint32_t record[1] = {call.U32(1)};
    return Post(*this, call, kDspSetUpdateInterval, record);
}

NTSTATUS VexaKORDDevice::WDMKORD_ApiGnGetUpdateInterval(DfCall& call) {
    const uint32_t record[1] = {0};
    return Post(*this, call, kDspGetUpdateInterval, record);
}

// The mask as of the last node refresh or the last query that re-read it.
NTSTATUS VexaKORDDevice::WDMKORD_ApiGnGetAxisMap(DfCall& call) {
    auto* var = call.Ptr<uint32_t>(1);
    if (var == nullptr) return call.Refuse(DF_ERR_NULL_POINTER);
    VxTrace(kTraceLevel, "1. m_nAxisMapMask = 0x%x  *pdwAxisMapMask=0x%x ,   ", m_nAxisMapMask, *var);
    *var = m_nAxisMapMask;
    VxTrace(kTraceLevel, "2. m_nAxisMapMask = 0x%x  *pdwAxisMapMask=0x%x ,   ", m_nAxisMapMask, *var);
    return kx::STATUS_SUCCESS;
}

// Each bit of the mask restores one group of shadows for every axis or map, in this
// order, before the command goes to the DSP; other bits only travel to the DSP.
NTSTATUS VexaKORDDevice::WDMKORD_ApiGnResetDevice(DfCall& call) {
    const uint32_t mask = call.U32(1);
    if (mask & kResetIxSpeedPatterns) {
        for (auto& pattern : m_IxSpeedPattern)
            std::copy(std::begin(kIxSpeedPatternReset), std::end(kIxSpeedPatternReset), pattern);
    }
    if (mask & kResetAxisSpeedPatterns) {
        for (auto& pattern : m_SpeedPattern)
            std::copy(std::begin(kAxisSpeedPatternDefault), std::end(kAxisSpeedPatternDefault), pattern);
    }
    if (mask & kResetHoming) {
        for (uint32_t axis = 0; axis < kAxes; ++axis) {
            for (int step = 0; step < 3; ++step)
                std::copy(std::begin(kHomeSpeedPatternDefaults[step]), std::end(kHomeSpeedPatternDefaults[step]),
                          m_HomeSpeedPattern[axis][step]);
            std::copy(kHomeConfigDefault, kHomeConfigDefault + 3, m_HomeConfig[axis]);  // item 3 keeps its value
        }
    }
    if (mask & kResetMioProperties) std::memset(m_MioProperty, 0, sizeof m_MioProperty);
    const uint32_t record[1] = {mask};
    return Post(*this, call, kDspResetDevice, record);
}

// Byte 8 of the status block alone: the rest of its word holds the reply sequence and
// the DSP's command counter.
NTSTATUS VexaKORDDevice::WDMKORD_ApiGnGetServoCount(DfCall& call) {
    auto* var = call.Ptr<uint32_t>(2);
    if (var == nullptr) return call.Refuse(DF_ERR_NULL_POINTER);
    *var = _dpRead8(dpram::kServoCount);
    return kx::STATUS_SUCCESS;
}

NTSTATUS VexaKORDDevice::WDMKORD_ApiGnSetParam540(DfCall& call) {
    const uint32_t record[5] = {call.U32(1), call.U32(2), call.U32(3), call.U32(4), call.U32(5)};
    return Post(*this, call, kDspSetParam540, record);
}

NTSTATUS VexaKORDDevice::WDMKORD_ApiGnGetParam540(DfCall& call) {
    const uint32_t record[3] = {call.U32(1), call.U32(2), call.U32(3)};
    return Post(*this, call, kDspGetParam540, record);
}

NTSTATUS VexaKORDDevice::WDMKORD_ApiGnGetBoardId(DfCall& call) {
    auto* var = call.Ptr<uint32_t>(1);
    if (var == nullptr) return call.Refuse(DF_ERR_NULL_POINTER);
    *var = m_BoardId;
    return kx::STATUS_SUCCESS;
}

}  // namespace vexa

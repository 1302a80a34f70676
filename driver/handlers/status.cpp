// The status handlers: eleven queries answered at once from the servo node data in
// the FDPRAM window, the FDPRAM status area and the motion marks, and three setters
// forwarded to the DSP. An axis outside 0 to 31 never indexes the node table.
#include <cstring>

#include "handlers/status.h"

#include "device.h"
#include "handlers/slot_command.h"
#include "id_shapes.h"
#include "servo_data.h"
#include "trace.h"

namespace vexa {
namespace {

// DSP command codes.
constexpr uint16_t kDspSetCount = 148;
constexpr uint16_t kDspSetMultiRevCnt = 156;
constexpr uint16_t kDspSetOneRevPos = 158;

// Counter and speed selectors.
constexpr uint32_t kSelectCommand = 0;
constexpr uint32_t kSelectFeedback = 1;
constexpr uint32_t kSelectDeviation = 2;  // counters only: feedback minus command

// The status area at the start of the FDPRAM window, read whole by the map queries.
struct StatusArea {
    uint8_t bytes[fdpram::kStatusAreaSize];

    uint32_t MapMotionState(uint32_t map) const {
        uint32_t word;
        std::memcpy(&word, bytes + fdpram::kIxMotionState + 4 * (map / 8), sizeof word);
        return (word >> (4 * (map % 8))) & 0xF;
    }
    int32_t MapLastError(uint32_t map) const { return static_cast<int8_t>(bytes[fdpram::kIxLastError + map]); }
};

}  // namespace

uint32_t VexaKORDDevice::_ServoDataWord(uint32_t axis, uint32_t offset) {
    return _fdpRead32(fdpram::kCyclicData + m_IoSlaveInfo[axis].DPRAMoffset + offset);
}

NTSTATUS VexaKORDDevice::_CheckServoAxisPresent(DfCall& call, uint32_t axis, uint32_t* var) {
    const uint16_t kind = m_IoSlaveInfo[axis].SlaveType;
    if (kind >= kSlaveNone) return call.Refuse(DF_ERR_NODE_NOT_PRESENT);
    if (kind != kSlaveServo) {
        *var = 0;
        return call.Refuse(DF_ERR_NOT_SERVO_AXIS);
    }
    m_nAxisMapMask = _dpRead32(dpram::kAxisMapMask);
    if ((m_nAxisMapMask & (1u << axis)) == 0) {
        *var = 0;
        return call.Refuse(DF_ERR_NOT_SERVO_AXIS);
    }
    return kx::STATUS_SUCCESS;
}

namespace {

// The common shape of an axis query: the axis in slot 1, the variable's address in
// `varSlot`. A null address is refused. An axis outside 0 to 31 ends the query with
// success (the variable as it was) or is refused with DF_ERR_PARAM_RANGE; a node that
// is not a servo node ends it with success or is refused with DF_ERR_NOT_SERVO_AXIS.
// The variable is null in the result when the query ends here with `status`.
enum class Outside : uint8_t { kSuccess, kRefuse };
enum class NotServo : uint8_t { kSuccess, kRefuse };

struct AxisQuery {
    uint32_t axis;
    uint32_t* var;
    NTSTATUS status;
};

AxisQuery BeginAxisQuery(DfCall& call, const TNodeEntry (&nodes)[kNodes], size_t varSlot, Outside outside,
                         NotServo notServo = NotServo::kSuccess) {
    AxisQuery q{call.U32(1), call.Ptr<uint32_t>(varSlot), kx::STATUS_SUCCESS};
    if (q.var == nullptr) {
        q.status = call.Refuse(DF_ERR_NULL_POINTER);
    } else if (q.axis >= kAxes) {
        if (outside == Outside::kRefuse) q.status = call.Refuse(DF_ERR_PARAM_RANGE);
    } else if (nodes[q.axis].SlaveType == kSlaveServo) {
        return q;
    } else if (notServo == NotServo::kRefuse) {
        q.status = call.Refuse(DF_ERR_NOT_SERVO_AXIS);
    }
    q.var = nullptr;
    return q;
}

}  // namespace

NTSTATUS StatusHandlers::WDMKORD_ApiStGetCount(VexaKORDDevice& device, DfCall& call) {
    const AxisQuery q = BeginAxisQuery(call, device.m_IoSlaveInfo, 3, Outside::kRefuse);
    if (q.var == nullptr) return q.status;
    const auto command = static_cast<int32_t>(device._ServoDataWord(q.axis, servo::kCommandCounter));
    const auto feedback = static_cast<int32_t>(device._ServoDataWord(q.axis, servo::kFeedbackCounter));
    switch (call.U32(2)) {
        case kSelectCommand: *q.var = static_cast<uint32_t>(command); break;
        case kSelectFeedback: *q.var = static_cast<uint32_t>(feedback); break;
        case kSelectDeviation: *q.var = static_cast<uint32_t>(feedback) - static_cast<uint32_t>(command); break;
        default: *q.var = 0; break;
    }
    return kx::STATUS_SUCCESS;
}

NTSTATUS StatusHandlers::WDMKORD_ApiStGetSpeed(VexaKORDDevice& device, DfCall& call) {
    const AxisQuery q = BeginAxisQuery(call, device.m_IoSlaveInfo, 3, Outside::kSuccess);
    if (q.var == nullptr) return q.status;
    switch (call.U32(2)) {
        case kSelectCommand: *q.var = device._ServoDataWord(q.axis, servo::kCommandSpeed); break;
        case kSelectFeedback: *q.var = device._ServoDataWord(q.axis, servo::kFeedbackSpeed); break;
        default: *q.var = 0; break;
    }
    return kx::STATUS_SUCCESS;
}

NTSTATUS StatusHandlers::WDMKORD_ApiStGetTorque(VexaKORDDevice& device, DfCall& call) {
    const AxisQuery q = BeginAxisQuery(call, device.m_IoSlaveInfo, 2, Outside::kRefuse);
    if (q.var == nullptr) return q.status;
    *q.var = static_cast<uint32_t>(servo::Torque(device._ServoDataWord(q.axis, servo::kStatusWord)));
    return kx::STATUS_SUCCESS;
}

// An axis that the driver has marked as moving (or homing) reads 5 while the DSP
// still shows it idle, so a query right after a start never reads idle.
NTSTATUS StatusHandlers::WDMKORD_ApiStSxReadMotionState(VexaKORDDevice& device, DfCall& call) {
    const AxisQuery q = BeginAxisQuery(call, device.m_IoSlaveInfo, 2, Outside::kSuccess);
    if (q.var == nullptr) return q.status;
    uint32_t state = servo::MotionState(device._ServoDataWord(q.axis, servo::kStatusWord));
    if (state == 0 && device.m_MotionMarks[q.axis][kMarkAxis] != kMarkNone) state = servo::kMotionStateMarked;
    *q.var = state;
    return kx::STATUS_SUCCESS;
}

NTSTATUS StatusHandlers::WDMKORD_ApiStIxReadMotionState(VexaKORDDevice& device, DfCall& call) {
    auto* var = call.Ptr<uint32_t>(2);
    if (var == nullptr) return call.Refuse(DF_ERR_NULL_POINTER);
    const uint32_t map = call.U32(1);
    StatusArea area{};
    device._fdpReadData(fdpram::kStatusArea, sizeof area.bytes, area.bytes);
    if (map < kIxMaps) *var = area.MapMotionState(map);
    return kx::STATUS_SUCCESS;
}

NTSTATUS StatusHandlers::WDMKORD_ApiStReadMioStatuses(VexaKORDDevice& device, DfCall& call) {
    const uint32_t axis = call.U32(1);
    auto* var = call.Ptr<uint32_t>(2);
    if (var == nullptr) return call.Refuse(DF_ERR_NULL_POINTER);
    if (axis >= kAxes) return call.Refuse(DF_ERR_PARAM_RANGE);
    const NTSTATUS checked = device._CheckServoAxisPresent(call, axis, var);
    if (checked != kx::STATUS_SUCCESS) return checked;
    *var = device._ServoDataWord(axis, servo::kMioStatus);
    return kx::STATUS_SUCCESS;
}

NTSTATUS StatusHandlers::WDMKORD_ApiStGetMotionMode(VexaKORDDevice& device, DfCall& call) {
    const AxisQuery q = BeginAxisQuery(call, device.m_IoSlaveInfo, 2, Outside::kRefuse);
    if (q.var == nullptr) return q.status;
    *q.var = servo::MotionMode(device._ServoDataWord(q.axis, servo::kStatusWord));
    return kx::STATUS_SUCCESS;
}

NTSTATUS StatusHandlers::WDMKORD_ApiStSxGetLastError(VexaKORDDevice& device, DfCall& call) {
    const AxisQuery q = BeginAxisQuery(call, device.m_IoSlaveInfo, 2, Outside::kRefuse);
    if (q.var == nullptr) return q.status;
    *q.var = static_cast<uint32_t>(servo::LastError(device._ServoDataWord(q.axis, servo::kStatusWord)));
    return kx::STATUS_SUCCESS;
}

NTSTATUS StatusHandlers::WDMKORD_ApiStIxGetLastError(VexaKORDDevice& device, DfCall& call) {
    auto* var = call.Ptr<uint32_t>(2);
    if (var == nullptr) return call.Refuse(DF_ERR_NULL_POINTER);
    const uint32_t map = call.U32(1);
    StatusArea area{};
    device._fdpReadData(fdpram::kStatusArea, sizeof area.bytes, area.bytes);
    *var = map < kIxMaps ? static_cast<uint32_t>(area.MapLastError(map)) : 0;
    return kx::STATUS_SUCCESS;
}

// The absolute-encoder queries refuse a node that is not a servo node.
NTSTATUS StatusHandlers::WDMKORD_ApiStGetMultiRevCnt(VexaKORDDevice& device, DfCall& call) {
    const AxisQuery q = BeginAxisQuery(call, device.m_IoSlaveInfo, 2, Outside::kRefuse, NotServo::kRefuse);
    if (q.var == nullptr) return q.status;
    const auto count = static_cast<int16_t>(device._ServoDataWord(q.axis, servo::kMultiTurnCount) & 0xFFFF);
    *q.var = static_cast<uint32_t>(static_cast<int32_t>(count));
    return kx::STATUS_SUCCESS;
}

NTSTATUS StatusHandlers::WDMKORD_ApiStGetOneRevPos(VexaKORDDevice& device, DfCall& call) {
    const AxisQuery q = BeginAxisQuery(call, device.m_IoSlaveInfo, 2, Outside::kRefuse, NotServo::kRefuse);
    if (q.var == nullptr) return q.status;
    *q.var = device._ServoDataWord(q.axis, servo::kOneTurnPosition);
    return kx::STATUS_SUCCESS;
}

namespace {

using namespace shapes;

// The ids whose handler forwards its slots: {id, DSP command, slots}.
constexpr SlotCommandRow kSlotCommands[] = {
    {DF_ST_SET_COUNT, kDspSetCount, 3},
    {DF_ST_SET_MULTI_REV_CNT, kDspSetMultiRevCnt, 2},
    {DF_ST_SET_ONE_REV_POS, kDspSetOneRevPos, 2},
};

constexpr IdBinding kOwnBindings[] = {
    {DF_ST_GET_COUNT, &StatusHandlers::WDMKORD_ApiStGetCount, Query(Shape(3, {Mem(3, kWrite, 4)}))},
    {DF_ST_GET_SPEED, &StatusHandlers::WDMKORD_ApiStGetSpeed, Query(Shape(3, {Mem(3, kWrite, 4)}))},
    {DF_ST_GET_TORQUE, &StatusHandlers::WDMKORD_ApiStGetTorque, Query(Shape(2, {Mem(2, kWrite, 4)}))},
    {DF_ST_SX_READ_MOTION_STATE, &StatusHandlers::WDMKORD_ApiStSxReadMotionState, Query(Shape(2, {Mem(2, kWrite, 4)}))},
    {DF_ST_IX_READ_MOTION_STATE, &StatusHandlers::WDMKORD_ApiStIxReadMotionState, Query(Shape(2, {Mem(2, kWrite, 4)}))},
    {DF_ST_READ_MIO_STATUSES, &StatusHandlers::WDMKORD_ApiStReadMioStatuses, Query(Shape(2, {Mem(2, kWrite, 4)}))},
    {DF_ST_GET_MOTION_MODE, &StatusHandlers::WDMKORD_ApiStGetMotionMode, Query(Shape(2, {Mem(2, kWrite, 4)}))},
    {DF_ST_SX_GET_LAST_ERROR, &StatusHandlers::WDMKORD_ApiStSxGetLastError, Query(Shape(2, {Mem(2, kWrite, 4)}))},
    {DF_ST_IX_GET_LAST_ERROR, &StatusHandlers::WDMKORD_ApiStIxGetLastError, Query(Shape(2, {Mem(2, kWrite, 4)}))},
    {DF_ST_GET_MULTI_REV_CNT, &StatusHandlers::WDMKORD_ApiStGetMultiRevCnt, Query(Shape(2, {Mem(2, kWrite, 4)}))},
    {DF_ST_GET_ONE_REV_POS, &StatusHandlers::WDMKORD_ApiStGetOneRevPos, Query(Shape(2, {Mem(2, kWrite, 4)}))},
};

}  // namespace

const std::array<IdBinding, 14> StatusHandlers::kBindings =
    JoinBindings(kOwnBindings, SlotCommandBindings<kSlotCommands>());


}  // namespace vexa

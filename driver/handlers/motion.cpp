// The single- and multi-axis motion handlers: moves, velocity moves, stops,
// corrections and the two done queries. A move is refused while its axis is busy —
// moving in the DSP's status, or marked by the driver for the few status ticks
// between the DSP's acceptance of a move and its first status showing it — unless
// the listed-motion thread replays it: a queued item's axes are the list's, and the
// DSP orders their moves itself.
//
// The senders check axes and counts; the driver still refuses an axis outside 0 to
// 31 or a count above 32 with DF_ERR_PARAM_RANGE, so that no request reads outside
// the node table or writes beyond the 32 position words.
#include "handlers/motion.h"

#include "device.h"
#include "handlers/slot_command.h"
#include "id_shapes.h"
#include "servo_data.h"
#include "trace.h"

namespace vexa {
namespace {

// DSP command codes.
constexpr uint16_t kDspSxMove = 58;
constexpr uint16_t kDspSxMoveTo = 60;
constexpr uint16_t kDspSxVMove = 62;
constexpr uint16_t kDspSxStop = 64;
constexpr uint16_t kDspSxStopEmg = 66;
constexpr uint16_t kDspSxSetCorrection = 70;
constexpr uint16_t kDspSxGetCorrection = 72;
constexpr uint16_t kDspMxMove = 74;
constexpr uint16_t kDspMxMoveTo = 76;
constexpr uint16_t kDspMxVMove = 78;
constexpr uint16_t kDspMxStop = 80;
constexpr uint16_t kDspMxStopEmg = 82;

constexpr uint32_t kMxPositionWords = 32;
constexpr uint32_t kMxRecordWords = 2 + kMxPositionWords + 1;  // count, mask, positions, seq

bool AxisInRange(uint32_t axis) { return axis < kAxes; }

}  // namespace

// ---- the busy checks --------------------------------------------------------------------

uint32_t VexaKORDDevice::_AxisBusyCode(uint32_t axis) {
    if (m_IoSlaveInfo[axis].SlaveType != kSlaveServo) return 0;
    const uint32_t state = servo::MotionState(_ServoDataWord(axis, servo::kStatusWord));
    if (state != 0) return state;
    return m_MotionMarks[axis][kMarkAxis] != kMarkNone ? servo::kMotionStateMarked : 0;
}

bool VexaKORDDevice::_SxBusyCheck(const char* fn, uint32_t axis) {
    const uint32_t busy = _AxisBusyCode(axis);
    VxTrace(kTraceLevel, "[%s] dwAxis[%x]nBusyCheck[%x]\n", fn, axis, busy);
    return busy != 0;
}

bool VexaKORDDevice::_MxBusyCheck(const char* fn, uint32_t mask) {
    uint32_t busy = 0;
    for (uint32_t axis = 0; axis < kAxes && busy == 0; ++axis)
        if (mask & (1u << axis)) busy = _AxisBusyCode(axis);
    VxTrace(kTraceLevel, "[%s] dwAxis[%x]nBusyCheck[%x]\n", fn, mask, busy);
    return busy != 0;
}

bool VexaKORDDevice::_AxisDone(uint32_t axis) {
    return servo::MotionState(_ServoDataWord(axis, servo::kStatusWord)) == 0 &&
           m_MotionMarks[axis][kMarkAxis] == kMarkNone;
}

// ---- single axis --------------------------------------------------------------------------

// Slots {id, axis, value} and, in the listed layout, the item's sequence id.
NTSTATUS MotionHandlers::_SxMove(VexaKORDDevice& device, DfCall& call, const char* fn, uint16_t code) {
    const uint32_t axis = call.U32(1);
    if (!AxisInRange(axis)) return call.Refuse(DF_ERR_PARAM_RANGE);
    if (!call.listed && device._SxBusyCheck(fn, axis)) return kx::STATUS_CANCELLED;
    const uint32_t record[3] = {axis, call.U32(2), call.ListedSeqId()};
    return device.PostRecord(call, code, record).status;
}

NTSTATUS MotionHandlers::WDMKORD_ApiSxMoveStart(VexaKORDDevice& device, DfCall& call) {
    static constexpr const char* kFn = "VexaKORDDevice::WDMKORD_ApiSxMoveStart";
    VxTrace(kTraceLevel, "%s ++", kFn);
    return _SxMove(device, call, kFn, kDspSxMove);
}

NTSTATUS MotionHandlers::WDMKORD_ApiSxMoveToStart(VexaKORDDevice& device, DfCall& call) {
    return _SxMove(device, call, "VexaKORDDevice::WDMKORD_ApiSxMoveToStart", kDspSxMoveTo);
}

NTSTATUS MotionHandlers::WDMKORD_ApiSxVMoveStart(VexaKORDDevice& device, DfCall& call) {
    static constexpr const char* kFn = "VexaKORDDevice::WDMKORD_ApiSxVMoveStart";
    const uint32_t axis = call.U32(1);
    const uint32_t direction = call.U32(2);
    VxTrace(kTraceLevel, "[%s] Axis = %d, Dir = %d \n", kFn, static_cast<int>(axis), static_cast<int>(direction));
    if (!AxisInRange(axis)) return call.Refuse(DF_ERR_PARAM_RANGE);
    if (device._SxBusyCheck(kFn, axis)) return kx::STATUS_CANCELLED;
    const uint32_t record[2] = {axis, direction};
    return device.PostRecord(call, kDspSxVMove, record).status;
}

NTSTATUS MotionHandlers::_SxAxisCommand(VexaKORDDevice& device, DfCall& call, uint16_t code) {
    const uint32_t axis = call.U32(1);
    if (!AxisInRange(axis)) return call.Refuse(DF_ERR_PARAM_RANGE);
    const uint32_t record[1] = {axis};
    return device.PostRecord(call, code, record).status;
}

NTSTATUS MotionHandlers::WDMKORD_ApiSxStop(VexaKORDDevice& device, DfCall& call) { return _SxAxisCommand(device, call, kDspSxStop); }

NTSTATUS MotionHandlers::WDMKORD_ApiSxStopEmg(VexaKORDDevice& device, DfCall& call) { return _SxAxisCommand(device, call, kDspSxStopEmg); }

NTSTATUS MotionHandlers::WDMKORD_ApiSxIsDone(VexaKORDDevice& device, DfCall& call) {
    const uint32_t axis = call.U32(1);
    auto* var = call.Ptr<uint32_t>(2);
    if (var == nullptr) return call.Refuse(DF_ERR_NULL_POINTER);
    if (!AxisInRange(axis)) return call.Refuse(DF_ERR_PARAM_RANGE);
    const NTSTATUS present = device._CheckServoAxisPresent(call, axis, var);
    if (present != kx::STATUS_SUCCESS) return present;
    *var = device._AxisDone(axis) ? 1 : 0;
    return kx::STATUS_SUCCESS;
}

NTSTATUS MotionHandlers::WDMKORD_ApiSxSetCorrection(VexaKORDDevice& device, DfCall& call) {
    const uint32_t axis = call.U32(1);
    if (!AxisInRange(axis)) return call.Refuse(DF_ERR_PARAM_RANGE);
    const uint32_t record[5] = {axis, call.U32(2), call.U32(3), call.U32(4), call.U32(5)};
    return device.PostRecord(call, kDspSxSetCorrection, record).status;
}

NTSTATUS MotionHandlers::WDMKORD_ApiSxGetCorrection(VexaKORDDevice& device, DfCall& call) { return _SxAxisCommand(device, call, kDspSxGetCorrection); }

// ---- several axes ---------------------------------------------------------------------------

// Slots {id, count, mask, positions...} inline, or in the listed layout {id, count,
// mask, address of the item's position words, seq}. Position word 2 + i is the
// sender's i-th position; the words after the count stay 0.
NTSTATUS MotionHandlers::_MxMove(VexaKORDDevice& device, DfCall& call, const char* fn, uint16_t code) {
    const uint32_t count = call.U32(1);
    const uint32_t mask = call.U32(2);
    if (count > kMxPositionWords) return call.Refuse(DF_ERR_PARAM_RANGE);
    const auto* listedPositions = call.ListedRest<const int32_t>();
    if (call.listed && listedPositions == nullptr) return call.Refuse(DF_ERR_NULL_POINTER);
    if (!call.listed && device._MxBusyCheck(fn, mask)) return kx::STATUS_CANCELLED;

    uint32_t record[kMxRecordWords] = {};
    record[0] = count;
    record[1] = mask;
    for (uint32_t i = 0; i < count; ++i)
        record[2 + i] = call.listed ? static_cast<uint32_t>(listedPositions[i]) : call.U32(3 + i);
    record[kMxRecordWords - 1] = call.ListedSeqId();
    return device.PostRecord(call, code, record).status;
}

NTSTATUS MotionHandlers::WDMKORD_ApiMxMoveStart(VexaKORDDevice& device, DfCall& call) {
    return _MxMove(device, call, "VexaKORDDevice::WDMKORD_ApiMxMoveStart", kDspMxMove);
}

NTSTATUS MotionHandlers::WDMKORD_ApiMxMoveToStart(VexaKORDDevice& device, DfCall& call) {
    return _MxMove(device, call, "VexaKORDDevice::WDMKORD_ApiMxMoveToStart", kDspMxMoveTo);
}

NTSTATUS MotionHandlers::WDMKORD_ApiMxVMoveStart(VexaKORDDevice& device, DfCall& call) {
    static constexpr const char* kFn = "VexaKORDDevice::WDMKORD_ApiMxVMoveStart";
    const uint32_t mask = call.U32(2);
    VxTrace(kTraceLevel, "[%s] dwAxisMask[%x]\n", kFn, mask);
    if (device._MxBusyCheck(kFn, mask)) return kx::STATUS_CANCELLED;
    const uint32_t record[3] = {call.U32(1), mask, call.U32(3)};
    return device.PostRecord(call, kDspMxVMove, record).status;
}

// Done when every servo axis of the mask is idle and unmarked; an empty slot in the
// mask ends the query, other nodes are skipped. The axis map is not consulted.
NTSTATUS MotionHandlers::WDMKORD_ApiMxIsDone(VexaKORDDevice& device, DfCall& call) {
    const uint32_t mask = call.U32(2);
    auto* var = call.Ptr<uint32_t>(3);
    if (var == nullptr) return call.Refuse(DF_ERR_NULL_POINTER);
    bool done = true;
    for (uint32_t axis = 0; axis < kAxes; ++axis) {
        if ((mask & (1u << axis)) == 0) continue;
        const uint16_t kind = device.m_IoSlaveInfo[axis].SlaveType;
        if (kind == kSlaveNone) return call.Refuse(DF_ERR_NODE_NOT_PRESENT);
        if (kind != kSlaveServo) continue;
        if (!device._AxisDone(axis)) done = false;
    }
    *var = done ? 1 : 0;
    return kx::STATUS_SUCCESS;
}

namespace {

using namespace shapes;

// The ids whose handler forwards its slots: {id, DSP command, slots}.
constexpr SlotCommandRow kSlotCommands[] = {
    {DF_MX_STOP, kDspMxStop, 2},
    {DF_MX_STOP_EMG, kDspMxStopEmg, 2},
};

constexpr IdBinding kOwnBindings[] = {
    {DF_SX_MOVE, &MotionHandlers::WDMKORD_ApiSxMoveStart, Shape(2)},
    {DF_SX_MOVE_START, &MotionHandlers::WDMKORD_ApiSxMoveStart, Shape(2)},
    {DF_SX_MOVE_TO, &MotionHandlers::WDMKORD_ApiSxMoveToStart, Shape(2)},
    {DF_SX_MOVE_TO_START, &MotionHandlers::WDMKORD_ApiSxMoveToStart, Shape(2)},
    {DF_SX_VMOVE_START, &MotionHandlers::WDMKORD_ApiSxVMoveStart, Shape(2)},
    {DF_SX_STOP, &MotionHandlers::WDMKORD_ApiSxStop, Shape(1)},
    {DF_SX_STOP_EMG, &MotionHandlers::WDMKORD_ApiSxStopEmg, Shape(1)},
    {DF_SX_IS_DONE, &MotionHandlers::WDMKORD_ApiSxIsDone, Shape(2, {Mem(2, kWrite, 4)})},
    {DF_SX_SET_CORRECTION, &MotionHandlers::WDMKORD_ApiSxSetCorrection, Shape(5)},
    {DF_SX_GET_CORRECTION, &MotionHandlers::WDMKORD_ApiSxGetCorrection, Shape(1)},
    {DF_MX_MOVE, &MotionHandlers::WDMKORD_ApiMxMoveStart, ShapeCounted(2, 1, 1, kMaxMxPositions)},
    {DF_MX_MOVE_START, &MotionHandlers::WDMKORD_ApiMxMoveStart, ShapeCounted(2, 1, 1, kMaxMxPositions)},
    {DF_MX_MOVE_TO, &MotionHandlers::WDMKORD_ApiMxMoveToStart, ShapeCounted(2, 1, 1, kMaxMxPositions)},
    {DF_MX_MOVE_TO_START, &MotionHandlers::WDMKORD_ApiMxMoveToStart, ShapeCounted(2, 1, 1, kMaxMxPositions)},
    {DF_MX_VMOVE_START, &MotionHandlers::WDMKORD_ApiMxVMoveStart, Shape(3)},
    {DF_MX_IS_DONE, &MotionHandlers::WDMKORD_ApiMxIsDone, Shape(3, {Mem(3, kWrite, 4)})},
};

}  // namespace

const std::array<IdBinding, 18> MotionHandlers::kBindings =
    JoinBindings(kOwnBindings, SlotCommandBindings<kSlotCommands>());


}  // namespace vexa

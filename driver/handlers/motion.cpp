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
#include "device.h"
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

template <size_t N>
NTSTATUS Post(VexaKORDDevice& device, DfCall& call, uint16_t code, const uint32_t (&record)[N]) {
    return device.ProcessCommandToDSP(call, code, record, sizeof record);
}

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

// Slots {id, axis, value} and, in the listed layout, the item's sequence id in slot 3.
NTSTATUS VexaKORDDevice::_SxMove(DfCall& call, const char* fn, uint16_t code) {
    const uint32_t axis = call.U32(1);
    if (!AxisInRange(axis)) return call.Refuse(DF_ERR_PARAM_RANGE);
    if (!call.listed && _SxBusyCheck(fn, axis)) return kx::STATUS_CANCELLED;
    const uint32_t record[3] = {axis, call.U32(2), call.listed ? call.U32(3) : 0};
    return Post(*this, call, code, record);
}

NTSTATUS VexaKORDDevice::WDMKORD_ApiSxMoveStart(DfCall& call) {
    static constexpr const char* kFn = "VexaKORDDevice::WDMKORD_ApiSxMoveStart";
    VxTrace(kTraceLevel, "%s ++", kFn);
    return _SxMove(call, kFn, kDspSxMove);
}

NTSTATUS VexaKORDDevice::WDMKORD_ApiSxMoveToStart(DfCall& call) {
    return _SxMove(call, "VexaKORDDevice::WDMKORD_ApiSxMoveToStart", kDspSxMoveTo);
}

NTSTATUS VexaKORDDevice::WDMKORD_ApiSxVMoveStart(DfCall& call) {
    static constexpr const char* kFn = "VexaKORDDevice::WDMKORD_ApiSxVMoveStart";
    const uint32_t axis = call.U32(1);
    const uint32_t direction = call.U32(2);
    VxTrace(kTraceLevel, "[%s] Axis = %d, Dir = %d \n", kFn, static_cast<int>(axis), static_cast<int>(direction));
    if (!AxisInRange(axis)) return call.Refuse(DF_ERR_PARAM_RANGE);
    if (_SxBusyCheck(kFn, axis)) return kx::STATUS_CANCELLED;
    const uint32_t record[2] = {axis, direction};
    return Post(*this, call, kDspSxVMove, record);
}

NTSTATUS VexaKORDDevice::_SxAxisCommand(DfCall& call, uint16_t code) {
    const uint32_t axis = call.U32(1);
    if (!AxisInRange(axis)) return call.Refuse(DF_ERR_PARAM_RANGE);
    const uint32_t record[1] = {axis};
    return Post(*this, call, code, record);
}

NTSTATUS VexaKORDDevice::WDMKORD_ApiSxStop(DfCall& call) { return _SxAxisCommand(call, kDspSxStop); }

NTSTATUS VexaKORDDevice::WDMKORD_ApiSxStopEmg(DfCall& call) { return _SxAxisCommand(call, kDspSxStopEmg); }

NTSTATUS VexaKORDDevice::WDMKORD_ApiSxIsDone(DfCall& call) {
    const uint32_t axis = call.U32(1);
    auto* var = call.Ptr<uint32_t>(2);
    if (var == nullptr) return call.Refuse(DF_ERR_NULL_POINTER);
    if (!AxisInRange(axis)) return call.Refuse(DF_ERR_PARAM_RANGE);
    const NTSTATUS present = _CheckServoAxisPresent(call, axis, var);
    if (present != kx::STATUS_SUCCESS) return present;
    *var = _AxisDone(axis) ? 1 : 0;
    return kx::STATUS_SUCCESS;
}

NTSTATUS VexaKORDDevice::WDMKORD_ApiSxSetCorrection(DfCall& call) {
    const uint32_t axis = call.U32(1);
    if (!AxisInRange(axis)) return call.Refuse(DF_ERR_PARAM_RANGE);
    const uint32_t record[5] = {axis, call.U32(2), call.U32(3), call.U32(4), call.U32(5)};
    return Post(*this, call, kDspSxSetCorrection, record);
}

NTSTATUS VexaKORDDevice::WDMKORD_ApiSxGetCorrection(DfCall& call) { return _SxAxisCommand(call, kDspSxGetCorrection); }

// ---- several axes ---------------------------------------------------------------------------

// Slots {id, count, mask, positions...} inline, or in the listed layout {id, count,
// mask, address of the item's position words, seq}. Position word 2 + i is the
// sender's i-th position; the words after the count stay 0.
NTSTATUS VexaKORDDevice::_MxMove(DfCall& call, const char* fn, uint16_t code) {
    const uint32_t count = call.U32(1);
    const uint32_t mask = call.U32(2);
    if (count > kMxPositionWords) return call.Refuse(DF_ERR_PARAM_RANGE);
    const auto* listedPositions = call.listed ? call.Ptr<const int32_t>(3) : nullptr;
    if (call.listed && listedPositions == nullptr) return call.Refuse(DF_ERR_NULL_POINTER);
    if (!call.listed && _MxBusyCheck(fn, mask)) return kx::STATUS_CANCELLED;

    uint32_t record[kMxRecordWords] = {};
    record[0] = count;
    record[1] = mask;
    for (uint32_t i = 0; i < count; ++i)
        record[2 + i] = call.listed ? static_cast<uint32_t>(listedPositions[i]) : call.U32(3 + i);
    if (call.listed) record[kMxRecordWords - 1] = call.U32(4);
    return Post(*this, call, code, record);
}

NTSTATUS VexaKORDDevice::WDMKORD_ApiMxMoveStart(DfCall& call) {
    return _MxMove(call, "VexaKORDDevice::WDMKORD_ApiMxMoveStart", kDspMxMove);
}

NTSTATUS VexaKORDDevice::WDMKORD_ApiMxMoveToStart(DfCall& call) {
    return _MxMove(call, "VexaKORDDevice::WDMKORD_ApiMxMoveToStart", kDspMxMoveTo);
}

NTSTATUS VexaKORDDevice::WDMKORD_ApiMxVMoveStart(DfCall& call) {
    static constexpr const char* kFn = "VexaKORDDevice::WDMKORD_ApiMxVMoveStart";
    const uint32_t mask = call.U32(2);
    VxTrace(kTraceLevel, "[%s] dwAxisMask[%x]\n", kFn, mask);
    if (_MxBusyCheck(kFn, mask)) return kx::STATUS_CANCELLED;
    const uint32_t record[3] = {call.U32(1), mask, call.U32(3)};
    return Post(*this, call, kDspMxVMove, record);
}

NTSTATUS VexaKORDDevice::WDMKORD_ApiMxStop(DfCall& call) {
    const uint32_t record[2] = {call.U32(1), call.U32(2)};
    return Post(*this, call, kDspMxStop, record);
}

NTSTATUS VexaKORDDevice::WDMKORD_ApiMxStopEmg(DfCall& call) {
    const uint32_t record[2] = {call.U32(1), call.U32(2)};
    return Post(*this, call, kDspMxStopEmg, record);
}

// Done when every servo axis of the mask is idle and unmarked; an empty slot in the
// mask ends the query, other nodes are skipped. The axis map is not consulted.
NTSTATUS VexaKORDDevice::WDMKORD_ApiMxIsDone(DfCall& call) {
    const uint32_t mask = call.U32(2);
    auto* var = call.Ptr<uint32_t>(3);
    if (var == nullptr) return call.Refuse(DF_ERR_NULL_POINTER);
    bool done = true;
    for (uint32_t axis = 0; axis < kAxes; ++axis) {
        if ((mask & (1u << axis)) == 0) continue;
        const uint16_t kind = m_IoSlaveInfo[axis].SlaveType;
        if (kind == kSlaveNone) return call.Refuse(DF_ERR_NODE_NOT_PRESENT);
        if (kind != kSlaveServo) continue;
        if (!_AxisDone(axis)) done = false;
    }
    *var = done ? 1 : 0;
    return kx::STATUS_SUCCESS;
}

}  // namespace vexa

// The homing and override handlers. The homing configuration and speed-step
// shadows hold what the driver last forwarded for each axis, whatever the DSP
// answered; a device reset restores them. An axis outside 0 to 31 changes no
// shadow and its commands are still posted; its queries succeed without writing
// anything. A homing speed step outside 0 to 2 is refused before any shadow is
// touched. Neither homing starts nor overrides check whether the axis moves: the
// DSP decides.
#include "handlers/homing.h"

#include "device.h"
#include "handlers/slot_command.h"
#include "id_shapes.h"
#include "servo_data.h"

namespace vexa {
namespace {

// DSP command codes.
constexpr uint16_t kDspHomeSetConfig = 120;
constexpr uint16_t kDspHomeSetPosClrMode = 124;
constexpr uint16_t kDspHomeGetPosClrMode = 126;
constexpr uint16_t kDspHomeSetSpeedPattern = 128;
constexpr uint16_t kDspHomeMoveStart = 132;
constexpr uint16_t kDspHomeMoveAllStart = 134;
constexpr uint16_t kDspHomeSetSuccess = 136;
constexpr uint16_t kDspOverrideSpeedSet = 172;
constexpr uint16_t kDspOverrideMove = 174;
constexpr uint16_t kDspOverrideMoveTo = 176;

constexpr uint32_t kHomeConfigItems = 4;
constexpr uint32_t kHomeSteps = 3;

}  // namespace

// The variable of slot 2 := flag(status word, marked homing) for a servo axis; any
// other node or axis, or no variable, writes nothing.
NTSTATUS HomingHandlers::_AnswerHomingFlag(VexaKORDDevice& device, DfCall& call, bool (*flag)(uint32_t, bool)) {
    const uint32_t axis = call.U32(1);
    auto* var = call.Ptr<uint32_t>(2);
    if (axis >= kAxes || device.m_IoSlaveInfo[axis].SlaveType != kSlaveServo || var == nullptr)
        return kx::STATUS_SUCCESS;
    const uint32_t status = device._ServoDataWord(axis, servo::kStatusWord);
    *var = flag(status, device.m_MotionMarks[axis][kMarkAxis] == kMarkHoming) ? 1 : 0;
    return kx::STATUS_SUCCESS;
}

// Slots {id, axis, item, value}.
NTSTATUS HomingHandlers::WDMKORD_ApiHomeSetConfig(VexaKORDDevice& device, DfCall& call) {
    const uint32_t axis = call.U32(1);
    const uint32_t item = call.U32(2);
    if (axis < kAxes && item < kHomeConfigItems) device.m_HomeConfig[axis][item] = call.U32(3);
    return PostSlotCommand(device, call, {DF_HM_SET_CONFIG, kDspHomeSetConfig, 3});
}

// Slots {id, axis, item, address of the caller's variable}; answered at once.
NTSTATUS HomingHandlers::WDMKORD_ApiHomeGetConfig(VexaKORDDevice& device, DfCall& call) {
    const uint32_t axis = call.U32(1);
    const uint32_t item = call.U32(2);
    auto* var = call.Ptr<uint32_t>(3);
    if (var != nullptr) *var = axis < kAxes && item < kHomeConfigItems ? device.m_HomeConfig[axis][item] : 0;
    return kx::STATUS_SUCCESS;
}

// Slots {id, axis, step, SpeedMode, Vel, Accel, Decel}; the record carries them in
// slot order.
NTSTATUS HomingHandlers::WDMKORD_ApiHomeSetSpeedPattern(VexaKORDDevice& device, DfCall& call) {
    const uint32_t axis = call.U32(1);
    const uint32_t step = call.U32(2);
    if (step >= kHomeSteps) return call.Refuse(DF_ERR_PARAM_RANGE);
    if (axis < kAxes)
        for (unsigned k = 0; k < 4; ++k) device.m_HomeSpeedPattern[axis][step][k] = call.U32(3 + k);
    return PostSlotCommand(device, call, {DF_HM_SET_SPEEDPATTERN, kDspHomeSetSpeedPattern, 6});
}

// Slots {id, axis, step, four addresses in the order of the set}; answered at once.
NTSTATUS HomingHandlers::WDMKORD_ApiHomeGetSpeedPattern(VexaKORDDevice& device, DfCall& call) {
    const uint32_t axis = call.U32(1);
    const uint32_t step = call.U32(2);
    if (step >= kHomeSteps) return call.Refuse(DF_ERR_PARAM_RANGE);
    if (axis >= kAxes) return kx::STATUS_SUCCESS;
    for (unsigned k = 0; k < 4; ++k) {
        auto* var = call.Ptr<uint32_t>(3 + k);
        if (var != nullptr) *var = device.m_HomeSpeedPattern[axis][step][k];
    }
    return kx::STATUS_SUCCESS;
}

// Slots {id, axis, address of the caller's variable}; answered at once. Busy while
// the DSP shows the homing or the driver marks the axis homing (from the DSP's
// acceptance until the status engine ages the mark out).
NTSTATUS HomingHandlers::WDMKORD_ApiHomeIsBusy(VexaKORDDevice& device, DfCall& call) {
    return _AnswerHomingFlag(device, call, [](uint32_t status, bool marked) {
        return (status & servo::kHomingBusy) != 0 || marked;
    });
}

// Slots {id, axis, address of the caller's variable}; answered at once. Not
// successful while the driver marks the axis homing, whatever the DSP still shows
// of an earlier homing.
NTSTATUS HomingHandlers::WDMKORD_ApiHomeGetSuccess(VexaKORDDevice& device, DfCall& call) {
    return _AnswerHomingFlag(device, call, [](uint32_t status, bool marked) {
        return (status & servo::kHomingSucceeded) != 0 && !marked;
    });
}

namespace {

using namespace shapes;

// The ids whose handler forwards its slots: {id, DSP command, slots}.
constexpr SlotCommandRow kSlotCommands[] = {
    {DF_HM_SET_POSCLRMODE, kDspHomeSetPosClrMode, 2},  // axis, mode
    {DF_HM_GET_POSCLRMODE, kDspHomeGetPosClrMode, 1},  // axis
    // Axis; the mailbox marks the axis homing when the DSP accepts it.
    {DF_HM_MOVE_START, kDspHomeMoveStart, 1},
    // Count, ChannelMask; on acceptance every axis of the mask is marked.
    {DF_HM_MOVE_ALL_START, kDspHomeMoveAllStart, 2},
    {DF_HM_SET_SUCCESS, kDspHomeSetSuccess, 2},  // axis, flag
    // Axis: the running move takes the axis's present speed pattern.
    {DF_OR_SPEED_SET, kDspOverrideSpeedSet, 1},
    // Axis, NewDistance or NewPosition; the caller's pointer after them is not used.
    {DF_OR_MOVE, kDspOverrideMove, 2},
    {DF_OR_MOVE_TO, kDspOverrideMoveTo, 2},
};

constexpr IdBinding kOwnBindings[] = {
    {DF_HM_SET_CONFIG, &HomingHandlers::WDMKORD_ApiHomeSetConfig, Shape(3)},
    {DF_HM_GET_CONFIG, &HomingHandlers::WDMKORD_ApiHomeGetConfig, Shape(3, {Mem(3, kWrite, 4)})},
    {DF_HM_SET_SPEEDPATTERN, &HomingHandlers::WDMKORD_ApiHomeSetSpeedPattern, Shape(6)},
    {DF_HM_GET_SPEEDPATTERN, &HomingHandlers::WDMKORD_ApiHomeGetSpeedPattern,
     Shape(6, {Mem(3, kWrite, 4), Mem(4, kWrite, 4), Mem(5, kWrite, 4), Mem(6, kWrite, 4)})},
    {DF_HM_IS_BUSY, &HomingHandlers::WDMKORD_ApiHomeIsBusy, Shape(2, {Mem(2, kWrite, 4)})},
    {DF_HM_GET_SUCCESS, &HomingHandlers::WDMKORD_ApiHomeGetSuccess, Shape(2, {Mem(2, kWrite, 4)})},
};

}  // namespace

const std::array<IdBinding, 14> HomingHandlers::kBindings =
    JoinBindings(kOwnBindings, SlotCommandBindings<kSlotCommands>());

}  // namespace vexa

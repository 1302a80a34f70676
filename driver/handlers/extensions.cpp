// The axis extension handlers. Only the master/slave pair keeps state here: the
// master table, one entry per axis (−1 when the axis is no slave), which guards
// the registration and answers the master query; the DSP holds the coupling
// itself. The table changes only when the DSP accepted the change, and a device
// reset leaves it alone. The other handlers check nothing: the library checks the
// axes and values. The rotary moves are single-axis moves with codes of their own,
// refused like them for an axis outside 0 to 31.
#include "handlers/extensions.h"

#include "device.h"
#include "handlers/motion.h"
#include "handlers/slot_command.h"
#include "id_shapes.h"
#include "trace.h"

namespace vexa {
namespace {

// DSP command codes.
constexpr uint16_t kDspLtcSetConfig = 474;
constexpr uint16_t kDspLtcGetConfig = 476;
constexpr uint16_t kDspLtcIsLatched = 478;
constexpr uint16_t kDspLtcReadLatch = 480;
constexpr uint16_t kDspSetAbsMode = 482;
constexpr uint16_t kDspGetAbsMode = 484;
constexpr uint16_t kDspAbsUpdate = 486;
constexpr uint16_t kDspSetAbsHome = 488;
constexpr uint16_t kDspSetRingCntr = 490;
constexpr uint16_t kDspGetRingCntr = 492;
constexpr uint16_t kDspRegisterSlave = 494;
constexpr uint16_t kDspUnregisterSlave = 496;
constexpr uint16_t kDspGetAlarmCode = 500;
constexpr uint16_t kDspSetRotateAxis = 502;
constexpr uint16_t kDspGetRotateAxisInfo = 504;
constexpr uint16_t kDspSxRMove = 506;
constexpr uint16_t kDspSxRMoveTo = 508;
constexpr uint16_t kDspSxRSearch = 510;

constexpr int32_t kNoMaster = -1;

}  // namespace

// ---- master and slave ----------------------------------------------------------------------

// Slots {id, slave, master}. Only a direct pair is refused as circular; a slave
// outside 0 to 31 is posted without a look at the table.
NTSTATUS ExtensionsHandlers::WDMKORD_ApiMsRegisterSlave(VexaKORDDevice& device, DfCall& call) {
    const uint32_t slave = call.U32(1);
    const uint32_t master = call.U32(2);
    if (slave < kAxes) {
        if (device.m_MasterAxis[slave] != kNoMaster) return call.Refuse(DF_ERR_SLAVE_REGISTERED);
        if (master < kAxes && device.m_MasterAxis[master] == static_cast<int32_t>(slave))
            return call.Refuse(DF_ERR_SLAVE_CIRCULAR);
    }
    const uint32_t record[2] = {slave, master};
    const PostResult posted = device.PostRecord(call, kDspRegisterSlave, record);
    if (posted.Accepted() && slave < kAxes) device.m_MasterAxis[slave] = static_cast<int32_t>(master);
    return posted.status;
}

NTSTATUS ExtensionsHandlers::WDMKORD_ApiMsUnregisterSlave(VexaKORDDevice& device, DfCall& call) {
    const uint32_t slave = call.U32(1);
    const uint32_t record[1] = {slave};
    const PostResult posted = device.PostRecord(call, kDspUnregisterSlave, record);
    if (posted.Accepted() && slave < kAxes) device.m_MasterAxis[slave] = kNoMaster;
    return posted.status;
}

// Slots {id, axis, address of the caller's variable}; answered at once. An axis
// outside 0 to 31 writes nothing.
NTSTATUS ExtensionsHandlers::WDMKORD_ApiMsGetMasterAxis(VexaKORDDevice& device, DfCall& call) {
    const uint32_t axis = call.U32(1);
    auto* var = call.Ptr<int32_t>(2);
    if (axis < kAxes && var != nullptr) *var = device.m_MasterAxis[axis];
    return kx::STATUS_SUCCESS;
}

// ---- rotary moves ----------------------------------------------------------------------------

// The single-axis move with the rotary codes: busy check unless listed, record
// {axis, value, seq}.
NTSTATUS ExtensionsHandlers::WDMKORD_ApiSxRMoveStart(VexaKORDDevice& device, DfCall& call) {
    static constexpr const char* kFn = "VexaKORDDevice::WDMKORD_ApiSxRMoveStart";
    VxTrace(kTraceLevel, "%s ++", kFn);
    return MotionHandlers::_SxMove(device, call, kFn, kDspSxRMove);
}

NTSTATUS ExtensionsHandlers::WDMKORD_ApiSxRMoveToStart(VexaKORDDevice& device, DfCall& call) {
    return MotionHandlers::_SxMove(device, call, "VexaKORDDevice::WDMKORD_ApiSxRMoveToStart", kDspSxRMoveTo);
}

NTSTATUS ExtensionsHandlers::WDMKORD_ApiSxRSearchStart(VexaKORDDevice& device, DfCall& call) {
    return MotionHandlers::_SxMove(device, call, "VexaKORDDevice::WDMKORD_ApiSxRSearchStart", kDspSxRSearch);
}

namespace {

using namespace shapes;

// The ids whose handler forwards its slots: {id, DSP command, slots}. The absolute
// update posts one word 0 whatever the request holds.
constexpr SlotCommandRow kSlotCommands[] = {
    {DF_GN_GET_ALARM_CODE, kDspGetAlarmCode, 1},
    {DF_LTC_SET_CONFIG, kDspLtcSetConfig, 3},
    {DF_LTC_GET_CONFIG, kDspLtcGetConfig, 1},
    {DF_LTC_IS_LATCHED, kDspLtcIsLatched, 1},
    {DF_LTC_READ_LATCH, kDspLtcReadLatch, 2},
    {DF_GN_SET_ABS_MODE, kDspSetAbsMode, 2},
    {DF_GN_GET_ABS_MODE, kDspGetAbsMode, 1},
    {DF_GN_ABS_UPDATE, kDspAbsUpdate, 0},
    {DF_GN_SET_ABS_HOME, kDspSetAbsHome, 1},
    {DF_CFG_SET_RING_CNTR, kDspSetRingCntr, 4},
    {DF_CFG_GET_RING_CNTR, kDspGetRingCntr, 1},
    {DF_CFG_SET_ROTATE_AXIS, kDspSetRotateAxis, 2},
    {DF_CFG_GET_ROTATE_AXIS_INFO, kDspGetRotateAxisInfo, 1},
};

constexpr IdBinding kOwnBindings[] = {
    {DF_MS_REGISTER_SLAVE, &ExtensionsHandlers::WDMKORD_ApiMsRegisterSlave, Shape(2)},
    {DF_MS_UNREGISTER_SLAVE, &ExtensionsHandlers::WDMKORD_ApiMsUnregisterSlave, Shape(1)},
    {DF_MS_GET_MASTER_AXIS, &ExtensionsHandlers::WDMKORD_ApiMsGetMasterAxis, Shape(2, {Mem(2, kWrite, 4)})},
    {DF_SX_RMOVE, &ExtensionsHandlers::WDMKORD_ApiSxRMoveStart, Shape(2)},
    {DF_SX_RMOVE_START, &ExtensionsHandlers::WDMKORD_ApiSxRMoveStart, Shape(2)},
    {DF_SX_RMOVE_TO, &ExtensionsHandlers::WDMKORD_ApiSxRMoveToStart, Shape(2)},
    {DF_SX_RMOVE_TO_START, &ExtensionsHandlers::WDMKORD_ApiSxRMoveToStart, Shape(2)},
    {DF_SX_RSEARCH, &ExtensionsHandlers::WDMKORD_ApiSxRSearchStart, Shape(2)},
    {DF_SX_RSEARCH_START, &ExtensionsHandlers::WDMKORD_ApiSxRSearchStart, Shape(2)},
};

}  // namespace

const std::array<IdBinding, 22> ExtensionsHandlers::kBindings =
    JoinBindings(kOwnBindings, SlotCommandBindings<kSlotCommands>());

}  // namespace vexa

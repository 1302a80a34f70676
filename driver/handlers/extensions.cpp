// The axis extension handlers. Only the master/slave pair keeps state here: the
// master table, one entry per axis (−1 when the axis is no slave), which guards
// the registration and answers the master query; the DSP holds the coupling
// itself. The table changes only when the DSP accepted the change, and a device
// reset leaves it alone. The other handlers check nothing: the library checks the
// axes and values. The rotary moves are single-axis moves with codes of their own,
// refused like them for an axis outside 0 to 31.
#include "handlers/extensions.h"

#include "handlers/motion.h"

#include "device.h"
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

// Posts the request's first `N` argument slots as the record.
template <size_t N>
NTSTATUS PostSlots(VexaKORDDevice& device, DfCall& call, uint16_t code) {
    uint32_t record[N];
    for (size_t k = 0; k < N; ++k) record[k] = call.U32(1 + k);
    return device.PostRecord(call, code, record).status;
}

}  // namespace

// ---- latch ---------------------------------------------------------------------------------

NTSTATUS ExtensionsHandlers::WDMKORD_ApiLtcSetConfig(VexaKORDDevice& device, DfCall& call) {
    return PostSlots<3>(device, call, kDspLtcSetConfig);
}

NTSTATUS ExtensionsHandlers::WDMKORD_ApiLtcGetConfig(VexaKORDDevice& device, DfCall& call) {
    return PostSlots<1>(device, call, kDspLtcGetConfig);
}

NTSTATUS ExtensionsHandlers::WDMKORD_ApiLtcIsLatched(VexaKORDDevice& device, DfCall& call) {
    return PostSlots<1>(device, call, kDspLtcIsLatched);
}

NTSTATUS ExtensionsHandlers::WDMKORD_ApiLtcReadLatch(VexaKORDDevice& device, DfCall& call) {
    return PostSlots<2>(device, call, kDspLtcReadLatch);
}

// ---- absolute encoder --------------------------------------------------------------------

NTSTATUS ExtensionsHandlers::WDMKORD_ApiGnSetAbsMode(VexaKORDDevice& device, DfCall& call) {
    return PostSlots<2>(device, call, kDspSetAbsMode);
}

NTSTATUS ExtensionsHandlers::WDMKORD_ApiGnGetAbsMode(VexaKORDDevice& device, DfCall& call) {
    return PostSlots<1>(device, call, kDspGetAbsMode);
}

// The record is one word 0, whatever the request holds.
NTSTATUS ExtensionsHandlers::WDMKORD_ApiGnAbsUpdate(VexaKORDDevice& device, DfCall& call) {
    const uint32_t record[1] = {0};
    return device.PostRecord(call, kDspAbsUpdate, record).status;
}

NTSTATUS ExtensionsHandlers::WDMKORD_ApiGnSetAbsHome(VexaKORDDevice& device, DfCall& call) {
    return PostSlots<1>(device, call, kDspSetAbsHome);
}

// ---- ring counter ------------------------------------------------------------------------

NTSTATUS ExtensionsHandlers::WDMKORD_ApiCfgSetRingCntr(VexaKORDDevice& device, DfCall& call) {
    return PostSlots<4>(device, call, kDspSetRingCntr);
}

NTSTATUS ExtensionsHandlers::WDMKORD_ApiCfgGetRingCntr(VexaKORDDevice& device, DfCall& call) {
    return PostSlots<1>(device, call, kDspGetRingCntr);
}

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

// ---- alarm code and rotary setting --------------------------------------------------------

NTSTATUS ExtensionsHandlers::WDMKORD_ApiGnGetAlarmCode(VexaKORDDevice& device, DfCall& call) {
    return PostSlots<1>(device, call, kDspGetAlarmCode);
}

NTSTATUS ExtensionsHandlers::WDMKORD_ApiCfgSetRotateAxis(VexaKORDDevice& device, DfCall& call) {
    return PostSlots<2>(device, call, kDspSetRotateAxis);
}

NTSTATUS ExtensionsHandlers::WDMKORD_ApiCfgGetRotateAxisInfo(VexaKORDDevice& device, DfCall& call) {
    return PostSlots<1>(device, call, kDspGetRotateAxisInfo);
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

using namespace shapes;

const IdBinding ExtensionsHandlers::kBindings[22] = {
    {DF_GN_GET_ALARM_CODE, &WDMKORD_ApiGnGetAlarmCode, Shape(1)},
    {DF_LTC_SET_CONFIG, &WDMKORD_ApiLtcSetConfig, Shape(3)},
    {DF_LTC_GET_CONFIG, &WDMKORD_ApiLtcGetConfig, Shape(1)},
    {DF_LTC_IS_LATCHED, &WDMKORD_ApiLtcIsLatched, Shape(1)},
    {DF_LTC_READ_LATCH, &WDMKORD_ApiLtcReadLatch, Shape(2)},
    {DF_GN_SET_ABS_MODE, &WDMKORD_ApiGnSetAbsMode, Shape(2)},
    {DF_GN_GET_ABS_MODE, &WDMKORD_ApiGnGetAbsMode, Shape(1)},
    {DF_GN_ABS_UPDATE, &WDMKORD_ApiGnAbsUpdate, Shape(0)},
    {DF_GN_SET_ABS_HOME, &WDMKORD_ApiGnSetAbsHome, Shape(1)},
    {DF_CFG_SET_RING_CNTR, &WDMKORD_ApiCfgSetRingCntr, Shape(4)},
    {DF_CFG_GET_RING_CNTR, &WDMKORD_ApiCfgGetRingCntr, Shape(1)},
    {DF_MS_REGISTER_SLAVE, &WDMKORD_ApiMsRegisterSlave, Shape(2)},
    {DF_MS_UNREGISTER_SLAVE, &WDMKORD_ApiMsUnregisterSlave, Shape(1)},
    {DF_MS_GET_MASTER_AXIS, &WDMKORD_ApiMsGetMasterAxis, Shape(2, {Mem(2, kWrite, 4)})},
    {DF_CFG_SET_ROTATE_AXIS, &WDMKORD_ApiCfgSetRotateAxis, Shape(2)},
    {DF_CFG_GET_ROTATE_AXIS_INFO, &WDMKORD_ApiCfgGetRotateAxisInfo, Shape(1)},
    {DF_SX_RMOVE, &WDMKORD_ApiSxRMoveStart, Shape(2)},
    {DF_SX_RMOVE_START, &WDMKORD_ApiSxRMoveStart, Shape(2)},
    {DF_SX_RMOVE_TO, &WDMKORD_ApiSxRMoveToStart, Shape(2)},
    {DF_SX_RMOVE_TO_START, &WDMKORD_ApiSxRMoveToStart, Shape(2)},
    {DF_SX_RSEARCH, &WDMKORD_ApiSxRSearchStart, Shape(2)},
    {DF_SX_RSEARCH_START, &WDMKORD_ApiSxRSearchStart, Shape(2)},
};

}  // namespace vexa

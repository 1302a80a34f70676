// The axis extension handlers: position latch, absolute encoder, ring counter,
// master and slave axes, the drive's alarm code, the rotary-axis setting and the
// rotary moves. All but the master query forward a DSP command; the latch state
// and position, the absolute mode, the alarm code and the rotary setting and
// information come back in a delayed reply.
#pragma once

#include "id_table.h"

namespace vexa {

struct ExtensionsHandlers {
    static kx::NTSTATUS WDMKORD_ApiLtcSetConfig(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiLtcGetConfig(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiLtcIsLatched(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiLtcReadLatch(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiGnSetAbsMode(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiGnGetAbsMode(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiGnAbsUpdate(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiGnSetAbsHome(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiCfgSetRingCntr(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiCfgGetRingCntr(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiMsRegisterSlave(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiMsUnregisterSlave(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiMsGetMasterAxis(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiGnGetAlarmCode(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiCfgSetRotateAxis(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiCfgGetRotateAxisInfo(VexaKORDDevice& device, DfCall& call);
    // The rotary moves read the listed layout {id, axis, value, seq} and skip their
    // busy check when `call.listed` is set.
    static kx::NTSTATUS WDMKORD_ApiSxRMoveStart(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiSxRMoveToStart(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiSxRSearchStart(VexaKORDDevice& device, DfCall& call);
    static const IdBinding kBindings[22];
};

}  // namespace vexa

// The homing and override handlers: the homing configuration and the three homing
// speed steps of each axis, kept in shadows and answered from them; the homing
// starts, which mark their axes homing on acceptance; the homing busy and success
// queries; and the three overrides of a running move, forwarded to the DSP.
#pragma once

#include "id_table.h"

namespace vexa {

struct HomingHandlers {
    static kx::NTSTATUS WDMKORD_ApiHomeSetConfig(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiHomeGetConfig(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiHomeSetPosClrMode(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiHomeGetPosClrMode(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiHomeSetSpeedPattern(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiHomeGetSpeedPattern(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiHomeMoveStart(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiHomeMoveAllStart(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiHomeIsBusy(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiHomeSetSuccess(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiHomeGetSuccess(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiOverrideSpeedSet(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiOverrideMove(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiOverrideMoveTo(VexaKORDDevice& device, DfCall& call);
    static const IdBinding kBindings[14];

private:
    static kx::NTSTATUS _AnswerHomingFlag(VexaKORDDevice& device, DfCall& call, bool (*flag)(uint32_t, bool));
};

}  // namespace vexa

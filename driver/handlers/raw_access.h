// The raw-access handlers: the board's resources, the registers of its memory
// windows, and blocks of DPRAM and FDPRAM, with the range checks of the block ids.
#pragma once

#include "id_table.h"

namespace vexa {

struct RawAccessHandlers {
    static kx::NTSTATUS WDMKORD_ApiGetResources(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiWriteMemPortDW(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiReadMemPortDW(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiDpramRead(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiDpramWrite(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiDpramBusyEnable(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiDpramBusyDisable(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiFdpramRead(VexaKORDDevice& device, DfCall& call);
    // Range checks of the raw block ids (slot 1 offset, slot 2 length), run by the
    // router before the caller memory is captured and again by the handlers.
    static kx::NTSTATUS CheckDpramBlock(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS CheckFdpramBlock(VexaKORDDevice& device, DfCall& call);
    static const IdBinding kBindings[8];
};

}  // namespace vexa

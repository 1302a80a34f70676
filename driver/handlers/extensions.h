// The axis extension handlers: position latch, absolute encoder, ring counter,
// master and slave axes, the drive's alarm code, the rotary-axis setting and the
// rotary moves. All but the master query forward a DSP command; the latch state
// and position, the absolute mode, the alarm code and the rotary setting and
// information come back in a delayed reply.
#pragma once

#include <array>

#include "id_table.h"

namespace vexa {

struct ExtensionsHandlers {
    static kx::NTSTATUS WDMKORD_ApiMsRegisterSlave(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiMsUnregisterSlave(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiMsGetMasterAxis(VexaKORDDevice& device, DfCall& call);
    // The rotary moves read the listed layout {id, axis, value, seq} and skip their
    // busy check when `call.listed` is set.
    static kx::NTSTATUS WDMKORD_ApiSxRMoveStart(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiSxRMoveToStart(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiSxRSearchStart(VexaKORDDevice& device, DfCall& call);
    // Their rows and those of the slot commands (handlers/slot_command.h).
    static const std::array<IdBinding, 22> kBindings;
};

}  // namespace vexa

// The single- and multi-axis motion handlers: moves, velocity moves, stops,
// corrections and the two done queries. The four move handlers read the listed
// layout and skip their busy check when `call.listed` is set.
#pragma once

#include <array>

#include "id_table.h"

namespace vexa {

struct MotionHandlers {
    static kx::NTSTATUS WDMKORD_ApiSxMoveStart(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiSxMoveToStart(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiSxVMoveStart(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiSxStop(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiSxStopEmg(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiSxIsDone(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiSxSetCorrection(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiSxGetCorrection(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiMxMoveStart(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiMxMoveToStart(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiMxVMoveStart(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiMxIsDone(VexaKORDDevice& device, DfCall& call);
    // Their rows and those of the slot commands (handlers/slot_command.h).
    static const std::array<IdBinding, 18> kBindings;

private:
    friend struct ExtensionsHandlers;  // the rotary moves are single-axis moves
    // Handler bodies shared by the pairs of ids.
    static kx::NTSTATUS _SxMove(VexaKORDDevice& device, DfCall& call, const char* fn, uint16_t code);
    static kx::NTSTATUS _SxAxisCommand(VexaKORDDevice& device, DfCall& call, uint16_t code);
    static kx::NTSTATUS _MxMove(VexaKORDDevice& device, DfCall& call, const char* fn, uint16_t code);
};

}  // namespace vexa

// The status handlers: queries answered at once from the servo node data, the
// FDPRAM status area and the motion marks, and the setters forwarded to the DSP.
#pragma once

#include <array>

#include "id_table.h"

namespace vexa {

struct StatusHandlers {
    static kx::NTSTATUS WDMKORD_ApiStGetCount(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiStGetSpeed(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiStGetTorque(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiStSxReadMotionState(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiStIxReadMotionState(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiStReadMioStatuses(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiStGetMotionMode(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiStSxGetLastError(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiStIxGetLastError(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiStGetMultiRevCnt(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiStGetOneRevPos(VexaKORDDevice& device, DfCall& call);
    // Their rows and those of the slot commands (handlers/slot_command.h).
    static const std::array<IdBinding, 14> kBindings;
};

}  // namespace vexa

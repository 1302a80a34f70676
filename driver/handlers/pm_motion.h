// The pulse-module motion handlers: single-channel moves, stops, options and the
// done query; two-channel moves and stops.
#pragma once

#include <array>

#include "id_table.h"

namespace vexa {

struct PmMotionHandlers {
    static kx::NTSTATUS WDMKORD_ApiNetioPmSxIsDone(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiNetioPmMxMoveStart(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiNetioPmMxMoveToStart(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiNetioPmMxVMoveStart(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiNetioPmMxStop(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiNetioPmMxStopEmg(VexaKORDDevice& device, DfCall& call);
    // Their rows and those of the channel commands (handlers/pm_command.h).
    static const std::array<IdBinding, 24> kBindings;
};

}  // namespace vexa

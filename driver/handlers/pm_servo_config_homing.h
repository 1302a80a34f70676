// The pulse-module handlers of servo switching, alarm reset, configuration and
// homing. Most of them are a row of the family's table of channel commands
// (pm_command.h); the handlers here are the ones with checks or readers of their own.
#pragma once

#include <array>

#include "id_table.h"

namespace vexa {

struct PmServoConfigHomingHandlers {
    static kx::NTSTATUS WDMKORD_ApiNetioPmGnGetServoOn(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiNetioPmCfgSetMioProperty(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiNetioPmCfgGetMioProperty(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiNetioPmCfgSetSoftLimit(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiNetioPmCfgSetSeqMode(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiNetioPmCfgGetSeqMode(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiNetioPmHomeMoveAllStart(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiNetioPmHomeGetSuccess(VexaKORDDevice& device, DfCall& call);
    // Their rows and those of the channel commands.
    static const std::array<IdBinding, 43> kBindings;
};

}  // namespace vexa

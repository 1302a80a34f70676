// The pulse-module handlers of override, counters and positions, speed, motion
// state, MIO status and latch. Those that only post a channel command are rows of
// the family's table (pm_command.h).
#pragma once

#include <array>

#include "id_table.h"

namespace vexa {

struct PmStatusHandlers {
    static kx::NTSTATUS WDMKORD_ApiNetioPmOverrideSpeedSetAll(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiNetioPmStGetCount(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiNetioPmStGetPosition(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiNetioPmStGetSpeed(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiNetioPmStReadMotionState(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiNetioPmStReadMioStatus(VexaKORDDevice& device, DfCall& call);
    // Their rows and those of the channel commands.
    static const std::array<IdBinding, 13> kBindings;
};

}  // namespace vexa

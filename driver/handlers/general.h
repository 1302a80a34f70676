// The general handlers of the servo network: servo on and its query, alarm reset,
// simulation mode, communication period, status update interval, the axis map, the
// board number, the servo-axis count, the device reset and parameter 540.
#pragma once

#include <array>

#include "id_table.h"

namespace vexa {

struct GeneralHandlers {
    static kx::NTSTATUS WDMKORD_ApiGnSetServoOn(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiGnGetServoOn(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiGnGetAxisMap(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiGnResetDevice(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiGnGetServoCount(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiGnGetBoardId(VexaKORDDevice& device, DfCall& call);
    // Their rows and those of the slot commands (handlers/slot_command.h).
    static const std::array<IdBinding, 15> kBindings;
};

}  // namespace vexa

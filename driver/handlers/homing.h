// The homing and override handlers: the homing configuration and the three homing
// speed steps of each axis, kept in shadows and answered from them; the homing
// starts, which mark their axes homing on acceptance; the homing busy and success
// queries; and the three overrides of a running move, forwarded to the DSP.
#pragma once

#include <array>

#include "id_table.h"

namespace vexa {

struct HomingHandlers {
    static kx::NTSTATUS WDMKORD_ApiHomeSetConfig(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiHomeGetConfig(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiHomeSetSpeedPattern(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiHomeGetSpeedPattern(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiHomeIsBusy(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiHomeGetSuccess(VexaKORDDevice& device, DfCall& call);
    // Their rows and those of the slot commands (handlers/slot_command.h).
    static const std::array<IdBinding, 14> kBindings;

private:
    static kx::NTSTATUS _AnswerHomingFlag(VexaKORDDevice& device, DfCall& call, bool (*flag)(uint32_t, bool));
};

}  // namespace vexa

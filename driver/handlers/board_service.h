// The board-service handlers: the DSP firmware update (version, system state, frame
// download and verification, firmware-update bits, boot flag, update mode), the
// node configuration table, the command-acknowledge mode, the servo drives'
// parameters and the identification data of a node's device.
#pragma once

#include <array>

#include "id_table.h"

namespace vexa {

struct BoardServiceHandlers {
    static kx::NTSTATUS WDMKORD_ApiFwDnFrame(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiFwDnFrameVerify(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiFwSetFwuBit(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiFwGetFwuBit(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiFwSetBootFlag(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiFwGetBootFlag(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiQBNodeCfgWrite(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiSetCmdAckMode(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiServoParamSet(VexaKORDDevice& device, DfCall& call);
    // Their rows and those of the slot commands (handlers/slot_command.h).
    static const std::array<IdBinding, 18> kBindings;
};

}  // namespace vexa

// The real-time status handlers (0x100D to 0x1013): the enable flag, the node flags,
// the update interval and the view of the block in the calling process.
// GET_RTS_MEMPTR runs at the caller's level in the caller's process, outside the
// mailbox lock; the others under it.
#pragma once

#include "id_table.h"

namespace vexa {

struct RtsHandlers {
    static kx::NTSTATUS WDMKORD_ApiSetRtsEnable(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiGetRtsEnable(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiSetRtsMode(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiGetRtsMode(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiGetRtsMemPtr(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiSetRtsUpdateInterval(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiGetRtsUpdateInterval(VexaKORDDevice& device, DfCall& call);
    static const IdBinding kBindings[7];
};

}  // namespace vexa

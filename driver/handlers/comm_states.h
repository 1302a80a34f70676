// The communication-state handlers.
#pragma once

#include "id_table.h"

namespace vexa {

// Handlers that set and read the communication states; kBindings ties both request ids to them.
struct CommStatesHandlers {
    static kx::NTSTATUS WDMKORD_ApiGnSetCommStates(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiGnGetCommStates(VexaKORDDevice& device, DfCall& call);
    static const IdBinding kBindings[2];
};

}  // namespace vexa

// The diagnostics handlers: the driver's event counters, polling or interrupt mode,
// the motion marks of an axis, and a diagnostic setting passed to the DSP.
#pragma once

#include "id_table.h"

namespace vexa {

struct DiagnosticsHandlers {
    static kx::NTSTATUS WDMKORD_ApiAdvNSet(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiAdvNGet(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiAdvFWSet(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiAdvFWGet(VexaKORDDevice& device, DfCall& call);
    static const IdBinding kBindings[4];
};

}  // namespace vexa

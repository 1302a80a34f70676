// The DSP reset handler: holds the DSP in reset or releases it.
#pragma once

#include "id_table.h"

namespace vexa {

struct SystemResetHandlers {
    static kx::NTSTATUS WDMKORD_ApiFwSystemReset(VexaKORDDevice& device, DfCall& call);
    static const IdBinding kBindings[1];
};

}  // namespace vexa

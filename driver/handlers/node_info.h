// The node-information handlers: the node-table load, the channel totals of a node
// and its description.
#pragma once

#include "id_table.h"

namespace vexa {

struct NodeInfoHandlers {
    static kx::NTSTATUS WDMKORD_ApiNetioGnGetNodeInfoToDriver(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiNetioGnTotalDioChannel(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiNetioGnTotalAiChannel(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiNetioGnTotalAoChannel(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiNetioGnGetNodeInfoToUser(VexaKORDDevice& device, DfCall& call);
    static const IdBinding kBindings[5];
};

}  // namespace vexa

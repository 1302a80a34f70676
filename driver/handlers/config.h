// The axis configuration handlers: MIO properties and the speed pattern, kept in
// per-axis shadows and answered from them, and the soft limits, servo-on deviation
// range and velocity correction ratio, forwarded to the DSP both ways.
#pragma once

#include "id_table.h"

namespace vexa {

struct ConfigHandlers {
    static kx::NTSTATUS WDMKORD_ApiCfgSetMioProperty(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiCfgGetMioProperty(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiCfgSetSpeedPattern(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiCfgGetSpeedPattern(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiCfgSetSoftLimit(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiCfgGetSoftLimit(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiCfgSetSvonDevRange(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiCfgGetSvonDevRange(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiCfgSetVelCorrRatio(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiCfgGetVelCorrRatio(VexaKORDDevice& device, DfCall& call);
    static const IdBinding kBindings[10];
};

}  // namespace vexa

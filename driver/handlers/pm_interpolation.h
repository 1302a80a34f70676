// The pulse-module interpolation handlers: maps 0 to 17 of a network I/O node, their
// velocity-correction modes and speed patterns, lines, arcs and stops.
#pragma once

#include "id_table.h"

namespace vexa {

struct PmInterpolationHandlers {
    static kx::NTSTATUS WDMKORD_ApiNetioPmIxMapAxes(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiNetioPmIxUnmapAxes(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiNetioPmIxSetVelCorrMode(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiNetioPmIxGetVelCorrMode(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiNetioPmIxSetSpeedPattern(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiNetioPmIxGetSpeedPattern(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiNetioPmIxLineStart(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiNetioPmIxLineToStart(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiNetioPmIxArcAStart(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiNetioPmIxArcAToStart(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiNetioPmIxArcPStart(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiNetioPmIxArcPToStart(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiNetioPmIxArc3PStart(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiNetioPmIxArc3PToStart(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiNetioPmIxStop(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiNetioPmIxStopEmg(VexaKORDDevice& device, DfCall& call);
    static const IdBinding kBindings[16];
};

}  // namespace vexa

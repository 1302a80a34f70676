// The interpolation handlers: the 16 maps of a board, their speed patterns, line,
// arc, helical and spline moves, the stops and the done query.
#pragma once

#include <cstdint>

#include "id_table.h"

namespace vexa {

struct InterpolationHandlers {
    static kx::NTSTATUS WDMKORD_ApiIxMapAxes(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiIxUnmapAxes(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiIxSetSpeedPattern(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiIxGetSpeedPattern(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiIxLineStart(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiIxLineToStart(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiIxArcAStart(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiIxArcAToStart(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiIxArcPStart(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiIxArcPToStart(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiIxArc3PStart(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiIxArc3PToStart(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiIxHelonce(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiIxSpline(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiIxStop(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiIxStopEmg(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiIxIsDone(VexaKORDDevice& device, DfCall& call);
    static const IdBinding kBindings[25];

private:
    // The busy check over the map's axes in ascending order: the first busy axis
    // refuses the move. `map` is 0 to 15.
    static bool MapBusy(VexaKORDDevice& device, const char* fn, uint32_t map);
    // Posts a move record of the map (word 0): refused for a map outside 0 to 15,
    // cancelled while an axis of the map is busy (unless `checkBusy` is false).
    static kx::NTSTATUS PostMove(VexaKORDDevice& device, DfCall& call, const char* fn, uint16_t code,
                                 const uint32_t* record, uint32_t words, bool checkBusy);
    static kx::NTSTATUS Line(VexaKORDDevice& device, DfCall& call, const char* fn, uint16_t code);
    static kx::NTSTATUS ArcA(VexaKORDDevice& device, DfCall& call, const char* fn, uint16_t code);
    static kx::NTSTATUS ArcP(VexaKORDDevice& device, DfCall& call, const char* fn, uint16_t code);
    static kx::NTSTATUS Arc3P(VexaKORDDevice& device, DfCall& call, const char* fn, uint16_t code);
    static kx::NTSTATUS MapCommand(VexaKORDDevice& device, DfCall& call, uint16_t code);
};

}  // namespace vexa

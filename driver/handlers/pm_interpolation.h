// The pulse-module interpolation handlers: maps 0 to 17 of a network I/O node, their
// velocity-correction modes and speed patterns, lines, arcs and stops.
#pragma once

#include <array>

#include "id_table.h"

namespace vexa {

struct PmInterpolationHandlers {
    static kx::NTSTATUS WDMKORD_ApiNetioPmIxMapAxes(VexaKORDDevice& device, DfCall& call);
    // Its row and those of the map commands.
    static const std::array<IdBinding, 16> kBindings;
};

}  // namespace vexa

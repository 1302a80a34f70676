// The handler families whose handlers bind themselves to the id table: one include
// and one line of kHandlerFamilies per family. A family keeps its handlers, their
// request shapes and its helpers in handlers/<family>.h and .cpp, and is a friend of
// the device (one line in device.h).
#pragma once

#include "handlers/board_service.h"
#include "handlers/comm_states.h"
#include "handlers/diagnostics.h"
#include "id_table.h"

namespace vexa {

inline const IdBindings kHandlerFamilies[] = {
    CommStatesHandlers::kBindings,
    BoardServiceHandlers::kBindings,
    DiagnosticsHandlers::kBindings,
};

}  // namespace vexa

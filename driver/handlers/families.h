// The handler families whose handlers bind themselves to the id table: one include
// and one line of kHandlerFamilies per family. A family keeps its handlers, their
// request shapes and its helpers in handlers/<family>.h and .cpp, and is a friend of
// the device (one line in device.h).
//
// A new family:
//   handlers/<family>.h    struct <Family>Handlers { static NTSTATUS X(VexaKORDDevice&,
//                          DfCall&); ... static const IdBinding kBindings[N]; } (or a
//                          std::array when part of the rows come from a table)
//   handlers/<family>.cpp  the handlers, and kBindings: {id, &handler, request shape
//                          (id_shapes.h), pre-capture check}
//   here                   the include and the kBindings line; device.h the friend line
// Handlers post with device.PostCommand/PostRecord and act on the PostResult
// (Accepted() before keeping a change the DSP may refuse). Ids whose handler is only
// a forward of its slots, or only a pulse-module channel command, are rows of a
// table (handlers/slot_command.h, handlers/pm_command.h, made into bindings by
// TableBindings and joined with JoinBindings). An id that may be queued on a list
// is a row of DF_LISTED_IDS (trovan/protocol.h): its handler reads the replayed
// record's sequence id and the rest of its block with call.ListedSeqId() and
// call.ListedRest<T>().
#pragma once

#include "handlers/analog_io.h"
#include "handlers/comm_states.h"
#include "handlers/digital_io.h"
#include "handlers/general.h"
#include "handlers/homing.h"
#include "handlers/listed.h"
#include "handlers/motion.h"
#include "handlers/node_info.h"
#include "handlers/pm_servo_config_homing.h"
#include "handlers/pm_status.h"
#include "handlers/raw_access.h"
#include "handlers/rts.h"
#include "handlers/status.h"
#include "handlers/config.h"
#include "handlers/pm_motion.h"
#include "handlers/pm_interpolation.h"
#include "handlers/interpolation.h"
#include "handlers/system_reset.h"
#include "handlers/extensions.h"
#include "handlers/board_service.h"
#include "handlers/comm_states.h"
#include "handlers/diagnostics.h"
#include "id_table.h"

namespace vexa {

inline const IdBindings kHandlerFamilies[] = {
    CommStatesHandlers::kBindings,
    DigitalIoHandlers::kBindings,
    GeneralHandlers::kBindings,
    ListedHandlers::kBindings,
    MotionHandlers::kBindings,
    NodeInfoHandlers::kBindings,
    PmServoConfigHomingHandlers::kBindings,
    PmStatusHandlers::kBindings,
    RawAccessHandlers::kBindings,
    RtsHandlers::kBindings,
    StatusHandlers::kBindings,
    ConfigHandlers::kBindings,
    PmMotionHandlers::kBindings,
    PmInterpolationHandlers::kBindings,
    AnalogIoHandlers::kBindings,
    SystemResetHandlers::kBindings,
    InterpolationHandlers::kBindings,
    ExtensionsHandlers::kBindings,
    BoardServiceHandlers::kBindings,
    DiagnosticsHandlers::kBindings,
    HomingHandlers::kBindings,
};

}  // namespace vexa

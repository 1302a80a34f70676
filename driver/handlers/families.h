// The handler families whose handlers bind themselves to the id table: one include
// and one line of kHandlerFamilies per family. A family keeps its handlers, their
// request shapes and its helpers in handlers/<family>.h and .cpp, and is a friend of
// the device (one line in device.h).
#pragma once

#include "handlers/analog_io.h"
#include "handlers/comm_states.h"
#include "handlers/digital_io.h"
#include "handlers/general.h"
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
};

}  // namespace vexa

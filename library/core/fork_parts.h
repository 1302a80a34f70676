// The library's parts of the fork handler that live beside the state they guard;
// globals.cpp calls them with the objects' own parts, in its fixed order.
#pragma once

#include "platform/fork_guard.h"

// The load lock and the session: the child has none of its parent's devices.
void LoadAcrossFork(plat::ForkStage stage);      // device_exports.cpp
// The parameter-file loader's lock, held across the file's requests to the host.
void LoaderAcrossFork(plat::ForkStage stage);    // motion/init_file.cpp

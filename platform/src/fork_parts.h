// This layer's parts of the fork handler (fork_guard.cpp), one per unit that has a
// lock, each called at every stage in the order that fork_guard.h gives.
#pragma once

#include "platform/fork_guard.h"

namespace plat::fork {

void DeviceHandles(ForkStage stage);  // device_io.cpp
void LockFiles(ForkStage stage);      // file_lock.cpp
void TextFiles(ForkStage stage);      // text_file.cpp: the files being read
void PipeSockets(ForkStage stage);    // pipe.cpp
void DebugSink(ForkStage stage);      // debug_output.cpp
void Console(ForkStage stage);        // console.cpp
void Ui(ForkStage stage);             // ui.cpp
void Clock(ForkStage stage);          // clock.cpp: the local time conversion

}  // namespace plat::fork

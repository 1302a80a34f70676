// The foreground life of a host process: start, add the boards, say "ready", serve
// until SIGTERM, SIGINT or SIGHUP, then stop and remove every device in order.
#pragma once

#include <vector>

#include "host/host.h"

namespace host {

// Opens /dev/null on each of descriptors 0 to 2 that is closed (a service manager
// may start the host so), so that none of the host's sockets and files gets a
// number that its own output would be written to; call first in main.
void OpenStandardDescriptors();

// Blocks SIGTERM, SIGINT and SIGHUP in the calling thread (and so in every thread it starts
// afterwards); call first in main.
void BlockStopSignals();

// Returns the process's exit code: 0 after a stop signal, 1 when starting failed
// (the reason on stderr).
int RunHost(Host& host, std::vector<Board> boards);

}  // namespace host

// The foreground life of a host process: start, add the boards, say "ready", serve
// until SIGTERM, SIGINT or SIGHUP, then stop and remove every device in order.
#pragma once

#include <vector>

#include "host/host.h"

namespace host {

// Until BlockStopSignals: SIGTERM, SIGINT and SIGHUP end the process at once with
// status 0, whatever it waits for (a board file or trace file that is a FIFO
// without a writer). Only for the time before the host makes anything of its own
// (its device directory, its lock, a thread); call first in main.
void ExitOnStopSignals();

// Blocks SIGTERM, SIGINT and SIGHUP in the calling thread (and so in every thread it starts
// afterwards), to be taken by RunHost once the host is ready; their handlers go back
// to the default. Call before the host makes anything that a stop must remove.
void BlockStopSignals();

// Ignores SIGPIPE and SIGXFSZ for the whole process: a reader that goes (of the
// trace, of standard error) or the file-size limit fail the write (EPIPE, EFBIG),
// which is said, instead of ending the host. The host starts no program, so no
// other program inherits this. Call first in main.
void IgnoreWriteSignals();

// Raises the soft limit of open descriptors to the hard one, quietly: a host
// serves one connection per client process and board, and a default soft limit
// of 1024 is soon reached. A refusal leaves the limit as it was.
void RaiseDescriptorLimit();

// Returns the process's exit code: 0 after a stop signal, 1 when starting failed
// (the reason on stderr; whatever the host had made is removed again, also after
// a failure that raised an exception). The trace's output is finished last, within
// its bound (kx::kTraceStopLimit), whether its reader reads or not.
int RunHost(Host& host, std::vector<Board> boards);

}  // namespace host

// Sending a request to a device and waiting for its completion, as the I/O manager
// and the Plug and Play manager do for their own requests (create, clean-up, close,
// start, stop, remove).
#pragma once

#include "kernel/request.h"
#include "kernel/pnp.h"

namespace host {

// Dispatches `request` to `device`; when the dispatch returns pending, waits for the
// completion. Returns the completion status (the dispatch status when the driver
// returned without completing).
kx::NTSTATUS CallDriverAndWait(kx::DeviceObject& device, kx::Request& request);

}  // namespace host

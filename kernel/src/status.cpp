// The Win32 codes the I/O manager reports for dispatch results.
#include "kernel/status.h"

namespace kx {

// Each listed status maps to one fixed code, and both STATUS_NOT_IMPLEMENTED and
// STATUS_INVALID_DEVICE_REQUEST give 1. STATUS_PENDING and STATUS_TIMEOUT are success values under
// NT_SUCCESS, so they need their own cases; otherwise the default would turn them into 0.
uint32_t StatusToWin32(NTSTATUS status) {
    switch (status) {
        case STATUS_SUCCESS: return 0;
        case STATUS_PENDING: return 997;                       // ERROR_IO_PENDING
        case STATUS_TIMEOUT: return 1460;                      // ERROR_TIMEOUT
        case STATUS_UNSUCCESSFUL: return 31;                   // ERROR_GEN_FAILURE
        case STATUS_NOT_IMPLEMENTED: return 1;                 // ERROR_INVALID_FUNCTION
        case STATUS_ACCESS_VIOLATION: return 998;              // ERROR_NOACCESS
        case STATUS_INVALID_PARAMETER: return 87;              // ERROR_INVALID_PARAMETER
        case STATUS_INVALID_DEVICE_REQUEST: return 1;          // ERROR_INVALID_FUNCTION
        case STATUS_NO_MEMORY: return 8;                       // ERROR_NOT_ENOUGH_MEMORY
        case STATUS_BUFFER_TOO_SMALL: return 122;              // ERROR_INSUFFICIENT_BUFFER
        case STATUS_INSUFFICIENT_RESOURCES: return 1450;       // ERROR_NO_SYSTEM_RESOURCES
        case STATUS_DEVICE_NOT_CONNECTED: return 1167;         // ERROR_DEVICE_NOT_CONNECTED
        case STATUS_NOT_SUPPORTED: return 50;                  // ERROR_NOT_SUPPORTED
        case STATUS_CANCELLED: return 995;                     // ERROR_OPERATION_ABORTED
        case STATUS_DEVICE_CONFIGURATION_ERROR: return 1610;   // ERROR_BAD_CONFIGURATION
        case STATUS_INVALID_DEVICE_STATE: return 5023;         // ERROR_INVALID_STATE
        // Every other status collapses by severity: any success or informational value gives 0,
        // and any failure gives 317.
        default: return NT_SUCCESS(status) ? 0 : 317;          // ERROR_MR_MID_NOT_FOUND
    }
}

}  // namespace kx

// Thread last error and raised errors.
//
// The library raises a failed check as a C++ exception carrying a Win32 code;
// every export's frame catches it. The thread's last error is kept per thread
// as Windows keeps it; applications read it with TrovanGetLastError().
#pragma once

#include <cstdint>

namespace plat {

// Win32 codes the system uses.
enum : uint32_t {
    kErrorSuccess = 0,
    kErrorInvalidFunction = 1,
    kErrorPathNotFound = 3,
    kErrorInvalidHandle = 6,
    kErrorNotEnoughMemory = 8,
    kErrorRequestNotAccepted = 71,  // ERROR_REQ_NOT_ACCEP: the host takes no more connections
    kErrorInvalidParameter = 87,
    kErrorOpenFailed = 110,
    kErrorInsufficientBuffer = 122,
    kErrorAlreadyExists = 183,
    kErrorPipeBusy = 231,
    kErrorOperationAborted = 995,
    kErrorIoIncomplete = 996,
    kErrorIoPending = 997,
    kErrorNoAccess = 998,
    kErrorNotFound = 1168,
    kErrorDeviceNotConnected = 1167,
    kErrorCancelled = 1223,
    kErrorNoSystemResources = 1450,
    kErrorTimeout = 1460,
    kErrorDeviceNotAvailable = 4319,
};

uint32_t GetLastError();
void SetLastError(uint32_t code);

// A raised, non-continuable error whose exception code is `code`.
struct RaisedError {
    uint32_t code;
};

[[noreturn]] void RaiseError(uint32_t code);

}  // namespace plat

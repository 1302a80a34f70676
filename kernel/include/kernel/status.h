// Status codes of the kernel layer and the Win32 codes the host reports for them.
#pragma once

#include <cstdint>

namespace kx {

using NTSTATUS = int32_t;

// Success and informational values.
constexpr NTSTATUS STATUS_SUCCESS = 0x00000000;
constexpr NTSTATUS STATUS_TIMEOUT = 0x00000102;  // a wait ended by its time-out
constexpr NTSTATUS STATUS_PENDING = 0x00000103;

// Errors.
constexpr NTSTATUS STATUS_UNSUCCESSFUL = static_cast<NTSTATUS>(0xC0000001);
constexpr NTSTATUS STATUS_NOT_IMPLEMENTED = static_cast<NTSTATUS>(0xC0000002);
constexpr NTSTATUS STATUS_ACCESS_VIOLATION = static_cast<NTSTATUS>(0xC0000005);
constexpr NTSTATUS STATUS_INVALID_PARAMETER = static_cast<NTSTATUS>(0xC000000D);
constexpr NTSTATUS STATUS_INVALID_DEVICE_REQUEST = static_cast<NTSTATUS>(0xC0000010);
constexpr NTSTATUS STATUS_NO_MEMORY = static_cast<NTSTATUS>(0xC0000017);
constexpr NTSTATUS STATUS_BUFFER_TOO_SMALL = static_cast<NTSTATUS>(0xC0000023);
constexpr NTSTATUS STATUS_INSUFFICIENT_RESOURCES = static_cast<NTSTATUS>(0xC000009A);
constexpr NTSTATUS STATUS_DEVICE_NOT_CONNECTED = static_cast<NTSTATUS>(0xC000009D);
constexpr NTSTATUS STATUS_NOT_SUPPORTED = static_cast<NTSTATUS>(0xC00000BB);
constexpr NTSTATUS STATUS_CANCELLED = static_cast<NTSTATUS>(0xC0000120);
constexpr NTSTATUS STATUS_DEVICE_CONFIGURATION_ERROR = static_cast<NTSTATUS>(0xC0000182);
constexpr NTSTATUS STATUS_INVALID_DEVICE_STATE = static_cast<NTSTATUS>(0xC0000184);

// True for success and informational values (the two top bits are not 11).
constexpr bool NT_SUCCESS(NTSTATUS status) { return status >= 0; }

// The Win32 error code a caller of DeviceIoControl sees for a dispatch result:
//   STATUS_SUCCESS 0, STATUS_PENDING 997 (ERROR_IO_PENDING), STATUS_TIMEOUT 1460,
//   STATUS_UNSUCCESSFUL 31, STATUS_NOT_IMPLEMENTED 1, STATUS_ACCESS_VIOLATION 998,
//   STATUS_INVALID_PARAMETER 87, STATUS_INVALID_DEVICE_REQUEST 1, STATUS_NO_MEMORY 8,
//   STATUS_BUFFER_TOO_SMALL 122, STATUS_INSUFFICIENT_RESOURCES 1450,
//   STATUS_DEVICE_NOT_CONNECTED 1167, STATUS_NOT_SUPPORTED 50, STATUS_CANCELLED 995,
//   STATUS_DEVICE_CONFIGURATION_ERROR 1610, STATUS_INVALID_DEVICE_STATE 5023;
// any other success value 0, any other error 317 (ERROR_MR_MID_NOT_FOUND, as the
// system reports a status it has no mapping for).
uint32_t StatusToWin32(NTSTATUS status);

}  // namespace kx

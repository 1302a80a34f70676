// Power, the Plug and Play requests the device does not handle itself, and
// system control: passed down to the lower device.
#include "device.h"
#include "trace.h"

namespace vexa {

NTSTATUS VexaKORDDevice::SystemControl(kx::Request& request) { return PassDown(request); }

NTSTATUS VexaKORDDevice::DefaultPnp(kx::Request& request) { return PassDown(request); }

NTSTATUS VexaKORDDevice::DefaultPower(kx::Request& request) {
    _EnableBoardInterrupt(false);
    StartNextPowerRequest(request);
    return PassDown(request);
}

NTSTATUS VexaKORDDevice::OnDevicePowerUp(kx::Request& request) {
    (void)request;
    VxTrace(kTraceLevel, "VexaKORDDevice::OnDevicePowerUp");
    return kx::STATUS_SUCCESS;
}

NTSTATUS VexaKORDDevice::OnDeviceSleep(kx::Request& request) {
    (void)request;
    VxTrace(kTraceLevel, "VexaKORDDevice::OnDeviceSleep");
    return kx::STATUS_SUCCESS;
}

}  // namespace vexa

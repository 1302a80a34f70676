// Power, the Plug and Play requests the device does not handle itself, and
// system control: passed down to the lower device (a stop or removal that is asked
// for first closes the mailbox lock to the requests).
#include "device.h"
#include "trace.h"

namespace vexa {

NTSTATUS VexaKORDDevice::SystemControl(kx::Request& request) { return PassDown(request); }

// A stop or removal on its way turns away every request that waits for the mailbox,
// and every later one; a cancelled one lets a started device serve again.
NTSTATUS VexaKORDDevice::DefaultPnp(kx::Request& request) {
    switch (request.Minor()) {
        case kx::PNP_QUERY_STOP_DEVICE:
        case kx::PNP_QUERY_REMOVE_DEVICE:
        case kx::PNP_SURPRISE_REMOVAL:
            m_MailboxLock.Close();
            break;
        case kx::PNP_CANCEL_STOP_DEVICE:
        case kx::PNP_CANCEL_REMOVE_DEVICE:
            if (IsStarted()) m_MailboxLock.Open();
            break;
        default:
            break;
    }
    return PassDown(request);
}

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

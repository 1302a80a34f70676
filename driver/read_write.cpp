// Read and write requests, and the start routines of the three request queues.
#include <cstring>

#include "device.h"
#include "trace.h"

namespace vexa {

NTSTATUS VexaKORDDevice::Read(kx::Request& request) {
    if (request.OutputLength() == 0) return request.Complete(kx::STATUS_SUCCESS, 0);
    return m_ReadQueue.QueueRequest(request);
}

NTSTATUS VexaKORDDevice::Write(kx::Request& request) {
    if (request.InputLength() == 0) return request.Complete(kx::STATUS_SUCCESS, 0);
    return m_WriteQueue.QueueRequest(request);
}

void VexaKORDDevice::SerialRead(kx::Request& request) {
    (void)request;
    m_ReadQueue.CompleteCurrent(kx::STATUS_SUCCESS, 0);
}

void VexaKORDDevice::SerialWrite(kx::Request& request) {
    (void)request;
    m_WriteQueue.CompleteCurrent(kx::STATUS_SUCCESS, 0);
}

// The current request of the DSP-reply queue stays current: the status engine
// completes it when the DSP's delayed reply arrives.
void VexaKORDDevice::Serial_IOCTL_VEXAKORD_Handler(kx::Request& request) {
    uint32_t word = 0;
    if (request.InputLength() >= sizeof word && request.SystemBuffer() != nullptr)
        std::memcpy(&word, request.SystemBuffer(), sizeof word);
    VxTrace(kTraceLevel, "VexaKORDDevice::Serial_IOCTL_VEXAKORD_Handler pParam[0] = [0x%x]\n", word);
}

}  // namespace vexa

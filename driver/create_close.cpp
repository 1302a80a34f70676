// Opening and closing handles.
#include "device.h"
#include "trace.h"

namespace vexa {

NTSTATUS VexaKORDDevice::Create(kx::Request& request) {
    VxTrace(kTraceLevel, "VexaKORDDevice::Createm_Unit[%d] m_BoardId[0x%x]", m_Unit, m_BoardId);
    if (request.File() != nullptr) _RtsOnHandleOpened(request.File()->Process());
    return request.Complete(kx::STATUS_SUCCESS, 0);
}

NTSTATUS VexaKORDDevice::Close(kx::Request& request) { return request.Complete(kx::STATUS_SUCCESS, 0); }

// A handle is being closed: its requests on every queue are cancelled, those of other
// handles stay.
NTSTATUS VexaKORDDevice::CleanUp(kx::Request& request) {
    const kx::FileObject* file = request.File();
    m_ReadQueue.CancelFileRequests(file);
    m_WriteQueue.CancelFileRequests(file);
    CancelPendingReplies(file);
    if (file != nullptr) _ReleaseRawRegions(file);
    if (file != nullptr) _RtsUnmapProcess(file->Process());
    return request.Complete(kx::STATUS_SUCCESS, 0);
}

}  // namespace vexa

// The function-id dispatcher: runs the handler of every id the router does not
// answer itself, for requests and for listed replays, with the trace lines around it.
#include "device.h"
#include "trace.h"

namespace vexa {
namespace {

void TraceAround(const IdEntry& entry, bool before) {
    const char* mark = before ? "++" : "--";
    switch (entry.trace) {
        case IdTrace::kFdpramRead:
            VxTrace(kTraceLevel, "DF_FDPRAM_READ%s\n", mark);
            break;
        case IdTrace::kNoBlank:
            VxTrace(kTraceLevel, "%s %s. \n", entry.traceName, mark);
            break;
        case IdTrace::kNone:
            break;
        default:
            VxTrace(kTraceLevel, " %s %s. \n", entry.traceName, mark);
            break;
    }
}

}  // namespace

NTSTATUS VexaKORDDevice::RunDispatcher(DfCall& call) {
    const IdEntry* entry = FindId(call.U32(0));
    if (entry == nullptr || entry->path == IdPath::kDirect || entry->handler == nullptr) {
        VxTrace(kTraceLevel, "runapi return status : %x\n", static_cast<unsigned>(kx::STATUS_INVALID_DEVICE_REQUEST));
        return kx::STATUS_INVALID_DEVICE_REQUEST;
    }
    TraceAround(*entry, true);
    const NTSTATUS status = entry->handler(*this, call);
    TraceAround(*entry, false);
    VxTrace(kTraceLevel, "runapi return status : %x\n", static_cast<unsigned>(status));
    return status;
}

}  // namespace vexa

// The request router: every device I/O control request of a board comes through
// here. Caller memory is validated and captured first, at the caller's level; then
// the request runs under the board's mailbox lock and its handler state (a direct
// id's handler, a listed item's enqueue, or the dispatcher; a post lets go of the
// handler state while it waits for the DSP); then the locks are released, the captured
// results go back to the caller and the request completes, or stays pending for a
// delayed DSP reply. A device that begins to stop closes the mailbox lock to the
// requests: those waiting for it are turned away at once, as are later ones.
#include <algorithm>
#include <cstring>

#include "caller_memory.h"
#include "device.h"
#include "trace.h"

namespace vexa {
namespace {

constexpr const char* kFn = "VexaKORDDevice::DeviceControl";

// The listed gate admits the queueable ids (their rows say so).
bool InListedGate(uint32_t id) {
    const IdEntry* entry = FindId(id);
    return entry != nullptr && entry->path == IdPath::kListed;
}

// The records of the two test control codes carry no request word: slot 0 is their
// first argument. Their handlers are those of the ids named here.
constexpr RequestShape kHelicalOnceShape = {4, 0, 0, 0, {}};  // map, three values, an argument
constexpr RequestShape kLmxStartShape = {2, 0, 0, 0, {}};     // list, a value, an axis mask

const char* DirectTraceTail(IdTrace trace, bool entry) {
    switch (trace) {
        case IdTrace::kDirectDotted:
        case IdTrace::kDirectRts:
            return entry ? " ++. (Direct processing.)\n" : " --. (Direct processing.)\n";
        default:
            return entry ? " ++. (Direct processing)\n" : " --. (Direct processing)\n";
    }
}

void WriteWord0(kx::Request& request, int32_t value) {
    if (request.SystemBuffer() != nullptr && request.SystemBufferLength() >= sizeof value)
        std::memcpy(request.SystemBuffer(), &value, sizeof value);
}

}  // namespace

NTSTATUS VexaKORDDevice::RunDirect(const IdEntry& entry, DfCall& call) {
    const char* blank = entry.trace == IdTrace::kDirectRts ? "" : " ";
    VxTrace(kTraceLevel, "%s%s%s", blank, entry.name, DirectTraceTail(entry.trace, true));
    const NTSTATUS status = entry.handler(*this, call);
    VxTrace(kTraceLevel, "%s%s%s", blank, entry.name, DirectTraceTail(entry.trace, false));
    return status;
}

// A listed word: its id is queued on list LmIdx when the gate admits it; any other
// listed word is refused (the library never sends one).
NTSTATUS VexaKORDDevice::RunListedWord(DfCall& call, uint32_t word, uint32_t inputSize, uint32_t outputSize) {
    const uint32_t lmIdx = (word & DF_LM_IDX_MASK) >> DF_LM_IDX_SHIFT;
    const uint32_t id = word & DF_COMMAND_ID_MASK;
    call.pParam[0] = word & ~(DF_LM_IDX_MASK | DF_LM_FLAG);
    VxTrace(kTraceLevel,
            "[%8s] LM Command ID = [%08d], LM Idx = [%02d], inputSize = [%02d], outputSize = [%02d] ++\n", kFn,
            static_cast<int>(id), static_cast<int>(lmIdx), static_cast<int>(inputSize), static_cast<int>(outputSize));
    if (call.request != nullptr) call.request->IoStatus.Information = 0;
    if (call.pParam[0] == id && InListedGate(id)) {
        VxTrace(kTraceLevel, "[%8s] Insert LM Command [0x%x] to LmQueue[%02d]\n", kFn, id, static_cast<int>(lmIdx));
        return _EnqueueListedCommand(call.pParam, lmIdx, inputSize, outputSize);
    }
    VxTrace(kTraceLevel, "\n[%8s] Invalid Listed Command --", kFn);
    WriteWord0(*call.request, DF_ERR_PARAM_RANGE);
    return kx::STATUS_INVALID_PARAMETER;
}

NTSTATUS VexaKORDDevice::RunTestCode(uint32_t functionId, DfCall& call) {
    const IdEntry* entry = FindId(functionId);
    if (entry == nullptr || entry->handler == nullptr) return kx::STATUS_INVALID_DEVICE_REQUEST;
    return entry->handler(*this, call);
}

NTSTATUS VexaKORDDevice::DeviceControl(kx::Request& request) {
    Count(kCntIoctlEntry);
    const uint32_t code = request.ControlCode();
    const uint32_t inputSize = request.InputLength();
    const uint32_t outputSize = request.OutputLength();
    auto finish = [this](NTSTATUS status) {
        Count(kCntIoctlExit);
        return status;
    };

    // Which shape the record must have, and what will run it.
    enum class Route { Direct, Listed, Dispatch, TestCode, Refuse, Unknown } route = Route::Unknown;
    const IdEntry* entry = nullptr;
    const RequestShape* shape = nullptr;
    uint32_t word = 0;
    uint32_t testId = 0;
    CapturedRecord record;
    record.Load(request.SystemBuffer(), inputSize);

    if (code == IOCTL_VEXAKORD_REQUEST) {
        if (inputSize < sizeof word) {
            route = Route::Refuse;
        } else {
            word = static_cast<uint32_t>(record.Slots()[0]);
            if (word & DF_LM_FLAG) {
                route = Route::Listed;
                if (InListedGate(word & ~(DF_LM_IDX_MASK | DF_LM_FLAG))) shape = &ListedItemShape();
            } else {
                entry = FindId(word);
                route = (entry != nullptr && entry->path == IdPath::kDirect) ? Route::Direct : Route::Dispatch;
                if (entry != nullptr && entry->handler != nullptr) shape = &entry->shape;
            }
        }
    } else if (code == IOCTL_TEST_HELICALONCE || code == IOCTL_TEST_LMXSTART) {
        route = Route::TestCode;
        testId = code == IOCTL_TEST_HELICALONCE ? DF_IX_HELONCE : DF_LM_START;
        shape = code == IOCTL_TEST_HELICALONCE ? &kHelicalOnceShape : &kLmxStartShape;
    }

    if (route == Route::Unknown) return finish(request.Complete(kx::STATUS_INVALID_DEVICE_REQUEST, 0));

    DfCall call;
    call.request = &request;
    call.pParam = record.Slots();
    call.slots = record.SlotCount();
    call.out = static_cast<uint8_t*>(request.SystemBuffer());
    call.outLength = std::min<uint32_t>(outputSize, DF_REPLY_MAX_BYTES);
    request.IoStatus.Information = 0;

    // Board-dependent ranges are checked and caller memory validated and captured
    // here, outside the lock; a refusal or a fault ends the request before it runs.
    if (shape != nullptr && entry != nullptr && entry->precheck != nullptr) {
        if (record.InputLength() < (uint64_t(entry->shape.slots) + 1) * DF_SLOT_SIZE) {
            route = Route::Refuse;
        } else if (entry->precheck(*this, call) == kx::STATUS_INVALID_PARAMETER) {
            request.Complete(kx::STATUS_SUCCESS, sizeof(int32_t));
            return finish(kx::STATUS_INVALID_PARAMETER);
        }
    }
    if (shape != nullptr && route != Route::Refuse) {
        const NTSTATUS captured = record.Capture(*shape);
        if (captured == kx::STATUS_INVALID_PARAMETER) route = Route::Refuse;
        else if (!kx::NT_SUCCESS(captured)) return finish(request.Complete(captured, 0));
    }
    if (route == Route::Refuse) {
        WriteWord0(request, DF_ERR_PARAM_RANGE);
        request.Complete(kx::STATUS_SUCCESS, sizeof(int32_t));
        return finish(kx::STATUS_INVALID_PARAMETER);
    }

    NTSTATUS status;
    if (route == Route::Direct && entry->id == DF_AV_GET_RTS_MEMPTR) {
        // The view is made at the caller's level in the caller's process, outside the lock.
        status = RunDirect(*entry, call);
    } else {
        // A stopping device answers as a removed one: the request never reaches the
        // mailbox.
        kx::KIRQL oldIrql;
        if (!m_MailboxLock.AcquireUnlessClosed(oldIrql))
            return finish(request.Complete(kx::STATUS_DEVICE_NOT_CONNECTED, 0));
        {
            kx::SpinLockGuard<kx::SpinLock> state(m_StateLock);
            switch (route) {
                case Route::Direct:
                    status =
                        entry->handler != nullptr ? RunDirect(*entry, call) : kx::STATUS_INVALID_DEVICE_REQUEST;
                    break;
                case Route::Listed:
                    status = RunListedWord(call, word, inputSize, outputSize);
                    break;
                case Route::TestCode:
                    VxTrace(kTraceLevel,
                            code == IOCTL_TEST_HELICALONCE ? "IOCTL_TEST_HELICALONCE\n" : "IOCTL_TEST_LMXSTART\n");
                    status = RunTestCode(testId, call);
                    break;
                default:
                    status = RunDispatcher(call);
                    break;
            }
        }
        m_MailboxLock.Release(oldIrql);
    }

    if (status == kx::STATUS_PENDING) {
        Count(kCntIoctlPending);  // the request is on the DSP-reply queue and no longer ours
        return finish(status);
    }
    // A view that could not be made leaves the caller's variable alone: the map
    // fails when the caller's connection ended meanwhile, and then nothing may be
    // written into a process whose call may have returned.
    const bool mapFailed =
        route == Route::Direct && entry->id == DF_AV_GET_RTS_MEMPTR && !kx::NT_SUCCESS(status);
    const NTSTATUS copied = mapFailed ? kx::STATUS_SUCCESS : record.CopyOut();
    if (!kx::NT_SUCCESS(copied)) {
        request.Complete(copied, 0);
        return finish(copied);
    }
    if (status == kx::STATUS_INVALID_PARAMETER) {
        request.Complete(kx::STATUS_SUCCESS, sizeof(int32_t));
    } else {
        request.Complete(status, kx::NT_SUCCESS(status) ? request.IoStatus.Information : 0);
    }
    return finish(status);
}

}  // namespace vexa

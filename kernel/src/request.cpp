// Requests: buffers, cancellation and the one completion.
#include "kernel/request.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "kernel/bugcheck.h"
#include "kernel/irql.h"
#include "kernel/pi_mutex.h"

namespace kx {

// A request is created with only its major and minor function; buffers, lengths and the cancel
// routine are filled in afterwards by the Set calls below.
Request::Request(MajorFunction major, uint8_t minor) : major_(major), minor_(minor) {}

Request::~Request() = default;

void Request::SetDeviceControl(uint32_t controlCode, const void* input, uint32_t inputLength,
                               uint32_t outputLength) {
    controlCode_ = controlCode;
    inputLength_ = inputLength;
    outputLength_ = outputLength;
    // Input and output share one zeroed buffer as long as the larger of the two lengths: input 16
    // and output 64 give 64 bytes, whose first 16 are the input.
    buffer_.assign(std::max(inputLength, outputLength), 0);
    // A null input with a nonzero length leaves those bytes zero rather than failing.
    if (inputLength > 0 && input != nullptr) std::memcpy(buffer_.data(), input, inputLength);
}

void Request::SetRead(uint32_t length) {
    inputLength_ = 0;
    outputLength_ = length;
    // A read has no input, so the whole zeroed buffer is output space.
    buffer_.assign(length, 0);
}

void Request::SetWrite(const void* data, uint32_t length) {
    inputLength_ = length;
    outputLength_ = 0;
    buffer_.assign(length, 0);
    if (length > 0 && data != nullptr) std::memcpy(buffer_.data(), data, length);
}

// The swap is made under cancelMutex_, the same lock Cancel takes. A null result therefore means
// either no routine was set or Cancel has already claimed it.
CancelRoutine Request::SetCancelRoutine(CancelRoutine routine, void* context) {
    std::lock_guard<PiMutex> hold(cancelMutex_);
    CancelRoutine previous = cancelRoutine_;
    cancelRoutine_ = routine;
    cancelContext_ = context;
    return previous;
}

bool Request::Cancel() {
    CancelRoutine routine;
    void* context;
    {
        // The routine is read and cleared under the lock, so each routine that is set runs at most
        // once even when Cancel races with SetCancelRoutine or another Cancel.
        std::lock_guard<PiMutex> hold(cancelMutex_);
        cancelled_.store(true);
        routine = cancelRoutine_;
        context = cancelContext_;
        cancelRoutine_ = nullptr;
    }
    if (routine == nullptr) return false;
    // The call is made after the lock is released, so the routine may itself call SetCancelRoutine
    // or Complete, which take cancelMutex_.
    routine(*this, context);
    return true;
}

NTSTATUS Request::Complete(NTSTATUS status, uintptr_t information) {
    if (CurrentIrql() > DISPATCH_LEVEL) {
        BugCheck(BugCheckCode::IrqlNotLessOrEqual, "request completed at IRQL " + std::to_string(CurrentIrql()));
    }
    // The exchange lets only the first caller through. Any later completion is reported, and if
    // BugCheck returns, it has no further effect.
    if (completed_.exchange(true)) {
        BugCheck(BugCheckCode::MultipleCompletion, "request completed a second time");
        return status;
    }
    IoStatus.Status = status;
    IoStatus.Information = information;
    // This clears the cancel routine, so a Cancel arriving after completion finds nothing to run
    // and returns false.
    SetCancelRoutine(nullptr);
    // The sink is moved into a local first because the sink may destroy this request, and sink_
    // with it.
    CompletionSink sink = std::move(sink_);
    if (sink) sink(*this);  // the last use of the request: the sink may destroy it
    return status;
}

}  // namespace kx

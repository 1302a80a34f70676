// Requests: what the I/O manager and the Plug and Play manager (the host) send to a
// device. One request object per operation; the host creates it, dispatches it to the
// device (the dispatch routine's return value is one result) and learns about its
// completion through the completion sink (the completion's status and Information
// are the other). A request is completed exactly once, on any thread, at
// DISPATCH_LEVEL or below; a second completion is a detected bug.
//
// Buffered model: one system buffer of max(input, output) bytes which holds the input
// when the request is dispatched; the driver writes its output into the same buffer.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "kernel/pi_mutex.h"
#include "kernel/process.h"
#include "kernel/status.h"

namespace kx {

class ResourceList;

enum class MajorFunction : uint8_t {
    Create,
    Close,
    Cleanup,
    Read,
    Write,
    DeviceControl,
    InternalDeviceControl,
    Power,
    Pnp,
    SystemControl,
};

// Plug and Play minor functions.
enum PnpMinor : uint8_t {
    PNP_START_DEVICE = 0x00,
    PNP_QUERY_REMOVE_DEVICE = 0x01,
    PNP_REMOVE_DEVICE = 0x02,
    PNP_CANCEL_REMOVE_DEVICE = 0x03,
    PNP_STOP_DEVICE = 0x04,
    PNP_QUERY_STOP_DEVICE = 0x05,
    PNP_CANCEL_STOP_DEVICE = 0x06,
    PNP_SURPRISE_REMOVAL = 0x17,
};

// Power minor functions and device power states.
enum PowerMinor : uint8_t {
    POWER_WAIT_WAKE = 0x00,
    POWER_SET_POWER = 0x02,
    POWER_QUERY_POWER = 0x03,
};
enum class DevicePowerState : uint8_t { D0 = 1, D1, D2, D3 };

// One opened handle of a device. The host creates one per open and passes it with
// every request of that handle (Create, ..., Cleanup, Close).
class FileObject {
public:
    explicit FileObject(ProcessContext* process = nullptr) : process_(process) {}
    FileObject(const FileObject&) = delete;
    FileObject& operator=(const FileObject&) = delete;

    // The process that opened the handle.
    ProcessContext* Process() const { return process_; }
    // Free for the driver's per-handle use.
    void* context = nullptr;

private:
    ProcessContext* process_;
};

struct IoStatusBlock {
    NTSTATUS Status = STATUS_SUCCESS;
    uintptr_t Information = 0;
};

class Request;
using CancelRoutine = void (*)(Request& request, void* context);
using CompletionSink = std::function<void(Request& request)>;

class Request {
public:
    Request(MajorFunction major, uint8_t minor = 0);
    ~Request();
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;

    MajorFunction Major() const { return major_; }
    uint8_t Minor() const { return minor_; }

    // --- set up by the host before dispatch ---------------------------------------
    void SetFileObject(FileObject* file) { file_ = file; }
    // Device control: the control code, the input (copied into the system buffer)
    // and the output length; the buffer is max(input, output) bytes.
    void SetDeviceControl(uint32_t controlCode, const void* input, uint32_t inputLength,
                          uint32_t outputLength);
    // Read: the length to read (OutputLength; the buffer is that long, zeroed).
    void SetRead(uint32_t length);
    // Write: the data (InputLength; the buffer holds it).
    void SetWrite(const void* data, uint32_t length);
    // The requestor's process context.
    void SetRequestor(ProcessContext* process) { requestor_ = process; }
    // Plug and Play start: the raw and translated resource lists (kept by the host
    // for the duration of the dispatch).
    void SetResources(const ResourceList* raw, const ResourceList* translated) {
        raw_ = raw;
        translated_ = translated;
    }
    // Power: the device power state of a set-power or query-power request.
    void SetPowerState(DevicePowerState state) { powerState_ = state; }
    // Called once when the request is completed, on the completing thread, as the
    // last thing Complete does with the request: the sink may destroy it.
    void SetCompletionSink(CompletionSink sink) { sink_ = std::move(sink); }

    // --- read by the driver -------------------------------------------------------
    FileObject* File() const { return file_; }
    uint32_t ControlCode() const { return controlCode_; }
    uint32_t InputLength() const { return inputLength_; }
    uint32_t OutputLength() const { return outputLength_; }
    // The system buffer (nullptr when it has no bytes).
    void* SystemBuffer() { return buffer_.empty() ? nullptr : buffer_.data(); }
    size_t SystemBufferLength() const { return buffer_.size(); }
    ProcessContext* Requestor() const { return requestor_; }
    const ResourceList* RawResources() const { return raw_; }
    const ResourceList* TranslatedResources() const { return translated_; }
    DevicePowerState PowerState() const { return powerState_; }

    // The status block the driver fills (Information before completing) and the
    // completion then holds.
    IoStatusBlock IoStatus;

    // --- pending, cancel, completion ----------------------------------------------
    // Marks the request pending (the dispatch routine will return STATUS_PENDING).
    void MarkPending() { pending_.store(true); }
    bool IsPending() const { return pending_.load(); }

    // Sets the routine Cancel calls (nullptr clears it) and returns the previous one:
    // a null result when clearing means that a canceller has taken the routine and
    // owns the request's completion.
    CancelRoutine SetCancelRoutine(CancelRoutine routine, void* context = nullptr);
    // Sets the cancel flag and, when a cancel routine is set, takes it and calls it
    // (once, on this thread). Returns true when a routine was called.
    bool Cancel();
    bool IsCancelled() const { return cancelled_.load(); }

    // Completes the request with `status` and `information` (stored in IoStatus) and
    // calls the completion sink. Returns `status`. A second completion is a detected
    // bug (MultipleCompletion; it is ignored). Above DISPATCH_LEVEL it is a detected bug.
    NTSTATUS Complete(NTSTATUS status, uintptr_t information = 0);
    // Completes with IoStatus as the driver filled it.
    NTSTATUS Complete() { return Complete(IoStatus.Status, IoStatus.Information); }
    bool IsCompleted() const { return completed_.load(); }

private:
    MajorFunction major_;
    uint8_t minor_;
    FileObject* file_ = nullptr;
    uint32_t controlCode_ = 0;
    uint32_t inputLength_ = 0;
    uint32_t outputLength_ = 0;
    std::vector<uint8_t> buffer_;
    ProcessContext* requestor_ = nullptr;
    const ResourceList* raw_ = nullptr;
    const ResourceList* translated_ = nullptr;
    DevicePowerState powerState_ = DevicePowerState::D0;
    CompletionSink sink_;

    PiMutex cancelMutex_;
    CancelRoutine cancelRoutine_ = nullptr;
    void* cancelContext_ = nullptr;
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> pending_{false};
    std::atomic<bool> completed_{false};
};

}  // namespace kx

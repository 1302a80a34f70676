#include "host/io_manager.h"

#include <algorithm>
#include <mutex>

#include "host/call_driver.h"
#include "host/client_process.h"
#include "kernel/process.h"
#include "kernel/request.h"

namespace host {

namespace wire = plat::wire;

namespace {

constexpr uint32_t kErrorIoPending = 997;
constexpr uint32_t kErrorAccessDenied = 5;

// What a connection's file object is made of.
struct OpenFile {
    OpenFile(pid_t pid, std::weak_ptr<Connection> connection)
        : process(pid, std::move(connection)), file(&process) {}
    ClientProcess process;
    kx::FileObject file;
};

OpenFile& FileOf(const std::shared_ptr<Connection>& connection) {
    return *static_cast<OpenFile*>(connection->context.get());
}

bool IsError(kx::NTSTATUS status) { return (static_cast<uint32_t>(status) >> 30) == 3; }

// One request in flight: answered when its dispatch has returned and, if that was
// pending, again when it completes. Whichever of the two comes last frees it.
struct InFlight {
    InFlight(std::shared_ptr<Connection> c, uint64_t t, kx::MajorFunction major, uint32_t out)
        : connection(std::move(c)), tag(t), outSize(out), request(major) {}

    std::shared_ptr<Connection> connection;
    uint64_t tag;
    uint32_t outSize;
    kx::Request request;
    std::mutex mutex;
    bool dispatchReturned = false;
    bool pendingAnnounced = false;
    bool completed = false;

    // Sends the completion with the output bytes it carries; mutex held.
    void SendCompletion(uint32_t dispatch) {
        kx::NTSTATUS status = request.IoStatus.Status;
        uint32_t bytes = 0;
        if (!IsError(status)) {
            uintptr_t information = request.IoStatus.Information;
            bytes = static_cast<uint32_t>(std::min<uintptr_t>(
                {information, outSize, request.SystemBufferLength()}));
        }
        connection->SendReply(tag, dispatch, kx::StatusToWin32(status),
                              static_cast<uint32_t>(request.IoStatus.Information),
                              request.SystemBuffer(), bytes);
    }
};

}  // namespace

uint32_t IoManager::Open(const std::shared_ptr<Connection>& connection) {
    auto file = std::make_shared<OpenFile>(connection->Pid(), connection);
    kx::Request create(kx::MajorFunction::Create);
    create.SetFileObject(&file->file);
    create.SetRequestor(&file->process);
    kx::ProcessContextScope scope(&file->process);
    kx::NTSTATUS status = CallDriverAndWait(device_, create);
    if (!kx::NT_SUCCESS(status)) return kx::StatusToWin32(status);
    connection->context = std::move(file);
    return 0;
}

void IoManager::Request(const std::shared_ptr<Connection>& connection, uint64_t tag,
                        wire::RequestKind kind, uint32_t code, const uint8_t* in,
                        uint32_t inSize, uint32_t outSize, pid_t sender, uint32_t thread) {
    // Whose variables the request names is not known: it never reaches the driver.
    if (sender <= 0) {
        connection->SendReply(tag, kErrorAccessDenied, kErrorAccessDenied, 0, nullptr, 0);
        return;
    }
    OpenFile& file = FileOf(connection);
    file.process.SetRequester(sender, static_cast<pid_t>(thread));
    kx::MajorFunction major = kind == wire::kRead    ? kx::MajorFunction::Read
                              : kind == wire::kWrite ? kx::MajorFunction::Write
                                                     : kx::MajorFunction::DeviceControl;
    auto* op = new InFlight(connection, tag, major, outSize);
    kx::Request& request = op->request;
    switch (kind) {
    case wire::kRead:
        request.SetRead(outSize);
        break;
    case wire::kWrite:
        request.SetWrite(in, inSize);
        op->outSize = 0;
        break;
    default:
        request.SetDeviceControl(code, in, inSize, outSize);
        break;
    }
    request.SetFileObject(&file.file);
    request.SetRequestor(&file.process);
    request.SetCompletionSink([op](kx::Request&) {
        bool last;
        {
            std::lock_guard<std::mutex> lock(op->mutex);
            op->completed = true;
            if (op->pendingAnnounced) op->SendCompletion(kErrorIoPending);
            last = op->dispatchReturned;
        }
        if (last) delete op;
    });

    kx::NTSTATUS status;
    {
        kx::ProcessContextScope scope(&file.process);
        status = device_.Dispatch(request);
    }

    bool last;
    {
        std::lock_guard<std::mutex> lock(op->mutex);
        op->dispatchReturned = true;
        if (status == kx::STATUS_PENDING) {
            connection->SendReply(tag, kErrorIoPending, 0, 0, nullptr, 0);
            op->pendingAnnounced = true;
            // Completed on another thread before the dispatch returned: answer it now.
            if (op->completed) op->SendCompletion(kErrorIoPending);
        } else if (op->completed) {
            op->SendCompletion(kx::StatusToWin32(status));
        } else {
            // The driver returned without completing or pending: report its result
            // and drop the completion should it come.
            uint32_t win32 = kx::StatusToWin32(status);
            connection->SendReply(tag, win32, win32, 0, nullptr, 0);
        }
        last = op->completed;
    }
    if (last) delete op;
}

void IoManager::Closed(const std::shared_ptr<Connection>& connection) {
    std::shared_ptr<void> context = connection->context;
    if (!context) return;
    OpenFile& file = FileOf(connection);
    // The handle that goes is the opener's.
    file.process.SetRequester(connection->Pid(), 0);
    kx::ProcessContextScope scope(&file.process);
    // Clean-up cancels the handle's pending requests; their completions still reach
    // the client, which reads until the host ends the stream.
    kx::Request cleanup(kx::MajorFunction::Cleanup);
    cleanup.SetFileObject(&file.file);
    cleanup.SetRequestor(&file.process);
    CallDriverAndWait(device_, cleanup);
    kx::Request close(kx::MajorFunction::Close);
    close.SetFileObject(&file.file);
    close.SetRequestor(&file.process);
    CallDriverAndWait(device_, close);
}

}  // namespace host

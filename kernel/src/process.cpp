// Caller memory: the current process context and the checked copies through it.
#include "kernel/process.h"

#include <cerrno>
#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>
#include <vector>

#include "kernel/bugcheck.h"
#include "kernel/irql.h"

namespace kx {
namespace {

// Each thread has its own current process and sets it through SetCurrentProcess.
thread_local ProcessContext* t_current = nullptr;

// The checks every caller-memory operation makes, then `access` through the current
// context: STATUS_SUCCESS or STATUS_ACCESS_VIOLATION.
template <class Access>
NTSTATUS WithCaller(const char* operation, UserAddress address, size_t length, Access access) {
    // The checks run in this order: IRQL, then context, then length. A zero length therefore
    // succeeds even at address 0, but only with a context present and below dispatch level.
    if (!CheckBelowDispatch(operation)) return STATUS_ACCESS_VIOLATION;
    if (t_current == nullptr) {
        BugCheck(BugCheckCode::NoProcessContext, std::string(operation) + " with no process context");
        return STATUS_ACCESS_VIOLATION;
    }
    if (length == 0) return STATUS_SUCCESS;
    // Rejects address 0 and ranges that wrap: address UINTPTR_MAX - 1 with length 4 sums below the
    // address.
    if (address == 0 || address + length < address) return STATUS_ACCESS_VIOLATION;
    return access(*t_current) ? STATUS_SUCCESS : STATUS_ACCESS_VIOLATION;
}

}  // namespace

bool TransferMemory(pid_t pid, UserAddress address, void* local, size_t length, bool write) {
    size_t done = 0;
    // process_vm_readv/writev may move fewer bytes than asked, so the loop resumes at `done`.
    // EINTR retries, while an error or zero progress fails; a zero length returns true with no
    // call.
    while (done < length) {
        iovec mine{static_cast<char*>(local) + done, length - done};
        iovec theirs{reinterpret_cast<void*>(address + done), length - done};
        ssize_t n = write ? process_vm_writev(pid, &mine, 1, &theirs, 1, 0)
                          : process_vm_readv(pid, &mine, 1, &theirs, 1, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool ProcessContext::Probe(UserAddress address, size_t length, bool write) {
    // A write probe reads the range into a temporary buffer and writes the same bytes back,
    // testing writability through the same calls a copy uses.
    std::vector<uint8_t> bytes(length);
    if (!Read(address, bytes.data(), length)) return false;
    return !write || Write(address, bytes.data(), length);
}

// The in-process context targets its own pid, so caller addresses are addresses of this process.
pid_t InProcessContext::Pid() const { return getpid(); }

bool InProcessContext::Read(UserAddress address, void* buffer, size_t length) {
    return TransferMemory(getpid(), address, buffer, length, false);
}

bool InProcessContext::Write(UserAddress address, const void* buffer, size_t length) {
    return TransferMemory(getpid(), address, const_cast<void*>(buffer), length, true);
}

UserAddress InProcessContext::Map(int memfd, size_t length) {
    void* view = mmap(nullptr, length, PROT_READ, MAP_SHARED, memfd, 0);
    // A failed mapping is reported as address 0, which WithCaller rejects as a caller address.
    return view == MAP_FAILED ? 0 : reinterpret_cast<UserAddress>(view);
}

bool InProcessContext::Unmap(UserAddress address, size_t length) {
    return munmap(reinterpret_cast<void*>(address), length) == 0;
}

ProcessContext* CurrentProcess() { return t_current; }

ProcessContext* SetCurrentProcess(ProcessContext* context) {
    // Returns the previous context so the caller can restore it when nested.
    ProcessContext* previous = t_current;
    t_current = context;
    return previous;
}

NTSTATUS ProbeForRead(UserAddress address, size_t length) {
    return WithCaller("ProbeForRead", address, length,
                      [&](ProcessContext& caller) { return caller.Probe(address, length, false); });
}

NTSTATUS ProbeForWrite(UserAddress address, size_t length) {
    return WithCaller("ProbeForWrite", address, length,
                      [&](ProcessContext& caller) { return caller.Probe(address, length, true); });
}

NTSTATUS CopyFromCaller(void* destination, UserAddress source, size_t length) {
    return WithCaller("CopyFromCaller", source, length,
                      [&](ProcessContext& caller) { return caller.Read(source, destination, length); });
}

NTSTATUS CopyToCaller(UserAddress destination, const void* source, size_t length) {
    return WithCaller("CopyToCaller", destination, length,
                      [&](ProcessContext& caller) { return caller.Write(destination, source, length); });
}

}  // namespace kx

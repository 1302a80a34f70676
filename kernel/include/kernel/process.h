// Caller memory. The process a request comes from is reached through a
// ProcessContext, which the host implements for its client processes. While the host
// dispatches a request it makes the requestor's context the calling thread's current
// context (ProcessContextScope); the request carries it too.
//
// The kernel functions below check the level (passive only: at DISPATCH_LEVEL or
// above they are detected bugs, IrqlNotLessOrEqual, and fail with
// STATUS_ACCESS_VIOLATION without touching anything) and go through the current
// context; with no current context they are detected bugs (NoProcessContext) and
// fail the same way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

#include "kernel/status.h"

namespace kx {

// An address in a process's address space (not necessarily this process's).
using UserAddress = uint64_t;

class ProcessContext {
public:
    virtual ~ProcessContext() = default;

    virtual pid_t Pid() const = 0;
    // Copies `length` bytes from the process at `address`; false, having copied an
    // unspecified part, when any byte of the range is not readable.
    virtual bool Read(UserAddress address, void* buffer, size_t length) = 0;
    // Copies `length` bytes into the process at `address`; false when any byte of the
    // range is not writable (bytes before the fault may have been written).
    virtual bool Write(UserAddress address, const void* buffer, size_t length) = 0;
    // Maps `length` bytes of `memfd` read-only into the process; the view's address,
    // or 0 on failure.
    virtual UserAddress Map(int memfd, size_t length) = 0;
    // Unmaps a view made by Map; false when there is none at that address.
    virtual bool Unmap(UserAddress address, size_t length) = 0;

    // Checks that the range is readable (write = false) or writable (write = true)
    // without changing the process's memory as it can be observed. The default reads
    // the range and, for a write check, writes the same bytes back.
    virtual bool Probe(UserAddress address, size_t length, bool write);
};

// Moves `length` bytes between `local` here and `address` in process (or thread)
// `pid` with process_vm_readv/writev, going on after partial counts: true when all
// moved, false on the first failure (errno: EFAULT for a byte that is not
// accessible, ESRCH when there is no such process).
bool TransferMemory(pid_t pid, UserAddress address, void* local, size_t length, bool write);

// This process as a caller: reads and writes go through process_vm_readv/writev on
// getpid(), which fail with EFAULT exactly where an address is bad; Map maps the
// memfd read-only here.
class InProcessContext : public ProcessContext {
public:
    pid_t Pid() const override;
    bool Read(UserAddress address, void* buffer, size_t length) override;
    bool Write(UserAddress address, const void* buffer, size_t length) override;
    UserAddress Map(int memfd, size_t length) override;
    bool Unmap(UserAddress address, size_t length) override;
};

// The calling thread's current process context (nullptr: none).
ProcessContext* CurrentProcess();
// Sets it; returns the previous one.
ProcessContext* SetCurrentProcess(ProcessContext* context);

// Makes `context` current for a scope and restores the previous one.
class ProcessContextScope {
public:
    explicit ProcessContextScope(ProcessContext* context) : previous_(SetCurrentProcess(context)) {}
    ~ProcessContextScope() { SetCurrentProcess(previous_); }
    ProcessContextScope(const ProcessContextScope&) = delete;
    ProcessContextScope& operator=(const ProcessContextScope&) = delete;

private:
    ProcessContext* previous_;
};

// Validation of caller ranges: STATUS_SUCCESS when the whole range is readable
// (writable), STATUS_ACCESS_VIOLATION otherwise, for a null address, or for a range
// that wraps. A length of 0 is valid whatever the address.
NTSTATUS ProbeForRead(UserAddress address, size_t length);
NTSTATUS ProbeForWrite(UserAddress address, size_t length);

// Copies between caller memory and driver memory: STATUS_SUCCESS, or
// STATUS_ACCESS_VIOLATION when the range (or a part of it) is not readable
// (writable), is null, or wraps. A length of 0 copies nothing and succeeds.
NTSTATUS CopyFromCaller(void* destination, UserAddress source, size_t length);
NTSTATUS CopyToCaller(UserAddress destination, const void* source, size_t length);

}  // namespace kx

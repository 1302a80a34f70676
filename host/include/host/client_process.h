// A client process as the driver sees it: its memory, reached with
// process_vm_readv/process_vm_writev on the process that sent the request being served
// (one of its threads), and views of driver blocks mapped into it through its
// connection.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "kernel/process.h"

namespace host {

class Connection;

class ClientProcess : public kx::ProcessContext {
public:
    ClientProcess(pid_t pid, std::weak_ptr<Connection> connection);

    // The process that opened the connection.
    pid_t Pid() const override { return pid_; }
    // The process that sent the next request (as the kernel reports it; 0: not
    // established) and the thread it says it comes from (0: none). Reads and writes
    // go to the sender's memory only, through the thread once it has proven to be one
    // of the sender's; memory is the same for every thread of a process, and the
    // kernel then locks that thread rather than the one main thread all connections
    // of the process share. With no sender nothing is read or written. A sender
    // other than the opener (a forked child on the socket it inherited) gets no view:
    // the connection's reader, to which a view request goes, may be another process.
    void SetRequester(pid_t sender, pid_t thread);
    bool Read(kx::UserAddress address, void* buffer, size_t length) override;
    bool Write(kx::UserAddress address, const void* buffer, size_t length) override;
    // Asks the client to map the memfd and waits for its answer.
    kx::UserAddress Map(int memfd, size_t length) override;
    // Tells the client to drop a view this context made. The client also drops every
    // view of a handle when it closes the handle.
    bool Unmap(kx::UserAddress address, size_t length) override;

private:
    // The id to address the sender by: the requesting thread once checked, else the
    // sender's pid.
    pid_t Target(pid_t sender);
    bool Move(kx::UserAddress address, void* local, size_t length, bool write);

    const pid_t pid_;
    std::atomic<pid_t> sender_;      // the requesting process
    std::atomic<pid_t> thread_{0};   // the requesting thread, not yet checked
    std::atomic<pid_t> checked_{0};  // a thread proven to be the sender's, for this request
    const std::weak_ptr<Connection> connection_;
    std::mutex mutex_;
    std::vector<std::pair<kx::UserAddress, size_t>> views_;
};

}  // namespace host

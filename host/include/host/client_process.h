// A client process as the driver sees it: its memory, reached with
// process_vm_readv/process_vm_writev on the connection's peer (one of its threads), and views
// of driver blocks mapped into it through its connection.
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

    pid_t Pid() const override { return pid_; }
    // The thread the next request says it comes from (0: none). Reads and writes go
    // through it once it has proven to be a thread of the peer process; memory is the
    // same for every thread of a process, and the kernel then locks that thread rather
    // than the one main thread all connections of the process share.
    void SetRequestingThread(pid_t thread);
    bool Read(kx::UserAddress address, void* buffer, size_t length) override;
    bool Write(kx::UserAddress address, const void* buffer, size_t length) override;
    // Asks the client to map the memfd and waits for its answer.
    kx::UserAddress Map(int memfd, size_t length) override;
    // Tells the client to drop a view this context made. The client also drops every
    // view of a handle when it closes the handle.
    bool Unmap(kx::UserAddress address, size_t length) override;

private:
    // The id to address the process by: the requesting thread once checked, else the pid.
    pid_t Target();
    bool Move(kx::UserAddress address, void* local, size_t length, bool write);

    const pid_t pid_;
    std::atomic<pid_t> thread_{0};   // the requesting thread, not yet checked
    std::atomic<pid_t> checked_{0};  // a thread proven to be the peer's, for this request
    const std::weak_ptr<Connection> connection_;
    std::mutex mutex_;
    std::vector<std::pair<kx::UserAddress, size_t>> views_;
};

}  // namespace host

// A client process as the driver sees it: its memory, reached with
// process_vm_readv/process_vm_writev on the pid of the connection's peer, and views
// of driver blocks mapped into it through its connection.
#pragma once

#include <sys/types.h>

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
    bool Read(kx::UserAddress address, void* buffer, size_t length) override;
    bool Write(kx::UserAddress address, const void* buffer, size_t length) override;
    // Asks the client to map the memfd and waits for its answer.
    kx::UserAddress Map(int memfd, size_t length) override;
    // Tells the client to drop a view this context made. The client also drops every
    // view of a handle when it closes the handle.
    bool Unmap(kx::UserAddress address, size_t length) override;

private:
    const pid_t pid_;
    const std::weak_ptr<Connection> connection_;
    std::mutex mutex_;
    std::vector<std::pair<kx::UserAddress, size_t>> views_;
};

}  // namespace host

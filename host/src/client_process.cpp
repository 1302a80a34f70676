#include "host/client_process.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "host/channel_server.h"

namespace host {

// Until the first request, the opener is the requester (the driver's Create runs
// in its context).
ClientProcess::ClientProcess(pid_t pid, std::weak_ptr<Connection> connection)
    : pid_(pid), sender_(pid), connection_(std::move(connection)) {}

void ClientProcess::SetRequester(pid_t sender, pid_t thread) {
    checked_.store(0, std::memory_order_relaxed);
    sender_.store(sender > 0 ? sender : 0, std::memory_order_relaxed);
    thread_.store(thread == sender ? 0 : thread, std::memory_order_relaxed);
}

pid_t ClientProcess::Target(pid_t sender) {
    const pid_t thread = thread_.load(std::memory_order_relaxed);
    if (thread <= 0) return sender;
    if (checked_.load(std::memory_order_relaxed) == thread) return thread;
    // Signal 0 to (sender, thread) succeeds only when the thread belongs to the
    // sender's thread group: a client cannot make us reach another process this way.
    if (::syscall(SYS_tgkill, sender, thread, 0) == 0) {
        checked_.store(thread, std::memory_order_relaxed);
        return thread;
    }
    thread_.store(0, std::memory_order_relaxed);
    return sender;
}

// A requesting thread that ended meanwhile hands over to the sender's pid, which
// reaches the same memory (the transfer is done again from its start: the same bytes).
bool ClientProcess::Move(kx::UserAddress address, void* local, size_t length, bool write) {
    const pid_t sender = sender_.load(std::memory_order_relaxed);
    if (sender <= 0) {
        errno = EPERM;
        return false;
    }
    const pid_t target = Target(sender);
    if (kx::TransferMemory(target, address, local, length, write)) return true;
    if (errno != ESRCH || target == sender) return false;
    thread_.store(0, std::memory_order_relaxed);
    return kx::TransferMemory(sender, address, local, length, write);
}

bool ClientProcess::Read(kx::UserAddress address, void* buffer, size_t length) {
    return Move(address, buffer, length, false);
}

bool ClientProcess::Write(kx::UserAddress address, const void* buffer, size_t length) {
    return Move(address, const_cast<void*>(buffer), length, true);
}

kx::UserAddress ClientProcess::Map(int memfd, size_t length) {
    if (sender_.load(std::memory_order_relaxed) != pid_) return 0;
    std::shared_ptr<Connection> connection = connection_.lock();
    if (!connection) return 0;
    int error = 0;
    kx::UserAddress address = connection->MapIntoClient(memfd, length, error);
    if (address != 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        views_.emplace_back(address, length);
    }
    return address;
}

bool ClientProcess::Unmap(kx::UserAddress address, size_t length) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = std::find(views_.begin(), views_.end(), std::make_pair(address, length));
        if (it == views_.end()) return false;
        views_.erase(it);
    }
    if (std::shared_ptr<Connection> connection = connection_.lock())
        connection->UnmapInClient(address, length);
    return true;
}

}  // namespace host

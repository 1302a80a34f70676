#include "host/client_process.h"

#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "host/channel_server.h"

namespace host {

ClientProcess::ClientProcess(pid_t pid, std::weak_ptr<Connection> connection)
    : pid_(pid), connection_(std::move(connection)) {}

void ClientProcess::SetRequestingThread(pid_t thread) {
    checked_.store(0, std::memory_order_relaxed);
    thread_.store(thread == pid_ ? 0 : thread, std::memory_order_relaxed);
}

pid_t ClientProcess::Target() {
    const pid_t thread = thread_.load(std::memory_order_relaxed);
    if (thread <= 0) return pid_;
    if (checked_.load(std::memory_order_relaxed) == thread) return thread;
    // Signal 0 to (peer, thread) succeeds only when the thread belongs to the peer's
    // thread group: a client cannot make us reach another process this way.
    if (::syscall(SYS_tgkill, pid_, thread, 0) == 0) {
        checked_.store(thread, std::memory_order_relaxed);
        return thread;
    }
    thread_.store(0, std::memory_order_relaxed);
    return pid_;
}

// Moves `length` bytes between here and the client; a partial transfer goes on from
// where it stopped, so a failure means a byte that is not accessible. A requesting
// thread that ended meanwhile hands over to the pid.
template <class Transfer>
bool ClientProcess::Move(kx::UserAddress address, void* local, size_t length, Transfer transfer) {
    char* here = static_cast<char*>(local);
    pid_t target = Target();
    while (length > 0) {
        iovec mine{here, length};
        iovec theirs{reinterpret_cast<void*>(static_cast<uintptr_t>(address)), length};
        ssize_t n = transfer(target, &mine, 1, &theirs, 1, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == ESRCH && target != pid_) {
            thread_.store(0, std::memory_order_relaxed);
            target = pid_;
            continue;
        }
        if (n <= 0) return false;
        here += n;
        address += static_cast<size_t>(n);
        length -= static_cast<size_t>(n);
    }
    return true;
}

bool ClientProcess::Read(kx::UserAddress address, void* buffer, size_t length) {
    return Move(address, buffer, length, ::process_vm_readv);
}

bool ClientProcess::Write(kx::UserAddress address, const void* buffer, size_t length) {
    return Move(address, const_cast<void*>(buffer), length, ::process_vm_writev);
}

kx::UserAddress ClientProcess::Map(int memfd, size_t length) {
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

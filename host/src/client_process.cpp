#include "host/client_process.h"

#include <sys/uio.h>

#include <algorithm>
#include <cerrno>

#include "host/channel_server.h"

namespace host {

namespace {

// Moves `length` bytes between here and the client; a partial transfer goes on
// from where it stopped, so a failure means a byte that is not accessible.
template <class Transfer>
bool Move(pid_t pid, kx::UserAddress address, void* local, size_t length, Transfer transfer) {
    char* here = static_cast<char*>(local);
    while (length > 0) {
        iovec mine{here, length};
        iovec theirs{reinterpret_cast<void*>(static_cast<uintptr_t>(address)), length};
        ssize_t n = transfer(pid, &mine, 1, &theirs, 1, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        here += n;
        address += static_cast<size_t>(n);
        length -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

ClientProcess::ClientProcess(pid_t pid, std::weak_ptr<Connection> connection)
    : pid_(pid), connection_(std::move(connection)) {}

bool ClientProcess::Read(kx::UserAddress address, void* buffer, size_t length) {
    return Move(pid_, address, buffer, length, ::process_vm_readv);
}

bool ClientProcess::Write(kx::UserAddress address, const void* buffer, size_t length) {
    return Move(pid_, address, const_cast<void*>(buffer), length, ::process_vm_writev);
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

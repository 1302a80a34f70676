// Descriptors kept above the standard three, known by the file they name, and
// system calls that a signal does not fail.
#include "platform/descriptors.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plat {

int AboveStandard(int fd) {
    if (fd < 0 || fd > STDERR_FILENO) return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    const int error = errno;
    ::close(fd);
    errno = error;
    return moved;
}

FileId FileId::Of(int fd) {
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) return {};
    return {st.st_dev, st.st_ino, true};
}

bool FileId::NamedBy(int fd) const {
    struct stat st {};
    return known && fd >= 0 && ::fstat(fd, &st) == 0 && st.st_dev == dev && st.st_ino == ino;
}

bool CloseIfNamed(int fd, const FileId& id) {
    if (!id.NamedBy(fd)) return false;
    ::close(fd);
    return true;
}

int ConnectUninterrupted(int fd, const sockaddr* addr, socklen_t len, const FileId* id) {
    const auto ours = [&] {
        if (id == nullptr || id->NamedBy(fd)) return true;
        errno = EBADF;
        return false;
    };
    for (;;) {
        if (!ours()) return -1;
        if (::connect(fd, addr, len) == 0) return 0;
        switch (errno) {
        case EINTR:
            continue;
        case EISCONN:  // an interrupted connect completed meanwhile
            return 0;
        case EALREADY:
        case EINPROGRESS: {
            // An interrupted connect goes on in the background: wait for its outcome.
            pollfd p{fd, POLLOUT, 0};
            int n;
            do {
                if (!ours()) return -1;
                n = ::poll(&p, 1, -1);
            } while (n < 0 && errno == EINTR);
            if (n < 0) return -1;
            int error = 0;
            socklen_t size = sizeof error;
            if (!ours() || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return -1;
            if (error == 0) return 0;
            errno = error;
            return -1;
        }
        default:
            return -1;
        }
    }
}

}  // namespace plat

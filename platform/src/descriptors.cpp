// Descriptors kept above the standard three, known by the file they name, and
// system calls that a signal does not fail.
#include "platform/descriptors.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>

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

FileId FileId::At(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return {};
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
    return ConnectWithin(fd, addr, len, -1, id);
}

bool SetSocketTimeout(int fd, int option, int ms) {
    timeval limit{};
    limit.tv_sec = ms / 1000;
    limit.tv_usec = (ms % 1000) * 1000;
    return ::setsockopt(fd, SOL_SOCKET, option, &limit, sizeof limit) == 0;
}

namespace {
// The send time-out, which bounds a blocking connect's wait for room in the
// listener's queue; 0 waits for ever.
bool SetSendTimeout(int fd, int ms) { return SetSocketTimeout(fd, SO_SNDTIMEO, ms); }
}  // namespace

int ConnectWithin(int fd, const sockaddr* addr, socklen_t len, int waitMs, const FileId* id) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(waitMs < 0 ? 0 : waitMs);
    // What is left of the wait, at least 1 ms; 0 once it is over. -1: no bound.
    const auto left = [&]() -> int {
        if (waitMs < 0) return -1;
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        return ms <= 0 ? 0 : static_cast<int>(std::min<int64_t>(ms, 1000 * 1000));
    };
    const auto ours = [&] {
        if (id == nullptr || id->NamedBy(fd)) return true;
        errno = EBADF;
        return false;
    };
    const auto timedOut = [&] {
        if (waitMs >= 0) SetSendTimeout(fd, 0);
        errno = ETIMEDOUT;
        return -1;
    };
    const auto connected = [&] {
        // The time-out was the connect's only: sends wait as they did.
        if (waitMs >= 0 && ours()) SetSendTimeout(fd, 0);
        return 0;
    };
    for (;;) {
        if (!ours()) return -1;
        const int wait = left();
        if (wait == 0) return timedOut();
        if (wait > 0 && !SetSendTimeout(fd, wait)) return -1;
        if (::connect(fd, addr, len) == 0) return connected();
        switch (errno) {
        case EINTR:
            continue;
        case EAGAIN:
            // A listener whose queue stayed full for the whole wait.
            if (waitMs < 0) return -1;
            return timedOut();
        case EISCONN:  // an interrupted connect completed meanwhile
            return connected();
        case EALREADY:
        case EINPROGRESS: {
            // An interrupted connect goes on in the background: wait for its outcome.
            pollfd p{fd, POLLOUT, 0};
            int n;
            do {
                if (!ours()) return -1;
                const int rest = left();
                if (rest == 0) return timedOut();
                n = ::poll(&p, 1, rest);
                if (n == 0) return timedOut();
            } while (n < 0 && errno == EINTR);
            if (n < 0) return -1;
            int error = 0;
            socklen_t size = sizeof error;
            if (!ours() || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return -1;
            if (error == 0) return connected();
            errno = error;
            return -1;
        }
        default:
            return -1;
        }
    }
}

bool UnlinkIfStill(const std::string& path, const FileId& id) {
    const FileId now = FileId::At(path);
    return id.known && now.known && now.dev == id.dev && now.ino == id.ino && ::unlink(path.c_str()) == 0;
}

bool FillStandardDescriptors() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        // The lowest free number, which is `fd`; a standard descriptor, so not closed
        // on exec.
        const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened != fd) {
            if (opened >= 0) ::close(opened);
            return false;
        }
    }
    return true;
}

}  // namespace plat

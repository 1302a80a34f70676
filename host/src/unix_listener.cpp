#include "host/unix_listener.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "kernel/thread_name.h"
#include "platform/descriptors.h"

namespace host {

namespace {

// Binds a Unix stream socket at `path`, mode 0600, listening; -1 with `error` set.
// `bound`: the socket file made at `path`.
int ListenUnix(const std::string& path, plat::FileId& bound, std::string& error) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) {
        error = path + ": path too long for a socket";
        return -1;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    // A socket of the user's left by an earlier host that did not stop cleanly is
    // replaced; anything else at that path is left alone and refused.
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            error = path + ": exists and is not a socket";
            return -1;
        }
        if (st.st_uid != ::geteuid()) {
            error = path + ": exists and is another user's socket (uid " + std::to_string(st.st_uid) + ")";
            return -1;
        }
        ::unlink(path.c_str());
    }
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Accepted connections inherit SO_PASSCRED and pass their senders' credentials
    // from their first byte on: the kernel names the sender of every frame, so a
    // forked child of a client that writes on the socket it inherited is served as
    // itself, never as its parent.
    const int on = 1;
    if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        error = path + ": " + std::strerror(errno);
        if (fd >= 0) ::close(fd);
        return -1;
    }
    bound = plat::FileId::At(path);
    if (::chmod(path.c_str(), 0600) != 0 || ::listen(fd, 64) != 0) {
        error = path + ": " + std::strerror(errno);
        plat::UnlinkIfStill(path, bound);
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

bool AcceptShortOf(int error) {
    switch (error) {
    case EINTR:
    case EAGAIN:
    case ECONNABORTED:  // the peer gave up while queued: the next one is taken at once
        return false;
    default:  // EMFILE, ENFILE, ENOBUFS, ENOMEM and anything that would fail again at once
        return true;
    }
}

bool UnixListener::Start(const std::string& path, const std::string& threadName, OnAccept onAccept,
                         std::string& error) {
    path_ = path;
    onAccept_ = std::move(onAccept);
    if (::pipe2(wakeFds_, O_CLOEXEC) != 0) {
        error = std::strerror(errno);
        return false;
    }
    listenFd_ = ListenUnix(path_, boundId_, error);
    if (listenFd_ < 0) return false;
    try {
        acceptor_ = std::thread([this, threadName] {
            kx::NameCurrentThread(threadName);
            try {
                Loop();
            } catch (...) {
                // Nothing escapes the thread; accepting stops.
            }
        });
    } catch (const std::system_error& e) {
        error = path_ + ": no thread to accept on: " + e.what();
        plat::UnlinkIfStill(path_, boundId_);
        ::close(listenFd_);
        listenFd_ = -1;
        return false;
    }
    return true;
}

void UnixListener::Stop() {
    if (acceptor_.joinable()) {
        char c = 1;
        (void)!plat::RetryInterrupted([&] { return ::write(wakeFds_[1], &c, 1); });
        acceptor_.join();
    }
    // The socket this listener bound; whatever took its name since is left.
    if (listenFd_ >= 0) {
        plat::UnlinkIfStill(path_, boundId_);
        ::close(listenFd_);
        listenFd_ = -1;
    }
    for (int& fd : wakeFds_) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
}

// An accept that fails for want of a descriptor or of memory leaves the connection
// queued, and the listener stays readable: polled again at once, it would spin. So
// the listener rests a while instead (the wake pipe still ends the rest at once),
// and the connections already accepted are served meanwhile. The rest doubles up
// to a second while the shortage lasts.
void UnixListener::Loop() {
    int restMs = 0;
    for (;;) {
        pollfd fds[2] = {{wakeFds_[0], POLLIN, 0}, {listenFd_, POLLIN, 0}};
        const int n = ::poll(fds, restMs > 0 ? 1 : 2, restMs > 0 ? restMs : -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[0].revents) return;
        if (restMs > 0 && n == 0) {
            restMs = -restMs;  // rested: try the queue again, keeping the length of the rest
            continue;
        }
        if (!(fds[1].revents & POLLIN)) continue;
        int sock = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (sock < 0) {
            if (AcceptShortOf(errno))
                restMs = restMs < 0 ? std::min(-restMs * 2, kMaxAcceptRestMs) : kMinAcceptRestMs;
            continue;
        }
        restMs = 0;
        ucred peer{};
        socklen_t len = sizeof peer;
        if (::getsockopt(sock, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != ::geteuid()) {
            ::close(sock);
            continue;
        }
        onAccept_(sock, peer.pid);
    }
}

}  // namespace host

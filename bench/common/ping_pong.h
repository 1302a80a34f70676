// The floors of the channel benchmarks: a bare Unix-socket ping-pong with the frame
// sizes of a status-only request and its reply, its echo either a thread of this
// process or a child process of its own. A request crosses from the application's
// process into trovan-host's; the child's echo crosses the same boundary, the
// thread's does not.
#pragma once

#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <thread>

#include "platform/device_wire.h"
#include "tied_child.h"
#include "trovan/protocol.h"

namespace bench {

constexpr size_t kRequestFrame =
    sizeof(plat::wire::FrameHeader) + sizeof(plat::wire::RequestBody) + DF_REQUEST_SIZE;
constexpr size_t kReplyFrame = sizeof(plat::wire::FrameHeader) + sizeof(plat::wire::ReplyBody) + 4;

inline bool ReadFull(int fd, char* buf, size_t n) {
    while (n > 0) {
        ssize_t r = ::read(fd, buf, n);
        if (r <= 0) return false;
        buf += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

// Answers every request-sized message on `fd` with a reply-sized one until the other
// end goes. Only system calls: it also runs in a child forked from threads.
inline void Echo(int fd) {
    char in[kRequestFrame], out[kReplyFrame] = {};
    while (ReadFull(fd, in, sizeof in))
        if (::send(fd, out, sizeof out, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof out)) break;
}

// Where the echo runs.
enum class Peer {
    kThread,   // a thread of this process
    kProcess,  // a child process, which keeps this process's placement (its CPU mask), as trovan-host does
};

// A peer that answers every request-sized message with a reply-sized one. The child
// of kProcess ends when it reads the end of its socket (the destructor shuts it) and
// is killed when this process ends however it ends (it asks the kernel for that as
// it starts); the destructor reaps it.
class PingPong {
public:
    explicit PingPong(Peer peer = Peer::kThread) {
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_) != 0) return;
        if (peer == Peer::kThread) {
            echo_ = std::thread([fd = fds_[1]] { Echo(fd); });
            return;
        }
        const int echoFd = fds_[1];
        child_ = testdrv::ForkTiedChild([echoFd] {
            // Keeps only its end of the socket and standard error: no copy of this
            // process's connections (to a host, to the other echoes) stays open.
            if (::dup2(echoFd, 3) != 3) return;
            ::close(STDIN_FILENO);
            ::close(STDOUT_FILENO);
            bool closed = false;
#ifdef SYS_close_range
            closed = ::syscall(SYS_close_range, 4U, ~0U, 0U) == 0;
#endif
            for (int fd = 4; !closed && fd < 1024; ++fd) ::close(fd);
            Echo(3);
            ::_exit(0);
        });
        ::close(fds_[1]);  // the child's end: its death reads as the end here
        fds_[1] = -1;
    }
    ~PingPong() {
        if (fds_[0] >= 0) ::shutdown(fds_[0], SHUT_RDWR);
        if (echo_.joinable()) echo_.join();
        if (child_ > 0) ::waitpid(child_, nullptr, 0);
        if (fds_[0] >= 0) ::close(fds_[0]);
        if (fds_[1] >= 0) ::close(fds_[1]);
    }
    PingPong(const PingPong&) = delete;
    PingPong& operator=(const PingPong&) = delete;

    // False when the echo could not be started.
    bool Ready() const { return fds_[0] >= 0 && (echo_.joinable() || child_ > 0); }
    void RoundTrip() {
        (void)!::send(fds_[0], request_, sizeof request_, MSG_NOSIGNAL);
        ReadFull(fds_[0], reply_, sizeof reply_);
    }

private:
    int fds_[2] = {-1, -1};
    std::thread echo_;
    pid_t child_ = -1;
    char request_[kRequestFrame] = {};
    char reply_[kReplyFrame];
};

}  // namespace bench

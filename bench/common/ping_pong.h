// The floor of the channel benchmarks: a bare Unix-socket ping-pong with the frame
// sizes of a status-only request and its reply.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <thread>

#include "platform/device_wire.h"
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

// A peer thread that answers every request-sized message with a reply-sized one.
class PingPong {
public:
    PingPong() {
        ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds_);
        echo_ = std::thread([fd = fds_[1]] {
            char in[kRequestFrame], out[kReplyFrame] = {};
            while (ReadFull(fd, in, sizeof in))
                if (::write(fd, out, sizeof out) != static_cast<ssize_t>(sizeof out)) break;
        });
    }
    ~PingPong() {
        ::shutdown(fds_[0], SHUT_RDWR);
        echo_.join();
        ::close(fds_[0]);
        ::close(fds_[1]);
    }
    PingPong(const PingPong&) = delete;
    PingPong& operator=(const PingPong&) = delete;
    void RoundTrip() {
        (void)!::write(fds_[0], request_, sizeof request_);
        ReadFull(fds_[0], reply_, sizeof reply_);
    }

private:
    int fds_[2];
    std::thread echo_;
    char request_[kRequestFrame] = {};
    char reply_[kReplyFrame];
};

}  // namespace bench

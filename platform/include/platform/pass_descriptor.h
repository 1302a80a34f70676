// Descriptors passed over a Unix socket (SCM_RIGHTS): the one way the library, the
// host and the tests attach one to a message and take those that came with one.
#pragma once

#include <sys/socket.h>

#include <cstring>

namespace plat {

// Room for the control message that carries one descriptor.
struct DescriptorRoom {
    alignas(cmsghdr) char bytes[CMSG_SPACE(sizeof(int))];
};

// Attaches `fd` to `msg` (in `room`, which must outlive the send); nothing when fd < 0.
inline void AttachDescriptor(msghdr& msg, DescriptorRoom& room, int fd) {
    if (fd < 0) return;
    std::memset(room.bytes, 0, sizeof room.bytes);
    msg.msg_control = room.bytes;
    msg.msg_controllen = sizeof room.bytes;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
}

// After a recvmsg that returned `msg`: gives `take` each descriptor that came with it,
// in order. False when the kernel cut the control data (MSG_CTRUNC): descriptors sent
// were closed unseen, because the room given was too small or because the process had
// no free number for one.
template <class Take>
bool TakeDescriptors(const msghdr& msg, Take&& take) {
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(const_cast<msghdr*>(&msg), c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS || c->cmsg_len < CMSG_LEN(0)) continue;
        const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
            int fd;
            std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
            take(fd);
        }
    }
    return (msg.msg_flags & MSG_CTRUNC) == 0;
}

}  // namespace plat

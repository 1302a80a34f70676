// The device channel's wire format, shared by both ends: the library's device I/O
// (platform/src/device_io.cpp) and trovan-host's channel server.
//
// One opened handle is one Unix stream connection to a device's interface socket.
// Both directions carry frames: a fixed header, then `size` bytes of body.
//
//   client -> host   kRequest     RequestBody, then inSize input bytes
//                    kMapAnswer   MapAnswerBody (tag = the kMapView's tag)
//   host -> client   kReply       ReplyBody, then dataSize output bytes
//                    kMapView     MapViewBody; one memfd rides along (SCM_RIGHTS)
//                    kUnmapView   UnmapViewBody (no answer)
//
// The host's first frame on a new connection answers the open: a kReply with tag 0
// whose dispatch is the result of the driver's Create. A request is answered by one kReply when its dispatch returned anything but
// pending, and by two when it returned pending: the first with dispatch =
// ERROR_IO_PENDING, the second, later, with the completion. The tag of a request
// is chosen by the client and comes back in its replies, so that several threads
// can share one connection. Every status on the wire is a Win32 code; the host
// maps kernel statuses. The header-only helpers below (device directory, unit
// order) are the one rule both ends follow.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <utility>

#include "platform/pass_descriptor.h"
#include "platform/sysdir.h"

namespace plat::wire {

constexpr uint32_t kMagic = 0x4E565254u;  // "TRVN"

enum FrameType : uint16_t {
    kRequest = 1,
    kMapAnswer = 2,
    kReply = 16,
    kMapView = 17,
    kUnmapView = 18,
};

// What a request asks the driver for.
enum RequestKind : uint16_t {
    kDeviceControl = 1,
    kRead = 2,
    kWrite = 3,
};

struct FrameHeader {
    uint32_t magic;
    uint16_t type;
    uint16_t kind;  // RequestKind for kRequest, else 0
    uint32_t size;  // body bytes after this header
    uint32_t reserved;
    uint64_t tag;
};
static_assert(sizeof(FrameHeader) == 24);

struct RequestBody {
    uint32_t code;     // control code (kDeviceControl)
    uint32_t inSize;   // input bytes that follow
    uint32_t outSize;  // the caller's output length
    uint32_t thread;   // the calling thread's id, or 0; the host reaches the caller's
                       // memory through it when it is a thread of the process that
                       // wrote the frame (which the kernel names to the host)
};
static_assert(sizeof(RequestBody) == 16);

struct ReplyBody {
    uint32_t dispatch;    // what the dispatch routine returned, as a Win32 code
    uint32_t completion;  // the completion status (when dispatch is not pending)
    uint32_t information; // the completion's Information
    uint32_t dataSize;    // output bytes that follow (<= the caller's output length)
};
static_assert(sizeof(ReplyBody) == 16);

struct MapViewBody {
    uint64_t size;  // bytes to map read-only from the memfd, from offset 0
};

struct UnmapViewBody {
    uint64_t address;  // a view made by kMapView
    uint64_t size;
};

struct MapAnswerBody {
    uint64_t address;  // where the view lies in the client, 0 on failure
    uint32_t error;    // 0, or the errno of the failed mapping
    uint32_t reserved;
};

// The largest body either end accepts; a bigger frame is malformed.
constexpr uint32_t kMaxBody = 1u << 20;

// The class folder and the device names.
constexpr const char* kInterfaceClass = "{47475A7E-7D95-49DE-8FE9-2EF86B56A532}";
constexpr const char* kDeviceNamePrefix = "VQADevice";
constexpr const char* kControlSocketName = "control";
// The open loop of the library stops after this many interfaces.
constexpr int kMaxDevices = 20;

// $TROVAN_DEVICE_DIR, else $XDG_RUNTIME_DIR/trovan, else /tmp/trovan-<uid>: the
// runtime directory's rule (platform/sysdir.h).
inline std::string DefaultDeviceDirectory() { return plat::UserDeviceDirectory(); }

inline std::string InterfaceFolder(const std::string& deviceDir) {
    return deviceDir + "/" + kInterfaceClass;
}

// The unit number of a device name ("VQADevice12" -> 12), or -1 when the name is
// not a device name.
inline long UnitOfDeviceName(const std::string& name) {
    const std::string prefix = kDeviceNamePrefix;
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return -1;
    long unit = 0;
    for (size_t i = prefix.size(); i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9' || unit > 100000000) return -1;
        unit = unit * 10 + (name[i] - '0');
    }
    return unit;
}

// Asked right before each system call that sends on or receives from a socket:
// false when the number no longer names the connection (an application that closes
// descriptors it does not own may have given it to a file of its own), and then the
// call is not made. No check: every call is made.
struct SocketCheck {
    bool (*holds)(const void* context, int sock) = nullptr;
    const void* context = nullptr;
    bool operator()(int sock) const { return holds == nullptr || holds(context, sock); }
};

// Sends one frame in one system call where the socket takes it whole: the header,
// then up to two body parts, and `passFd` (when not -1) as SCM_RIGHTS. False when
// the connection is broken or `check` fails before a system call (errno EBADF).
inline bool SendFrame(int sock, const FrameHeader& header, const void* part1, size_t size1,
                      const void* part2 = nullptr, size_t size2 = 0, int passFd = -1,
                      const SocketCheck& check = {}) {
    iovec iov[3] = {{const_cast<FrameHeader*>(&header), sizeof header},
                    {const_cast<void*>(part1), size1},
                    {const_cast<void*>(part2), size2}};
    int count = 3;
    DescriptorRoom room;
    iovec* first = iov;
    while (count > 0) {
        msghdr msg{};
        msg.msg_iov = first;
        msg.msg_iovlen = static_cast<size_t>(count);
        AttachDescriptor(msg, room, passFd);
        if (!check(sock)) {
            errno = EBADF;
            return false;
        }
        ssize_t n = ::sendmsg(sock, &msg, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        passFd = -1;  // the descriptor rode with the first bytes
        size_t sent = static_cast<size_t>(n);
        while (count > 0 && sent >= first->iov_len) {
            sent -= first->iov_len;
            ++first;
            --count;
        }
        if (count > 0) {
            first->iov_base = static_cast<char*>(first->iov_base) + sent;
            first->iov_len -= sent;
        }
    }
    return true;
}

// Reads frames from a stream socket through a buffer, so that a small frame costs
// one system call; keeps the descriptors that arrive (SCM_RIGHTS) in order, and the
// sender of each frame where the kernel reports senders (SO_PASSCRED). One reader at
// a time.
class FrameReader {
public:
    // Whether descriptors passed along with the frames are kept for TakeFd (the
    // client, to which the host passes views) or refused: the host never expects one,
    // and the kernel closes what it is sent without a place to receive it.
    enum class Descriptors { kTake, kRefuse };

    // The process that wrote a frame, as the kernel tells it.
    struct Sender {
        pid_t pid = 0;  // 0: not known
        uid_t uid = static_cast<uid_t>(-1);
    };

    explicit FrameReader(int sock, Descriptors descriptors = Descriptors::kTake)
        : sock_(sock), takeDescriptors_(descriptors == Descriptors::kTake) {}
    ~FrameReader() {
        for (int fd : fds_) ::close(fd);
    }
    FrameReader(const FrameReader&) = delete;
    FrameReader& operator=(const FrameReader&) = delete;

    // The next frame's header; false at the end of the stream, on an error or on a
    // malformed header (wrong magic, body above kMaxBody).
    bool Next(FrameHeader& header) {
        frameBytes_ = false;
        if (!Read(&header, sizeof header)) return false;
        return header.magic == kMagic && header.size <= kMaxBody;
    }

    // Exactly `size` bytes of the current body into `dst` (discarded when null).
    bool Read(void* dst, size_t size) {
        char* out = static_cast<char*>(dst);
        while (size > 0) {
            if (pos_ == len_) {
                // A large remainder goes straight to its destination.
                if (out && size >= sizeof buf_) {
                    Sender from;
                    ssize_t n = Receive(out, size, from);
                    if (n <= 0) return false;
                    Note(from);
                    out += n;
                    size -= static_cast<size_t>(n);
                    continue;
                }
                ssize_t n = Receive(buf_, sizeof buf_, bufSender_);
                if (n <= 0) return false;
                pos_ = 0;
                len_ = static_cast<size_t>(n);
            }
            Note(bufSender_);
            size_t take = std::min(size, len_ - pos_);
            if (out) {
                std::memcpy(out, buf_ + pos_, take);
                out += take;
            }
            pos_ += take;
            size -= take;
        }
        return true;
    }

    // Asked before each receive call (the reader then fails as at an error).
    void SetCheck(const SocketCheck& check) { check_ = check; }

    // True when bytes already received wait in the buffer (the next read may not
    // need the socket).
    bool Buffered() const { return pos_ < len_; }

    // Who sent every byte read since the last Next: pid 0 when the kernel named no
    // sender for some of them (a socket without SO_PASSCRED, a sender outside our pid
    // namespace) or when they came from more than one process (two processes writing
    // on one inherited socket). One receive never joins two senders' bytes.
    Sender FrameSender() const { return frameSender_; }

    // The oldest descriptor received and not yet taken, or -1: errno EMFILE when one
    // was lost for want of a free number, EINVAL when none came.
    int TakeFd() {
        if (fds_.empty()) {
            errno = std::exchange(lost_, false) ? EMFILE : EINVAL;
            return -1;
        }
        int fd = fds_.front();
        fds_.pop_front();
        return fd;
    }

private:
    // The credentials (when the socket passes them) come first and take the room of
    // the refusing side: descriptors sent to it find none and the kernel closes them.
    ssize_t Receive(void* dst, size_t size, Sender& from) {
        for (;;) {
            iovec iov{dst, size};
            alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred)) + CMSG_SPACE(4 * sizeof(int))];
            msghdr msg{};
            msg.msg_iov = &iov;
            msg.msg_iovlen = 1;
            msg.msg_control = control;
            msg.msg_controllen = takeDescriptors_ ? sizeof control : CMSG_SPACE(sizeof(ucred));
            if (!check_(sock_)) {
                errno = EBADF;
                return -1;
            }
            ssize_t n = ::recvmsg(sock_, &msg, MSG_CMSG_CLOEXEC);
            if (n < 0 && errno == EINTR) continue;
            from = Sender{};
            if (n > 0) {
                for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
                    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS &&
                        c->cmsg_len >= CMSG_LEN(sizeof(ucred))) {
                        ucred cred;
                        std::memcpy(&cred, CMSG_DATA(c), sizeof cred);
                        from = Sender{cred.pid, cred.uid};
                    }
                }
                const bool whole = TakeDescriptors(msg, [this](int fd) {
                    if (takeDescriptors_) {
                        fds_.push_back(fd);
                    } else {
                        ::close(fd);
                    }
                });
                // Descriptors sent to the refusing side find no room, as meant. A
                // taking side that had no free number for one lost it: the frame it
                // came with finds none (TakeFd says EMFILE).
                if (!whole && takeDescriptors_) lost_ = true;
            }
            return n;
        }
    }

    // Bytes of the current frame came from `from`.
    void Note(const Sender& from) {
        if (!frameBytes_) {
            frameBytes_ = true;
            frameSender_ = from;
        } else if (from.pid != frameSender_.pid || from.uid != frameSender_.uid) {
            frameSender_ = Sender{};
        }
    }

    int sock_;
    bool takeDescriptors_;
    SocketCheck check_;
    char buf_[4096];
    size_t pos_ = 0;
    size_t len_ = 0;
    Sender bufSender_;    // of the bytes in buf_ (one receive's)
    Sender frameSender_;  // of the current frame's bytes so far
    bool frameBytes_ = false;
    std::deque<int> fds_;
    bool lost_ = false;  // a descriptor sent was closed for want of a free number
};

}  // namespace plat::wire

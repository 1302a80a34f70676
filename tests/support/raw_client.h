// A client of the device channel that speaks the wire format itself, as a hostile or
// broken client would: it sends what it likes and answers (or not) what the host
// asks. Also the host's threads and descriptors as /proc shows them.
#pragma once

#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/device_wire.h"
#include "wait_for.h"

namespace testdrv {

// Entries of /proc/<pid>/task (threads) or /proc/<pid>/fd (descriptors); -1 when the
// process is gone.
inline int ProcEntries(pid_t pid, const char* what) {
    const std::string path = "/proc/" + std::to_string(pid) + "/" + what;
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return -1;
    int n = 0;
    while (dirent* e = ::readdir(dir))
        if (e->d_name[0] != '.') ++n;
    ::closedir(dir);
    return n;
}
inline int ThreadCount(pid_t pid) { return ProcEntries(pid, "task"); }
inline int FdCount(pid_t pid) { return ProcEntries(pid, "fd"); }

class RawClient {
public:
    struct Frame {
        plat::wire::FrameHeader header{};
        std::vector<uint8_t> body;
        int fd = -1;  // a descriptor that rode along (kMapView)
    };

    // Connects to an interface socket; Connected() tells whether it worked. The open's
    // reply is read by Open().
    explicit RawClient(const std::string& path) {
        sock_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        if (sock_ >= 0 && ::connect(sock_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(sock_);
            sock_ = -1;
        }
        reader_ = std::make_unique<plat::wire::FrameReader>(sock_);
    }
    ~RawClient() { Close(); }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool Connected() const { return sock_ >= 0; }
    int Socket() const { return sock_; }

    // Reads the open's reply; the driver's Create result (0 = opened), or -1.
    int Open() {
        Frame f;
        if (!Next(f, 5000) || f.header.type != plat::wire::kReply || f.body.size() < sizeof(plat::wire::ReplyBody))
            return -1;
        plat::wire::ReplyBody reply;
        std::memcpy(&reply, f.body.data(), sizeof reply);
        return static_cast<int>(reply.dispatch);
    }

    bool SendRaw(const void* data, size_t size) {
        const char* p = static_cast<const char*>(data);
        while (size > 0) {
            ssize_t n = ::send(sock_, p, size, MSG_NOSIGNAL);
            if (n <= 0) return false;
            p += n;
            size -= static_cast<size_t>(n);
        }
        return true;
    }

    // `thread`: the thread id the request says it comes from (0: none); `passFd`: a
    // descriptor sent along (-1: none).
    bool SendRequest(uint64_t tag, uint32_t code, const void* in, uint32_t inSize, uint32_t outSize,
                     uint16_t kind = plat::wire::kDeviceControl, uint32_t thread = 0, int passFd = -1) {
        plat::wire::RequestBody body{code, inSize, outSize, thread};
        plat::wire::FrameHeader header{plat::wire::kMagic, plat::wire::kRequest, kind,
                                       static_cast<uint32_t>(sizeof body + inSize), 0, tag};
        return plat::wire::SendFrame(sock_, header, &body, sizeof body, in, inSize, passFd);
    }

    bool SendMapAnswer(uint64_t tag, uint64_t address, uint32_t error) {
        plat::wire::MapAnswerBody body{address, error, 0};
        plat::wire::FrameHeader header{plat::wire::kMagic, plat::wire::kMapAnswer, 0, sizeof body, 0, tag};
        return plat::wire::SendFrame(sock_, header, &body, sizeof body);
    }

    // The next frame within `timeoutMs` (when nothing is buffered); false at the end of
    // the stream, on a malformed frame or on the time-out.
    bool Next(Frame& f, int timeoutMs) {
        if (sock_ < 0) return false;
        if (!reader_->Buffered()) {
            pollfd p{sock_, POLLIN, 0};
            if (::poll(&p, 1, timeoutMs) <= 0) return false;
        }
        if (!reader_->Next(f.header)) return false;
        f.body.resize(f.header.size);
        if (!reader_->Read(f.body.data(), f.header.size)) return false;
        f.fd = f.header.type == plat::wire::kMapView ? reader_->TakeFd() : -1;
        return true;
    }

    // Reads frames until the host ends the stream (or `timeoutMs` without a frame);
    // true when the stream ended.
    bool DrainToEnd(int timeoutMs) {
        Frame f;
        while (Next(f, timeoutMs))
            if (f.fd >= 0) ::close(f.fd);
        pollfd p{sock_, POLLIN, 0};
        char c;
        return ::poll(&p, 1, 0) > 0 && ::recv(sock_, &c, 1, MSG_DONTWAIT) == 0;
    }

    void ShutdownWrite() { ::shutdown(sock_, SHUT_WR); }
    void Close() {
        if (sock_ >= 0) ::close(sock_);
        sock_ = -1;
    }

    // A reply frame's body.
    static plat::wire::ReplyBody Reply(const Frame& f) {
        plat::wire::ReplyBody r{};
        if (f.body.size() >= sizeof r) std::memcpy(&r, f.body.data(), sizeof r);
        return r;
    }

private:
    int sock_ = -1;
    std::unique_ptr<plat::wire::FrameReader> reader_;
};

}  // namespace testdrv

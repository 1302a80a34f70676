// The fake device's server side of the device channel's wire format.
#include "fake_device.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/device_wire.h"
#include "platform/errors.h"

namespace faketest {
namespace wire = plat::wire;

namespace {

bool SendReply(int sock, uint64_t tag, uint32_t dispatch, uint32_t completion, const void* data, uint32_t size) {
    wire::FrameHeader h{wire::kMagic, wire::kReply, 0, static_cast<uint32_t>(sizeof(wire::ReplyBody)) + size, 0, tag};
    wire::ReplyBody body{dispatch, completion, size, size};
    return wire::SendFrame(sock, h, &body, sizeof body, data, size);
}

}  // namespace

FakeDevice::FakeDevice(const std::string& deviceDir, Handler handler, const std::string& name)
    : handler_(std::move(handler)) {
    const std::string folder = wire::InterfaceFolder(deviceDir);
    mkdir(folder.c_str(), 0700);
    const std::string path = folder + "/" + name;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    listenFd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // If bind or listen fails, listenFd_ becomes -1, so Serve returns at once and no request is
    // ever answered.
    if (bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listenFd_, 8) != 0) {
        close(listenFd_);
        listenFd_ = -1;
    }
    if (pipe(stopPipe_) != 0) stopPipe_[0] = stopPipe_[1] = -1;
    thread_ = std::thread([this] { Serve(); });
}

FakeDevice::~FakeDevice() {
    // Closing the write end makes the read end report a hangup, which wakes both poll loops so
    // join can return; the read end is closed only after the thread is gone.
    if (stopPipe_[1] >= 0) close(stopPipe_[1]);
    thread_.join();
    if (stopPipe_[0] >= 0) close(stopPipe_[0]);
    if (listenFd_ >= 0) close(listenFd_);
}

std::vector<Request> FakeDevice::Requests() {
    // Returns a copy taken under the lock, since the serving thread appends while a test reads.
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

// One connection at a time is enough for these tests; the stop pipe ends the loop.
void FakeDevice::Serve() {
    while (listenFd_ >= 0) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) continue;
        // A stop wins over a pending connection when both are ready.
        if (fds[1].revents) return;
        int sock = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (sock < 0) continue;
        // Connections are served one after another; the next accept waits until this one ends.
        ServeConnection(sock);
        close(sock);
    }
}

void FakeDevice::ServeConnection(int sock) {
    // The first reply, with tag 0 and all codes zero, answers the connection's opening.
    if (!SendReply(sock, 0, 0, 0, nullptr, 0)) return;  // the driver's Create succeeded
    wire::FrameReader reader(sock);
    for (;;) {
        pollfd fds[2] = {{sock, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents) return;
        wire::FrameHeader h{};
        wire::RequestBody body{};
        // A failed read or a frame that is not a request ends the connection.
        if (!reader.Next(h) || h.type != wire::kRequest || !reader.Read(&body, sizeof body)) return;
        Request req{body.code, std::vector<uint8_t>(body.inSize), body.outSize};
        if (!reader.Read(req.in.data(), req.in.size())) return;
        // The handler runs before the request is recorded, so Requests shows it only after it has
        // been answered.
        Answer a = handler_(req);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            requests_.push_back(req);
        }
        // The answer's words are cut to the caller's buffer: 3 words with an outSize of 8 send 8
        // bytes.
        const uint32_t size = std::min<uint32_t>(static_cast<uint32_t>(a.out.size() * 4), body.outSize);
        // A pending dispatch gets two replies: the dispatch code alone, then the completion with
        // dispatch 0.
        if (a.dispatch == plat::kErrorIoPending) {
            // Pending: the dispatch result now, the completion right after it.
            if (!SendReply(sock, h.tag, a.dispatch, 0, nullptr, 0)) return;
            a.dispatch = 0;
        }
        // A failed completion carries no data back.
        const bool copy = a.completion == 0;
        if (!SendReply(sock, h.tag, a.dispatch, a.completion, a.out.data(), copy ? size : 0)) return;
    }
}

}  // namespace faketest

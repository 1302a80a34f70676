#include "host/channel_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <system_error>

#include "kernel/thread_name.h"
#include "platform/descriptors.h"

namespace host {

namespace wire = plat::wire;
using Clock = std::chrono::steady_clock;

// The connections of one server that are not over yet. Shared with each
// connection's thread, so that a thread that ends after its server was destroyed
// touches nothing that is gone.
struct ConnectionSet {
    mutable std::mutex mutex;
    std::condition_variable empty;
    std::set<std::shared_ptr<Connection>> live;
};

// ---- Connection ----

Connection::Connection(int sock, pid_t pid, ChannelHandler& handler)
    : sock_(sock),
      pid_(pid),
      uid_(::geteuid()),
      handler_(handler),
      reader_(sock, plat::wire::FrameReader::Descriptors::kRefuse) {
    // A client that does not read its replies cannot hold a sender (the thread of a
    // completion, the status engine's among them) for longer than this: the send
    // fails and the connection ends.
    timeval limit{};
    limit.tv_sec = kSendTimeoutSeconds;
    ::setsockopt(sock_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

Connection::~Connection() { CloseSocket(); }

// Senders are kept out first (sendClosed_, under the send lock), then the descriptor
// goes (under the descriptor lock, which Shutdown takes without waiting for a sender).
void Connection::CloseSocket() {
    {
        std::lock_guard<std::mutex> lock(sendMutex_);
        sendClosed_ = true;
    }
    std::lock_guard<std::mutex> lock(fdMutex_);
    if (sockClosed_) return;
    sockClosed_ = true;
    ::shutdown(sock_, SHUT_RDWR);
    ::close(sock_);
}

bool Connection::SendLocked(const wire::FrameHeader& header, const void* part1, size_t size1, const void* part2,
                            size_t size2, int passFd) {
    if (sendClosed_) return false;
    if (wire::SendFrame(sock_, header, part1, size1, part2, size2, passFd)) return true;
    // Broken, or the client stopped reading: nothing more goes to it, and its
    // connection ends. Only the reading side is shut, as the stop does (Shutdown):
    // the connection's thread sees the end, and the client sees its stream end only
    // once the socket closes, after the handler has answered or dropped every request
    // it still holds (until then the driver may write their variables).
    sendClosed_ = true;
    std::lock_guard<std::mutex> lock(fdMutex_);
    if (!sockClosed_) ::shutdown(sock_, SHUT_RD);
    return false;
}

bool Connection::Start(std::shared_ptr<ConnectionSet> set, std::shared_ptr<ConnectionBound> bound,
                       const std::string& threadName) {
    set_ = std::move(set);
    bound_ = std::move(bound);
    {
        std::lock_guard<std::mutex> lock(set_->mutex);
        set_->live.insert(shared_from_this());
    }
    try {
        std::thread([self = shared_from_this(), threadName] {
            kx::NameCurrentThread(threadName);
            self->Run();
        }).detach();
        return true;
    } catch (const std::system_error&) {
        // No thread for it: the open fails as for a driver short of resources.
        SendReply(0, kErrorNoSystemResources, kErrorNoSystemResources, 0, nullptr, 0);
        CloseSocket();
        Leave();
        return false;
    }
}

void Connection::Leave() {
    if (bound_) bound_->Give();
    std::shared_ptr<ConnectionSet> set = set_;
    std::lock_guard<std::mutex> lock(set->mutex);
    set->live.erase(shared_from_this());
    if (set->live.empty()) set->empty.notify_all();
}

// The connection's thread: open, serve, close; then the socket goes and the
// connection leaves its server's set (the last thing it does with the set).
void Connection::Run() {
    thread_ = std::this_thread::get_id();
    bool opened = false;
    try {
        const uint32_t result = handler_.Open(shared_from_this());
        opened = result == 0;
        if (SendReply(0, result, result, 0, nullptr, 0) && opened) Serve();
    } catch (...) {
        // Nothing escapes the thread; the connection ends.
    }
    if (opened) {
        // Every request of the connection has returned (they ran on this thread).
        try {
            handler_.Closed(shared_from_this());
        } catch (...) {
        }
    }
    CloseSocket();
    Leave();
}

bool Connection::SendReply(uint64_t tag, uint32_t dispatch, uint32_t completion,
                           uint32_t information, const void* data, uint32_t dataSize) {
    wire::ReplyBody body{dispatch, completion, information, data ? dataSize : 0};
    wire::FrameHeader header{wire::kMagic, wire::kReply, 0,
                             static_cast<uint32_t>(sizeof body + body.dataSize), 0, tag};
    std::lock_guard<std::mutex> lock(sendMutex_);
    return SendLocked(header, &body, sizeof body, data, body.dataSize, -1);
}

Connection::ReadResult Connection::ReadFrame(Frame& frame, const Clock::time_point* deadline) {
    if (!reader_.Buffered() && deadline == nullptr) {
        // Waits in poll for input only, not in the read: a thread asleep in a read of
        // a Unix socket is also woken each time the client takes a reply off the
        // connection (room to write again), and on a busy core that wake-up often
        // switches to this thread and back before the client's next request, two
        // context switches more than the request needs.
        pollfd fd{sock_, POLLIN, 0};
        if (plat::RetryInterrupted([&] { return ::poll(&fd, 1, -1); }) < 0) return ReadResult::kEnd;
    } else if (!reader_.Buffered()) {
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
            if (left.count() <= 0) return ReadResult::kTimedOut;
            pollfd fd{sock_, POLLIN, 0};
            const int n = ::poll(&fd, 1, static_cast<int>(std::min<int64_t>(left.count(), 1000)));
            if (n < 0 && errno != EINTR) return ReadResult::kEnd;
            if (n > 0) break;
        }
    }
    frame.request = {};
    if (!reader_.Next(frame.header)) return ReadResult::kEnd;
    bool ok = false;
    if (frame.header.type == wire::kRequest) {
        wire::RequestBody& request = frame.request;
        if (frame.header.size < sizeof request || !reader_.Read(&request, sizeof request) ||
            frame.header.size != sizeof request + request.inSize || request.outSize > wire::kMaxBody)
            return ReadResult::kEnd;
        frame.input.resize(request.inSize);
        ok = reader_.Read(frame.input.data(), request.inSize);
    } else if (frame.header.type == wire::kMapAnswer) {
        ok = frame.header.size == sizeof frame.answer && reader_.Read(&frame.answer, sizeof frame.answer);
    }
    if (!ok) return ReadResult::kEnd;
    const wire::FrameReader::Sender sender = reader_.FrameSender();
    frame.sender = sender.uid == uid_ ? sender.pid : 0;
    return ReadResult::kFrame;
}

// A map answer goes to the view request that waits for it. A late one (its request
// gave up) is a view the client made for nobody: it is dropped again, and the
// client counts as answering from now on. Views are made in the process that opened
// the connection: an answer written by any other process is a refusal (whatever it
// mapped, if anything, is not where the client's view would be).
void Connection::RouteAnswer(const Frame& frame) {
    uint64_t lateSize = 0;
    wire::MapAnswerBody answer = frame.answer;
    if (frame.sender != pid_) answer = wire::MapAnswerBody{0, EACCES, 0};
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = mapWaits_.find(frame.header.tag);
        if (it != mapWaits_.end()) {
            it->second->answered = true;
            it->second->answer = answer;
            changed_.notify_all();
        } else if (auto gone = abandonedMaps_.find(frame.header.tag); gone != abandonedMaps_.end()) {
            lateSize = gone->second;
            abandonedMaps_.erase(gone);
            mapUnanswered_ = false;
        }
    }
    if (lateSize != 0 && answer.error == 0 && answer.address != 0) UnmapInClient(answer.address, lateSize);
}

bool Connection::NextRequest(Frame& frame) {
    for (;;) {
        if (!backlog_.empty()) {
            frame = std::move(backlog_.front());
            backlog_.pop_front();
            backlogBytes_ -= frame.input.size() + sizeof(Frame);
            return true;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (ending_) return false;
        }
        if (ReadFrame(frame, nullptr) != ReadResult::kFrame) {
            std::lock_guard<std::mutex> lock(mutex_);
            ending_ = true;
            changed_.notify_all();
            return false;
        }
        if (frame.header.type == wire::kMapAnswer) {
            RouteAnswer(frame);
            continue;
        }
        return true;
    }
}

void Connection::Dispatch(const Frame& frame) {
    try {
        handler_.Request(shared_from_this(), frame.header.tag, static_cast<wire::RequestKind>(frame.header.kind),
                         frame.request.code, frame.input.data(), frame.request.inSize, frame.request.outSize,
                         frame.sender, frame.request.thread);
    } catch (...) {
        // Out of memory before the request reached the driver: it fails as the
        // driver's STATUS_INSUFFICIENT_RESOURCES would.
        SendReply(frame.header.tag, kErrorNoSystemResources, kErrorNoSystemResources, 0, nullptr, 0);
    }
}

void Connection::Serve() {
    Frame frame;
    while (NextRequest(frame)) Dispatch(frame);
}

uint64_t Connection::MapIntoClient(int memfd, uint64_t size, int& error) {
    MapWait wait;
    uint64_t tag;
    const bool onConnectionThread = std::this_thread::get_id() == thread_.load();
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // One view request at a time waits for the client (only another thread can
        // get here while one does).
        changed_.wait(lock, [&] { return !mapBusy_ || ending_; });
        if (ending_) {
            error = ENOTCONN;
            return 0;
        }
        if (mapUnanswered_) {
            error = ETIMEDOUT;  // the client did not answer the last one
            return 0;
        }
        mapBusy_ = true;
        tag = nextMapTag_++;
        mapWaits_[tag] = &wait;
    }
    wire::MapViewBody body{size};
    wire::FrameHeader header{wire::kMagic, wire::kMapView, 0, sizeof body, 0, tag};
    bool sent;
    {
        std::lock_guard<std::mutex> guard(sendMutex_);
        sent = SendLocked(header, &body, sizeof body, nullptr, 0, memfd);
    }
    const Clock::time_point deadline = Clock::now() + kMapAnswerTimeout;
    bool timedOut = false;
    if (sent && onConnectionThread) {
        // Nobody else reads this connection: read on until the answer comes,
        // keeping the requests for after this one.
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (wait.answered || ending_) break;
            }
            if (backlog_.size() >= kMaxBacklogFrames || backlogBytes_ >= kMaxBacklogBytes) {
                // The answer, if any, is behind what the client flooded us with.
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait_until(lock, deadline, [&] { return ending_; });
                timedOut = !ending_;
                break;
            }
            Frame frame;
            const ReadResult result = ReadFrame(frame, &deadline);
            if (result == ReadResult::kTimedOut) {
                timedOut = true;
                break;
            }
            if (result == ReadResult::kEnd) {
                std::lock_guard<std::mutex> lock(mutex_);
                ending_ = true;
                changed_.notify_all();
                break;
            }
            if (frame.header.type == wire::kMapAnswer) {
                RouteAnswer(frame);
            } else {
                backlogBytes_ += frame.input.size() + sizeof(Frame);
                backlog_.push_back(std::move(frame));
            }
        }
    }
    std::unique_lock<std::mutex> lock(mutex_);
    if (sent && !onConnectionThread)
        timedOut = !changed_.wait_until(lock, deadline, [&] { return wait.answered || ending_; });
    mapWaits_.erase(tag);
    mapBusy_ = false;
    changed_.notify_all();
    if (!wait.answered) {
        if (timedOut && !ending_) {
            mapUnanswered_ = true;
            if (abandonedMaps_.size() < kMaxBacklogFrames) abandonedMaps_[tag] = size;
        }
        error = timedOut ? ETIMEDOUT : ENOTCONN;
        return 0;
    }
    error = static_cast<int>(wait.answer.error);
    return error == 0 ? wait.answer.address : 0;
}

void Connection::UnmapInClient(uint64_t address, uint64_t size) {
    wire::UnmapViewBody body{address, size};
    wire::FrameHeader header{wire::kMagic, wire::kUnmapView, 0, sizeof body, 0, 0};
    std::lock_guard<std::mutex> guard(sendMutex_);
    SendLocked(header, &body, sizeof body, nullptr, 0, -1);
}

// Only the reading side: the connection's thread sees the end, serves nothing more,
// and the handler's Closed answers or drops every request it still holds before the
// socket closes. Until then the client may wait for their answers (the driver may
// still write their variables), so its stream must not end sooner.
void Connection::Shutdown() {
    std::lock_guard<std::mutex> guard(fdMutex_);
    if (!sockClosed_) ::shutdown(sock_, SHUT_RD);
}

// ---- ConnectionBound ----

size_t DefaultConnectionBound() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kMaxChannelConnections;
    return std::max<size_t>(1, std::min<size_t>(kMaxChannelConnections, limit.rlim_cur / 2));
}

bool ConnectionBound::Take() {
    size_t held = held_.load(std::memory_order_relaxed);
    do {
        if (held >= most_) return false;
    } while (!held_.compare_exchange_weak(held, held + 1, std::memory_order_relaxed));
    return true;
}

namespace {

// The answer to a newcomer past the bound, which is then closed. The socket is the
// listener's own still: nothing waits for a peer that does not read (the answer is
// far smaller than a socket's buffer, and the send does not block).
void RefuseConnection(int sock) {
    const int flags = ::fcntl(sock, F_GETFL);
    if (flags >= 0 && ::fcntl(sock, F_SETFL, flags | O_NONBLOCK) == 0) {
        const wire::ReplyBody body{kErrorRequestNotAccepted, kErrorRequestNotAccepted, 0, 0};
        const wire::FrameHeader header{wire::kMagic, wire::kReply, 0, sizeof body, 0, 0};
        (void)wire::SendFrame(sock, header, &body, sizeof body);
    }
    ::close(sock);
}

}  // namespace

// ---- ChannelServer ----

ChannelServer::ChannelServer(std::string socketPath, ChannelHandler& handler, int board,
                             std::shared_ptr<ConnectionBound> bound)
    : path_(std::move(socketPath)),
      handler_(handler),
      boardSuffix_(" b" + std::to_string(board)),
      set_(std::make_shared<ConnectionSet>()),
      bound_(std::move(bound)) {}

ChannelServer::~ChannelServer() { Stop(); }

bool ChannelServer::Start(std::string& error) {
    return listener_.Start(
        path_, "accept" + boardSuffix_,
        [this](int sock, pid_t pid) {
            // Each connection holds a thread and a descriptor until its client closes
            // it, whatever the client sends (an open handle may rest for ever): past
            // the bound a newcomer is told so and let go, and the others go on.
            if (!bound_->Take()) {
                RefuseConnection(sock);
                return;
            }
            std::shared_ptr<Connection> connection;
            try {
                connection = std::make_shared<Connection>(sock, pid, handler_);
            } catch (...) {
                bound_->Give();
                ::close(sock);
                return;
            }
            connection->Start(set_, bound_, "pid " + std::to_string(pid) + boardSuffix_);
        },
        error);
}

void ChannelServer::Stop() {
    listener_.Stop();
    std::unique_lock<std::mutex> lock(set_->mutex);
    for (const auto& c : set_->live) c->Shutdown();
    set_->empty.wait(lock, [&] { return set_->live.empty(); });
}

size_t ChannelServer::ConnectionCount() const {
    std::lock_guard<std::mutex> lock(set_->mutex);
    return set_->live.size();
}

}  // namespace host

#include "host/channel_server.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace host {

namespace wire = plat::wire;

// ---- Connection ----

Connection::Connection(int sock, pid_t pid, ChannelHandler& handler)
    : sock_(sock), pid_(pid), handler_(handler), reader_(sock) {}

Connection::~Connection() {
    Join();
    ::close(sock_);
}

void Connection::Start() {
    std::lock_guard<std::mutex> lock(mutex_);
    threads_.emplace_back([self = shared_from_this()] {
        uint32_t opened = self->handler_.Open(self);
        bool sent = self->SendReply(0, opened, opened, 0, nullptr, 0);
        if (opened != 0 || !sent) {
            if (opened == 0) self->handler_.Closed(self);
            std::lock_guard<std::mutex> guard(self->mutex_);
            self->ending_ = true;
            self->finished_ = true;
            std::lock_guard<std::mutex> send(self->sendMutex_);
            self->sendClosed_ = true;
            ::shutdown(self->sock_, SHUT_RDWR);
            return;
        }
        self->Serve();
    });
}

bool Connection::SendReply(uint64_t tag, uint32_t dispatch, uint32_t completion,
                           uint32_t information, const void* data, uint32_t dataSize) {
    wire::ReplyBody body{dispatch, completion, information, data ? dataSize : 0};
    wire::FrameHeader header{wire::kMagic, wire::kReply, 0,
                             static_cast<uint32_t>(sizeof body + body.dataSize), 0, tag};
    std::lock_guard<std::mutex> lock(sendMutex_);
    if (sendClosed_) return false;
    return wire::SendFrame(sock_, header, &body, sizeof body, data, body.dataSize);
}

void Connection::SpawnLocked() {
    if (ending_) return;
    threads_.emplace_back([self = shared_from_this()] { self->Serve(); });
}

// Called by the reader before it waits for its client: another thread reads.
void Connection::HandOffReadingLocked() {
    readerThread_ = std::thread::id{};
    if (idle_ > 0)
        changed_.notify_all();
    else
        SpawnLocked();
}

uint64_t Connection::MapIntoClient(int memfd, uint64_t size, int& error) {
    MapWait wait;
    std::unique_lock<std::mutex> lock(mutex_);
    if (ending_) {
        error = ENOTCONN;
        return 0;
    }
    uint64_t tag = nextMapTag_++;
    mapWaits_[tag] = &wait;
    if (readerThread_ == std::this_thread::get_id()) HandOffReadingLocked();
    lock.unlock();
    wire::MapViewBody body{size};
    wire::FrameHeader header{wire::kMagic, wire::kMapView, 0, sizeof body, 0, tag};
    bool sent;
    {
        std::lock_guard<std::mutex> guard(sendMutex_);
        sent = !sendClosed_ && wire::SendFrame(sock_, header, &body, sizeof body, nullptr, 0, memfd);
    }
    lock.lock();
    if (sent) changed_.wait(lock, [&] { return wait.answered || ending_; });
    mapWaits_.erase(tag);
    if (!wait.answered) {
        error = ENOTCONN;
        return 0;
    }
    error = static_cast<int>(wait.answer.error);
    return error == 0 ? wait.answer.address : 0;
}

void Connection::UnmapInClient(uint64_t address, uint64_t size) {
    wire::UnmapViewBody body{address, size};
    wire::FrameHeader header{wire::kMagic, wire::kUnmapView, 0, sizeof body, 0, 0};
    std::lock_guard<std::mutex> guard(sendMutex_);
    if (!sendClosed_) wire::SendFrame(sock_, header, &body, sizeof body);
}

void Connection::Shutdown() { ::shutdown(sock_, SHUT_RDWR); }

void Connection::Serve() {
    const std::thread::id me = std::this_thread::get_id();
    std::vector<uint8_t> input;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // Take the reader's role, or wait for it; one waiting thread is enough.
        if (readerThread_ != me) {
            while (readerThread_ != std::thread::id{} && !ending_) {
                if (idle_ > 0) return;
                ++idle_;
                changed_.wait(lock);
                --idle_;
            }
            if (ending_) break;
            readerThread_ = me;
        }
        lock.unlock();

        wire::FrameHeader header;
        wire::RequestBody request{};
        wire::MapAnswerBody answer{};
        bool ok = reader_.Next(header);
        if (ok && header.type == wire::kRequest) {
            ok = header.size >= sizeof request && reader_.Read(&request, sizeof request) &&
                 header.size == sizeof request + request.inSize &&
                 request.outSize <= wire::kMaxBody;
            if (ok) {
                input.resize(request.inSize);
                ok = reader_.Read(input.data(), request.inSize);
            }
        } else if (ok && header.type == wire::kMapAnswer) {
            ok = header.size == sizeof answer && reader_.Read(&answer, sizeof answer);
        } else {
            ok = false;
        }

        lock.lock();
        if (!ok) {
            ending_ = true;
            readerThread_ = std::thread::id{};
            changed_.notify_all();
            break;
        }
        if (header.type == wire::kMapAnswer) {
            auto it = mapWaits_.find(header.tag);
            if (it != mapWaits_.end()) {
                it->second->answered = true;
                it->second->answer = answer;
                changed_.notify_all();
            }
            continue;
        }
        ++busy_;
        lock.unlock();
        handler_.Request(shared_from_this(), header.tag,
                         static_cast<wire::RequestKind>(header.kind), request.code, input.data(),
                         request.inSize, request.outSize);
        lock.lock();
        --busy_;
        changed_.notify_all();
    }
    // The first thread out after the end runs the close, once the requests in
    // progress have returned.
    if (closeTaken_) return;
    closeTaken_ = true;
    changed_.wait(lock, [&] { return busy_ == 0; });
    lock.unlock();
    handler_.Closed(shared_from_this());
    {
        std::lock_guard<std::mutex> send(sendMutex_);
        sendClosed_ = true;
        ::shutdown(sock_, SHUT_RDWR);
    }
    lock.lock();
    finished_ = true;
}

bool Connection::Finished() {
    std::lock_guard<std::mutex> lock(mutex_);
    return finished_;
}

void Connection::Join() {
    for (;;) {
        std::vector<std::thread> threads;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (threads_.empty()) return;
            threads.swap(threads_);
        }
        for (auto& t : threads) {
            if (t.get_id() == std::this_thread::get_id())
                t.detach();  // the last reference went away on this thread
            else if (t.joinable())
                t.join();
        }
    }
}

// ---- ChannelServer ----

ChannelServer::ChannelServer(std::string socketPath, ChannelHandler& handler)
    : path_(std::move(socketPath)), handler_(handler) {}

ChannelServer::~ChannelServer() { Stop(); }

bool ChannelServer::Start(std::string& error) {
    return listener_.Start(
        path_,
        [this](int sock, pid_t pid) {
            auto connection = std::make_shared<Connection>(sock, pid, handler_);
            Reap(false);
            std::lock_guard<std::mutex> lock(mutex_);
            connections_.push_back(connection);
            connection->Start();
        },
        error);
}

void ChannelServer::Stop() {
    listener_.Stop();
    Reap(true);
}

void ChannelServer::Reap(bool all) {
    std::vector<std::shared_ptr<Connection>> done;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (all) {
            for (auto& c : connections_) c->Shutdown();
            done.swap(connections_);
        } else {
            for (auto it = connections_.begin(); it != connections_.end();) {
                if ((*it)->Finished()) {
                    done.push_back(*it);
                    it = connections_.erase(it);
                } else {
                    ++it;
                }
            }
        }
    }
    for (auto& c : done) c->Join();
}

}  // namespace host

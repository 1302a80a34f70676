// The device channel's host end: one listening Unix socket per published device
// interface, one connection per client handle, frames as platform/device_wire.h
// gives them.
//
// Each connection has one thread, which reads its frames and runs each request
// without a hop. A request that waits for its client (a view mapped into the
// client, answered on the same connection) keeps the thread: while it waits, the
// thread goes on reading, routes map answers and keeps the requests it reads (a
// bounded backlog) for after the wait. So a connection never costs more than one
// thread, whatever its client sends, and has at most one view request waiting for
// its client; a client that does not answer within kMapAnswerTimeout fails its own
// request. A connection's thread and socket are released as soon as it ends.
// Nothing a connection's thread runs lets an exception escape it.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/unix_listener.h"
#include "platform/device_wire.h"

namespace host {

class Connection;
struct ConnectionSet;

// What a published interface does with its connections (the I/O manager).
class ChannelHandler {
public:
    virtual ~ChannelHandler() = default;
    // A client connected; the Win32 result of opening it (the driver's Create).
    // The connection is kept only when it is 0.
    virtual uint32_t Open(const std::shared_ptr<Connection>& connection) = 0;
    // One request. It is answered through Connection::SendReply, at once or later
    // from any thread. `sender` is the process that wrote the request, as the kernel
    // reports it (0: not established: no credentials, the bytes of more than one
    // process, or a process of another user); it need not be the process that opened
    // the connection (a forked child writes on the socket it inherited). `thread` is
    // the thread id the client says sent it (0: none); nothing is taken on trust from it.
    virtual void Request(const std::shared_ptr<Connection>& connection, uint64_t tag,
                         plat::wire::RequestKind kind, uint32_t code, const uint8_t* in,
                         uint32_t inSize, uint32_t outSize, pid_t sender, uint32_t thread) = 0;
    // The client closed its handle, died, or sent a malformed frame: clean up and close
    // the file object. Runs once, after every Request call of the connection returned.
    virtual void Closed(const std::shared_ptr<Connection>& connection) = 0;
};

// How long a view request waits for its client's answer.
constexpr std::chrono::milliseconds kMapAnswerTimeout{5000};
// Requests read while a view request waits, kept for after it; past these the wait
// reads no more (and so ends at its time-out without an answer).
constexpr size_t kMaxBacklogFrames = 256;
constexpr size_t kMaxBacklogBytes = 4u << 20;
// Seconds a reply may wait for room in a client's socket before the connection ends.
constexpr int kSendTimeoutSeconds = 5;
// The Win32 code of STATUS_INSUFFICIENT_RESOURCES.
constexpr uint32_t kErrorNoSystemResources = 1450;
// ERROR_REQ_NOT_ACCEP: as many connections as the host takes are open. The open of a
// newcomer past the bound fails with it; no driver status maps to it.
constexpr uint32_t kErrorRequestNotAccepted = 71;

// The most channel connections that a host holds at once, all its devices together:
// each holds a thread and a descriptor, which are the host's, whatever the device. Far
// above real use (16 boards, each open in 64 processes at once).
constexpr size_t kMaxChannelConnections = 1024;

// kMaxChannelConnections, or half the soft descriptor limit when that is fewer: the
// other half is left for the host's own files, its control sessions and the blocks
// it maps into clients.
size_t DefaultConnectionBound();

// The channel connections of a host's servers, counted against one bound.
class ConnectionBound {
public:
    explicit ConnectionBound(size_t most) : most_(most) {}
    size_t Most() const { return most_; }
    // Counts one more connection; false (nothing counted) when the bound is reached.
    bool Take();
    void Give() { held_.fetch_sub(1, std::memory_order_relaxed); }

private:
    const size_t most_;
    std::atomic<size_t> held_{0};
};

class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(int sock, pid_t pid, ChannelHandler& handler);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // The client process that opened the connection (from the socket's peer
    // credentials).
    pid_t Pid() const { return pid_; }

    // Sends a reply frame; false when the connection is gone (the reply is dropped).
    bool SendReply(uint64_t tag, uint32_t dispatch, uint32_t completion, uint32_t information,
                   const void* data, uint32_t dataSize);

    // Maps `size` bytes of the memfd read-only into the client and returns the
    // client's address; 0 with `error` (an errno) when the client refused, did not
    // answer within kMapAnswerTimeout (ETIMEDOUT; later view requests of the
    // connection then fail at once until a late answer comes), or the connection
    // ended. One at a time per connection: a second caller waits for the first.
    uint64_t MapIntoClient(int memfd, uint64_t size, int& error);
    // Tells the client to drop a view made by MapIntoClient.
    void UnmapInClient(uint64_t address, uint64_t size);

    // Ends the connection: the client sees the end of its stream after the handler's
    // Closed has run.
    void Shutdown();

    // The handler's per-connection state (its file object).
    std::shared_ptr<void> context;

private:
    friend class ChannelServer;

    struct Frame {
        pid_t sender = 0;  // the process that wrote the frame, 0 when not established
        plat::wire::FrameHeader header{};
        plat::wire::RequestBody request{};
        plat::wire::MapAnswerBody answer{};
        std::vector<uint8_t> input;
    };
    enum class ReadResult { kFrame, kEnd, kTimedOut };

    // Starts the connection's thread, named `threadName`; false when it cannot be had
    // (the client is answered STATUS_INSUFFICIENT_RESOURCES and the socket closed).
    // The connection is counted in `bound` (taken by the caller) until it is over.
    bool Start(std::shared_ptr<ConnectionSet> set, std::shared_ptr<ConnectionBound> bound,
               const std::string& threadName);
    // Leaves the server's set and the bound: the last thing the connection does.
    void Leave();
    void Run();
    void Serve();
    // The next request frame, from the backlog or the socket (map answers are routed
    // on the way); false at the end of the stream or on a malformed frame.
    bool NextRequest(Frame& frame);
    // Reads one frame; with `deadline`, first waits for the socket to become readable
    // until then (kTimedOut). Only the connection's thread reads.
    ReadResult ReadFrame(Frame& frame, const std::chrono::steady_clock::time_point* deadline);
    void RouteAnswer(const Frame& frame);
    void Dispatch(const Frame& frame);
    void CloseSocket();
    // Sends one frame; sendMutex_ held. A failed send ends the connection.
    bool SendLocked(const plat::wire::FrameHeader& header, const void* part1, size_t size1, const void* part2,
                    size_t size2, int passFd);

    const int sock_;
    const pid_t pid_;
    const uid_t uid_;  // the user whose processes may send on the connection
    ChannelHandler& handler_;
    plat::wire::FrameReader reader_;
    std::atomic<std::thread::id> thread_{};  // the connection's thread
    std::shared_ptr<ConnectionSet> set_;
    std::shared_ptr<ConnectionBound> bound_;

    std::mutex sendMutex_;
    bool sendClosed_ = false;  // under sendMutex_
    std::mutex fdMutex_;
    bool sockClosed_ = false;  // under fdMutex_

    std::mutex mutex_;
    std::condition_variable changed_;
    bool ending_ = false;         // end of stream or a malformed frame
    bool mapBusy_ = false;        // a view request waits for its client
    bool mapUnanswered_ = false;  // the last one got no answer in time
    uint64_t nextMapTag_ = 1;
    struct MapWait {
        bool answered = false;
        plat::wire::MapAnswerBody answer{};
    };
    std::map<uint64_t, MapWait*> mapWaits_;
    std::map<uint64_t, uint64_t> abandonedMaps_;  // tag -> size of view requests given up
    std::deque<Frame> backlog_;  // only the connection's thread touches it
    size_t backlogBytes_ = 0;
};

// One listening interface socket and its connections.
class ChannelServer {
public:
    // `board`: the number of the board behind the interface, which its threads carry
    // in their names ("accept b0", "pid 12345 b0"). `bound`: the host's bound on
    // connections, shared by its servers; a newcomer past it is answered
    // kErrorRequestNotAccepted and closed, and the connections open go on.
    ChannelServer(std::string socketPath, ChannelHandler& handler, int board,
                  std::shared_ptr<ConnectionBound> bound);
    ~ChannelServer();  // Stop()
    ChannelServer(const ChannelServer&) = delete;
    ChannelServer& operator=(const ChannelServer&) = delete;

    // Binds the socket (mode 0600) and starts accepting. False with `error` set.
    bool Start(std::string& error);
    // Removes the socket, ends every connection (each gets its Closed) and waits until
    // they are over.
    void Stop();

    const std::string& Path() const { return path_; }
    // Connections not yet over.
    size_t ConnectionCount() const;

private:
    const std::string path_;
    ChannelHandler& handler_;
    const std::string boardSuffix_;  // " b<board>"
    UnixListener listener_;
    std::shared_ptr<ConnectionSet> set_;
    std::shared_ptr<ConnectionBound> bound_;
};

}  // namespace host

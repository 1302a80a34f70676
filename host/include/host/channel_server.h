// The device channel's host end: one listening Unix socket per published device
// interface, one connection per client handle, frames as platform/device_wire.h
// gives them.
//
// Requests are served on the connection's own threads without a hop: the thread
// that reads a request runs it. When a request must wait for its client (a view
// mapped into the client, answered on the same connection), another thread takes
// over reading, so the connection goes on being served meanwhile.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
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

// What a published interface does with its connections (the I/O manager).
class ChannelHandler {
public:
    virtual ~ChannelHandler() = default;
    // A client connected; the Win32 result of opening it (the driver's Create).
    // The connection is kept only when it is 0.
    virtual uint32_t Open(const std::shared_ptr<Connection>& connection) = 0;
    // One request. It is answered through Connection::SendReply, at once or later
    // from any thread.
    virtual void Request(const std::shared_ptr<Connection>& connection, uint64_t tag,
                         plat::wire::RequestKind kind, uint32_t code, const uint8_t* in,
                         uint32_t inSize, uint32_t outSize) = 0;
    // The client closed its handle, died, or sent a malformed frame: clean up and close
    // the file object. Runs once, after every Request call of the connection returned.
    virtual void Closed(const std::shared_ptr<Connection>& connection) = 0;
};

class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(int sock, pid_t pid, ChannelHandler& handler);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // The client process (from the socket's peer credentials).
    pid_t Pid() const { return pid_; }

    // Sends a reply frame; false when the connection is gone (the reply is dropped).
    bool SendReply(uint64_t tag, uint32_t dispatch, uint32_t completion, uint32_t information,
                   const void* data, uint32_t dataSize);

    // Maps `size` bytes of the memfd read-only into the client and returns the
    // client's address; 0 with `error` (an errno) when the client refused or the
    // connection ended. Waits for the client's answer.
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

    void Start();
    void Serve();
    void SpawnLocked();
    void HandOffReadingLocked();
    bool Finished();
    void Join();

    const int sock_;
    const pid_t pid_;
    ChannelHandler& handler_;
    plat::wire::FrameReader reader_;

    std::mutex sendMutex_;
    bool sendClosed_ = false;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::thread::id readerThread_{};  // the thread that holds the reader's role, if any
    bool ending_ = false;             // end of stream or a malformed frame
    bool closeTaken_ = false;         // a thread runs the handler's Closed
    bool finished_ = false;           // the connection is over
    int busy_ = 0;                    // threads inside the handler's Request
    int idle_ = 0;                    // threads waiting for the reader's role
    uint64_t nextMapTag_ = 1;
    struct MapWait {
        bool answered = false;
        plat::wire::MapAnswerBody answer{};
    };
    std::map<uint64_t, MapWait*> mapWaits_;
    std::vector<std::thread> threads_;
};

// One listening interface socket and its connections.
class ChannelServer {
public:
    ChannelServer(std::string socketPath, ChannelHandler& handler);
    ~ChannelServer();  // Stop()
    ChannelServer(const ChannelServer&) = delete;
    ChannelServer& operator=(const ChannelServer&) = delete;

    // Binds the socket (mode 0600) and starts accepting. False with `error` set.
    bool Start(std::string& error);
    // Removes the socket, ends every connection (each gets its Closed) and waits for
    // their threads.
    void Stop();

    const std::string& Path() const { return path_; }

private:
    void Reap(bool all);

    const std::string path_;
    ChannelHandler& handler_;
    UnixListener listener_;
    std::mutex mutex_;
    std::vector<std::shared_ptr<Connection>> connections_;
};

}  // namespace host

// A listening Unix stream socket with its accept thread. Only peers of the host's
// own user are accepted (the device directory is private too); each accepted socket
// goes to the callback, which owns it.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <thread>

#include "platform/descriptors.h"

namespace host {

// Whether an accept that failed with `error` would fail again at once (no
// descriptor or memory to be had): the listener then rests before it tries again,
// from kMinAcceptRestMs doubling up to kMaxAcceptRestMs while the shortage lasts.
bool AcceptShortOf(int error);
constexpr int kMinAcceptRestMs = 10;
constexpr int kMaxAcceptRestMs = 1000;

class UnixListener {
public:
    using OnAccept = std::function<void(int sock, pid_t peer)>;

    UnixListener() = default;
    ~UnixListener() { Stop(); }
    UnixListener(const UnixListener&) = delete;
    UnixListener& operator=(const UnixListener&) = delete;

    // Binds `path` (replacing a stale socket of the user's there, mode 0600) and
    // starts accepting on a thread named `threadName` (kx::NameCurrentThread).
    bool Start(const std::string& path, const std::string& threadName, OnAccept onAccept, std::string& error);
    // Stops accepting and removes the socket (when its name still names the one
    // bound). Idempotent.
    void Stop();

private:
    void Loop();

    std::string path_;
    plat::FileId boundId_;  // the socket file bound at path_
    OnAccept onAccept_;
    int listenFd_ = -1;
    int wakeFds_[2] = {-1, -1};
    std::thread acceptor_;
};

}  // namespace host

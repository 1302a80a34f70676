// The control socket: line commands to a running host, for tests and users.
// Each command is one line (the last may lack its newline: it is answered at the
// end of the input); the answer is zero or more data lines, then "ok" or
// "error <message>". A line over 4096 bytes is answered "error line too long" and
// ends the session. At most kMaxControlSessions sessions are open at once; a
// newcomer past them is answered "error too many control sessions (64 at most);
// try again once one has ended" and closed. A session waits at most
// kControlIdleSeconds for each command line (a person may type slowly) and at most
// kControlSendSeconds for room for each answer (a peer that does not read); past
// either it is closed, so that a peer that stays cannot hold a session for ever. An
// idle one is told "error no command for 300 s; the session is closed" first.
// Commands:
//   list                  one line per device: "<N> <name> <state>"
//   start N | stop N | remove N
//   knob N KEY VALUE...   sets a board knob; the value is every word after the key,
//                         in the board file's form ("knob 0 hold_region 4 0")
//   knob N KEY [ARGS...]  one data line: the knob's value; a read-only knob's query
//                         takes arguments ("knob 0 ao 4 1")
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "host/unix_listener.h"

namespace host {

class Host;

constexpr size_t kMaxControlSessions = 64;
constexpr int kControlIdleSeconds = 300;
constexpr int kControlSendSeconds = 10;

// For tests only: the two bounds above for the sessions that start afterwards, in
// every control server of the process. Zero or less puts a bound back to its default.
void SetControlSessionBoundsForTest(std::chrono::seconds idle, std::chrono::seconds send);

class ControlServer {
public:
    ControlServer(Host& host, std::string path);
    ~ControlServer();  // Stop()
    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

    bool Start(std::string& error);
    // Removes the socket, ends the sessions and waits for them. Idempotent.
    void Stop();
    // Sessions not yet over (each has a thread, released when it ends).
    size_t SessionCount() const;

    // Runs one command line; the answer's lines, the last "ok" or "error ...".
    std::vector<std::string> Execute(const std::string& line);

private:
    // The open sessions; shared with their threads, which end on their own.
    struct Sessions {
        mutable std::mutex mutex;
        std::condition_variable empty;
        std::set<int> socks;
    };

    void Session(int sock);

    Host& host_;
    const std::string path_;
    UnixListener listener_;
    std::shared_ptr<Sessions> sessions_ = std::make_shared<Sessions>();
};

}  // namespace host

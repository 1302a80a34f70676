#include "host/control_server.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <system_error>
#include <thread>

#include "host/host.h"
#include "kernel/thread_name.h"

namespace host {

namespace {

// The longest command line taken; a longer one ends the session.
constexpr size_t kMaxLine = 4096;

bool ParseNumber(const std::string& text, int& number) {
    if (text.empty() || text.size() > 6) return false;
    number = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        number = number * 10 + (c - '0');
    }
    return true;
}

using Clock = std::chrono::steady_clock;

// The bounds of the sessions that start next (SetControlSessionBoundsForTest).
std::atomic<int> g_idleSeconds{kControlIdleSeconds};
std::atomic<int> g_sendSeconds{kControlSendSeconds};

// Waits until `sock` is ready for `events` or has ended: 1 then, 0 once `deadline`
// has passed, -1 on a failure.
int WaitUntil(int sock, short events, Clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return 0;
        pollfd p{sock, events, 0};
        const int n = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left, 60 * 1000)));
        if (n > 0) return 1;
        if (n < 0 && errno != EINTR) return -1;
    }
}

// False when the text did not all go by `deadline` (the peer does not read) or the
// session is broken.
bool WriteAll(int sock, const std::string& text, Clock::time_point deadline) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::send(sock, text.data() + done, text.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (WaitUntil(sock, POLLOUT, deadline) <= 0) return false;
            continue;
        }
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// A last word to a peer that is then let go: the send does not wait (the text is
// far smaller than a socket's buffer), so nothing waits for a peer that does not
// read.
void SayOnce(int sock, const std::string& text) {
    (void)!::send(sock, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

// Written to a newcomer past the bound, which is then closed. The socket is the
// listener's own still.
void RefuseSession(int sock) {
    SayOnce(sock, "error too many control sessions (" + std::to_string(kMaxControlSessions) +
                      " at most); try again once one has ended\n");
    ::close(sock);
}

}  // namespace

void SetControlSessionBoundsForTest(std::chrono::seconds idle, std::chrono::seconds send) {
    g_idleSeconds = idle.count() > 0 ? static_cast<int>(idle.count()) : kControlIdleSeconds;
    g_sendSeconds = send.count() > 0 ? static_cast<int>(send.count()) : kControlSendSeconds;
}

ControlServer::ControlServer(Host& host, std::string path) : host_(host), path_(std::move(path)) {}

ControlServer::~ControlServer() { Stop(); }

bool ControlServer::Start(std::string& error) {
    return listener_.Start(
        path_, "accept control",
        [this](int sock, pid_t peer) {
            std::shared_ptr<Sessions> sessions = sessions_;
            {
                std::lock_guard<std::mutex> lock(sessions->mutex);
                // Each session holds a thread and a descriptor: past the bound a
                // newcomer is told why and let go, and the others go on.
                if (sessions->socks.size() >= kMaxControlSessions) {
                    RefuseSession(sock);
                    return;
                }
                sessions->socks.insert(sock);
            }
            try {
                // A session's thread ends on its own and is released then; Stop waits
                // for the set of sessions to empty.
                std::thread([this, sock, sessions, peer] {
                    kx::NameCurrentThread("control " + std::to_string(peer));
                    try {
                        Session(sock);
                    } catch (...) {
                        // Nothing escapes the thread; the session ends.
                    }
                    std::lock_guard<std::mutex> lock(sessions->mutex);
                    sessions->socks.erase(sock);
                    ::close(sock);
                    if (sessions->socks.empty()) sessions->empty.notify_all();
                }).detach();
            } catch (const std::system_error&) {
                SayOnce(sock, "error no resources for a session\n");
                std::lock_guard<std::mutex> lock(sessions->mutex);
                sessions->socks.erase(sock);
                ::close(sock);
                if (sessions->socks.empty()) sessions->empty.notify_all();
            }
        },
        error);
}

void ControlServer::Stop() {
    listener_.Stop();
    std::unique_lock<std::mutex> lock(sessions_->mutex);
    for (int sock : sessions_->socks) ::shutdown(sock, SHUT_RDWR);
    sessions_->empty.wait(lock, [&] { return sessions_->socks.empty(); });
}

size_t ControlServer::SessionCount() const {
    std::lock_guard<std::mutex> lock(sessions_->mutex);
    return sessions_->socks.size();
}

void ControlServer::Session(int sock) {
    const std::chrono::seconds idle(g_idleSeconds.load()), sendBound(g_sendSeconds.load());
    std::string pending;
    char buf[512];
    // Each command line must come whole within the idle bound of the last answer
    // (or of the start): a peer that sends nothing, or a line that never ends, lets
    // the session go.
    Clock::time_point lineDeadline = Clock::now() + idle;
    for (;;) {
        const int ready = WaitUntil(sock, POLLIN, lineDeadline);
        if (ready == 0)
            SayOnce(sock, "error no command for " + std::to_string(idle.count()) + " s; the session is closed\n");
        if (ready <= 0) return;
        ssize_t n = ::recv(sock, buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n < 0) return;
        const bool end = n == 0;
        pending.append(buf, static_cast<size_t>(n));
        // Each complete line; at the end of the input, a last line without its newline.
        size_t stop;
        bool answered = false;
        while ((stop = pending.find('\n')) != std::string::npos || (end && !pending.empty())) {
            if (stop == std::string::npos) stop = pending.size();
            if (stop > kMaxLine) break;
            std::string line = pending.substr(0, stop);
            pending.erase(0, stop + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            std::string answer;
            for (const std::string& out : Execute(line)) answer += out + "\n";
            if (!WriteAll(sock, answer, Clock::now() + sendBound)) return;
            answered = true;
        }
        if (pending.size() > kMaxLine) {
            WriteAll(sock, "error line too long\n", Clock::now() + sendBound);
            return;
        }
        if (end) return;
        if (answered) lineDeadline = Clock::now() + idle;
    }
}

std::vector<std::string> ControlServer::Execute(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    std::vector<std::string> out;
    std::string error;
    int number = 0;
    const std::string command = words.empty() ? "" : words[0];
    bool numbered = words.size() >= 2 && ParseNumber(words[1], number);
    bool ok = false;
    if (command == "list" && words.size() == 1) {
        for (const DeviceInfo& d : host_.Devices())
            out.push_back(std::to_string(d.number) + " " + d.name + " " + DeviceStateName(d.state));
        ok = true;
    } else if ((command == "start" || command == "stop" || command == "remove") &&
               words.size() == 2 && numbered) {
        ok = command == "start"  ? host_.StartDevice(number, error)
             : command == "stop" ? host_.StopDevice(number, error)
                                 : host_.RemoveDevice(number, error);
    } else if (command == "knob" && words.size() >= 3 && numbered) {
        // The value, or a query's arguments, is every word after the key:
        // "knob 0 hold_region 4 0", "knob 0 ao 4 1".
        std::string rest;
        for (size_t k = 3; k < words.size(); ++k) rest += (k > 3 ? " " : "") + words[k];
        if (rest.empty() || host_.IsQueryKnob(number, words[2])) {
            std::string value;
            ok = host_.GetKnob(number, rest.empty() ? words[2] : words[2] + " " + rest, value, error);
            if (ok) out.push_back(value);
        } else {
            ok = host_.SetKnob(number, words[2], rest, error);
        }
    } else {
        error = "unknown command: " + line;
    }
    out.push_back(ok ? "ok" : "error " + error);
    return out;
}

}  // namespace host

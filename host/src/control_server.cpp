#include "host/control_server.h"

#include <sys/socket.h>
#include <unistd.h>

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

bool WriteAll(int sock, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::send(sock, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Written to a newcomer past the bound, which is then closed. The socket is the
// listener's own still: nothing waits for a peer that does not read (the answer is
// far smaller than a socket's buffer, and the send does not block).
void RefuseSession(int sock) {
    const std::string why = "error too many control sessions (" + std::to_string(kMaxControlSessions) +
                            " at most); try again once one has ended\n";
    (void)!::send(sock, why.data(), why.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::close(sock);
}

}  // namespace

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
                WriteAll(sock, "error no resources for a session\n");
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
    std::string pending;
    char buf[512];
    for (;;) {
        ssize_t n = ::recv(sock, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return;
        const bool end = n == 0;
        pending.append(buf, static_cast<size_t>(n));
        // Each complete line; at the end of the input, a last line without its newline.
        size_t stop;
        while ((stop = pending.find('\n')) != std::string::npos || (end && !pending.empty())) {
            if (stop == std::string::npos) stop = pending.size();
            if (stop > kMaxLine) break;
            std::string line = pending.substr(0, stop);
            pending.erase(0, stop + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            std::string answer;
            for (const std::string& out : Execute(line)) answer += out + "\n";
            if (!WriteAll(sock, answer)) return;
        }
        if (pending.size() > kMaxLine) {
            WriteAll(sock, "error line too long\n");
            return;
        }
        if (end) return;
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

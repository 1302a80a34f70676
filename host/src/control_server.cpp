#include "host/control_server.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <system_error>
#include <thread>

#include "host/host.h"

namespace host {

namespace {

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

}  // namespace

ControlServer::ControlServer(Host& host, std::string path) : host_(host), path_(std::move(path)) {}

ControlServer::~ControlServer() { Stop(); }

bool ControlServer::Start(std::string& error) {
    return listener_.Start(
        path_,
        [this](int sock, pid_t) {
            std::shared_ptr<Sessions> sessions = sessions_;
            {
                std::lock_guard<std::mutex> lock(sessions->mutex);
                sessions->socks.insert(sock);
            }
            try {
                // A session's thread ends on its own and is released then; Stop waits
                // for the set of sessions to empty.
                std::thread([this, sock, sessions] {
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
        if (n <= 0) break;
        pending.append(buf, static_cast<size_t>(n));
        if (pending.size() > 4096 && pending.find('\n') == std::string::npos) break;
        size_t end;
        bool ok = true;
        while (ok && (end = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            std::string answer;
            for (const std::string& out : Execute(line)) answer += out + "\n";
            ok = WriteAll(sock, answer);
        }
        if (!ok) break;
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
    } else if (command == "knob" && words.size() >= 4 && numbered) {
        // The value is every word after the key: "knob 0 hold_region 4 0".
        std::string value = words[3];
        for (size_t k = 4; k < words.size(); ++k) value += " " + words[k];
        ok = host_.SetKnob(number, words[2], value, error);
    } else if (command == "knob" && words.size() == 3 && numbered) {
        std::string value;
        ok = host_.GetKnob(number, words[2], value, error);
        if (ok) out.push_back(value);
    } else {
        error = "unknown command: " + line;
    }
    out.push_back(ok ? "ok" : "error " + error);
    return out;
}

}  // namespace host

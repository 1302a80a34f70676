// trovan-logd: listens on the logging pipe, serves up to 256 clients at once and
// appends every 512-byte record as one line to a file or to the standard output,
// with the sender's pid and the text's control characters escaped.
//
//   trovan-logd [--pipe NAME] [--output FILE]
//
// The pipe is the Unix stream socket NAME (default "VexaDebugLoggingPipe") in
// the per-user runtime directory. SIGTERM, SIGINT or SIGHUP stops the server cleanly:
// records already sent are written, the socket is removed.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/pipe.h"

namespace {

constexpr size_t kRecordSize = 512;
constexpr const char* kDefaultPipeName = "VexaDebugLoggingPipe";

struct Options {
    std::string pipeName = kDefaultPipeName;
    std::string outputPath;  // empty: standard output
    bool help = false;       // --help or -h: print the help and do nothing else
};

constexpr const char* kUsage = "usage: trovan-logd [--pipe NAME] [--output FILE]";

constexpr const char* kHelp =
    "Listens on the logging pipe and writes each record the library processes send\n"
    "as one line, 'YYYY-MM-DD hh:mm:ss.mmm <pid> <text>', until SIGTERM, SIGINT or SIGHUP.\n"
    "\n"
    "  --pipe NAME    the pipe: the Unix socket NAME in the runtime folder.\n"
    "                 Default: VexaDebugLoggingPipe, the name the library sends to\n"
    "                 (another name receives from no library process)\n"
    "  --output FILE  append the lines to FILE (made with mode 0600 when missing).\n"
    "                 Default: standard output\n"
    "  --help         print this and exit\n"
    "\n"
    "Environment:\n"
    "  XDG_RUNTIME_DIR  the runtime folder when it names a private folder of yours;\n"
    "                   else /tmp/trovan-<uid>";

// False with `error` naming the word that is no option, or the option that lacks
// its value (an empty value is a missing one).
bool ParseOptions(int argc, char** argv, Options& options, std::string& error) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            options.help = true;
            continue;
        }
        if (arg != "--pipe" && arg != "--output") {
            error = "unknown option " + arg;
            return false;
        }
        if (i + 1 >= argc || argv[i + 1][0] == '\0') {
            error = arg + " needs a value";
            return false;
        }
        (arg == "--pipe" ? options.pipeName : options.outputPath) = argv[++i];
    }
    return true;
}

bool WriteAll(int fd, const char* data, size_t len) {
    while (len > 0) {
        ssize_t n = write(fd, data, len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

// The clients served at once; a newcomer past them is told why and closed.
constexpr size_t kMaxClients = 256;
constexpr const char* kRefusal = "trovan-logd: too many clients (256 at most); try again later\n";

// After an accept that failed for want of a descriptor or of memory, the listener is
// left out of the poll for a while (the queued connection would make it readable at
// once again): from 10 ms, doubling up to a second while the shortage lasts.
constexpr int kMinAcceptRestMs = 10;
constexpr int kMaxAcceptRestMs = 1000;

// One connected client and the part of its current record received so far.
struct Client {
    int fd = -1;
    pid_t pid = 0;  // the sender of the record's first bytes, as the kernel names it
    char record[kRecordSize] = {};
    size_t filled = 0;
};

// The text as one line: control characters escaped (\n, \r, \t, \xHH for the
// other bytes below 0x20 and for 0x7f), other bytes as they are. A backslash stays
// as it is: the library's records come escaped already, their backslashes doubled,
// and escaping it again would write each of its escapes twice.
std::string EscapedLine(const char* text, size_t len) {
    std::string out;
    out.reserve(len + 16);
    for (size_t i = 0; i < len; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        switch (c) {
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20 || c == 0x7f) {
                static const char kHex[] = "0123456789abcdef";
                out += "\\x";
                out += kHex[c >> 4];
                out += kHex[c & 0xf];
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out;
}

// The length of the record's "YYYY-MM-DD hh:mm:ss.mmm " time stamp, 0 when it has none.
size_t StampLength(const char* text, size_t len) {
    static const char kForm[] = "dddd-dd-dd dd:dd:dd.ddd ";
    const size_t n = sizeof kForm - 1;
    if (len < n) return 0;
    for (size_t i = 0; i < n; ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        if (kForm[i] == 'd' ? !digit : text[i] != kForm[i]) return 0;
    }
    return n;
}

// The local time now in the time stamp's form, with its space.
std::string StampNow() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    char out[64];
    std::snprintf(out, sizeof out, "%04d-%02d-%02d %02d:%02d:%02d.%03d ", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(now.tv_nsec / 1000000));
    return out;
}

class LogServer {
public:
    LogServer(std::string path, int outputFd) : path_(std::move(path)), outputFd_(outputFd) {}
    ~LogServer() {
        for (auto& c : clients_) close(c->fd);
        if (listenFd_ >= 0) {
            close(listenFd_);
            unlink(path_.c_str());
        }
    }

    bool Listen();
    // Serves until a signal arrives on `signalFd`.
    void Run(int signalFd);

private:
    bool RemoveStaleSocket();
    // False when the accept failed for want of a descriptor or of memory.
    bool Accept();
    // Reads what the client has sent; false when it has gone.
    bool Receive(Client& c);
    void WriteRecord(const Client& c);
    void DrainAll();

    std::string path_;
    int outputFd_;
    int listenFd_ = -1;
    std::vector<std::unique_ptr<Client>> clients_;
    bool refusing_ = false;  // said once on standard error until a client has gone
};

sockaddr_un AddressOf(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return addr;
}

// A socket file left by a server that is gone may be replaced; a live server or
// a file that is not a socket is left alone.
bool LogServer::RemoveStaleSocket() {
    struct stat st {};
    if (lstat(path_.c_str(), &st) != 0) return errno == ENOENT;
    if (!S_ISSOCK(st.st_mode)) {
        std::fprintf(stderr, "trovan-logd: %s exists and is not a socket\n", path_.c_str());
        return false;
    }
    int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un addr = AddressOf(path_);
    const bool live = probe >= 0 && connect(probe, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    if (probe >= 0) close(probe);
    if (live) {
        std::fprintf(stderr, "trovan-logd: a server already listens on %s\n", path_.c_str());
        return false;
    }
    return unlink(path_.c_str()) == 0;
}

bool LogServer::Listen() {
    if (!RemoveStaleSocket()) return false;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    // Each read comes with its sender's credentials: a record is written with the pid
    // of the process that sent it, whatever pid its text claims.
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
    const sockaddr_un addr = AddressOf(path_);
    // Only this user may connect.
    const mode_t oldMask = umask(0177);
    const bool bound = bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    umask(oldMask);
    if (!bound || listen(fd, SOMAXCONN) != 0) {
        std::fprintf(stderr, "trovan-logd: cannot listen on %s: %s\n", path_.c_str(), std::strerror(errno));
        if (bound) unlink(path_.c_str());
        close(fd);
        return false;
    }
    listenFd_ = fd;
    std::fprintf(stderr, "trovan-logd: listening on %s\n", path_.c_str());
    return true;
}

bool LogServer::Accept() {
    for (;;) {
        int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return errno == EAGAIN || errno == EWOULDBLOCK;
        }
        ucred peer{};
        socklen_t len = sizeof peer;
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != getuid()) {
            close(fd);  // another user's process
            continue;
        }
        if (clients_.size() >= kMaxClients) {
            // Its records would wait unread: it learns why, and its next write fails.
            (void)!send(fd, kRefusal, std::strlen(kRefusal), MSG_NOSIGNAL | MSG_DONTWAIT);
            close(fd);
            if (!refusing_)
                std::fprintf(stderr, "trovan-logd: %zu clients connected; refusing newcomers until one has gone\n",
                             kMaxClients);
            refusing_ = true;
            continue;
        }
        auto c = std::make_unique<Client>();
        c->fd = fd;
        c->pid = peer.pid;
        clients_.push_back(std::move(c));
    }
}

bool LogServer::Receive(Client& c) {
    for (;;) {
        iovec part{c.record + c.filled, kRecordSize - c.filled};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
        msghdr msg{};
        msg.msg_iov = &part;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        ssize_t n = recvmsg(c.fd, &msg, MSG_CMSG_CLOEXEC);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        if (n <= 0) return false;  // gone; a partial record is dropped
        // The kernel names the sender of what one read returns (a read never joins
        // two senders' bytes); a record is its first bytes' sender's.
        if (c.filled == 0) {
            for (cmsghdr* h = CMSG_FIRSTHDR(&msg); h; h = CMSG_NXTHDR(&msg, h)) {
                if (h->cmsg_level == SOL_SOCKET && h->cmsg_type == SCM_CREDENTIALS &&
                    h->cmsg_len >= CMSG_LEN(sizeof(ucred))) {
                    ucred sender{};
                    std::memcpy(&sender, CMSG_DATA(h), sizeof sender);
                    if (sender.pid > 0) c.pid = sender.pid;
                }
            }
        }
        c.filled += static_cast<size_t>(n);
        if (c.filled == kRecordSize) {
            WriteRecord(c);
            c.filled = 0;
        }
    }
}

// "<time stamp> <pid> <text>": the time stamp the client gave (the time of its
// message), else the time now; the pid the kernel named, in place of the one the
// record gives; the text with its control characters escaped, so that the record
// is one line whatever it holds.
void LogServer::WriteRecord(const Client& c) {
    // The text ends at its terminating zero; a line feed of its own is not doubled.
    size_t len = strnlen(c.record, kRecordSize);
    while (len > 0 && (c.record[len - 1] == '\n' || c.record[len - 1] == '\r')) --len;
    const char* text = c.record;
    const size_t stamp = StampLength(text, len);
    std::string line = stamp ? std::string(text, stamp) : StampNow();
    text += stamp;
    len -= stamp;
    if (stamp) {
        // The pid the record claims is dropped.
        size_t digits = 0;
        while (digits < len && text[digits] >= '0' && text[digits] <= '9') ++digits;
        if (digits > 0 && digits < len && text[digits] == ' ') {
            text += digits + 1;
            len -= digits + 1;
        } else if (digits > 0 && digits == len) {
            text += digits;
            len = 0;
        }
    }
    line += std::to_string(c.pid) + " " + EscapedLine(text, len) + "\n";
    WriteAll(outputFd_, line.data(), line.size());
}

// At a stop: clients still waiting to be accepted may have sent records too.
void LogServer::DrainAll() {
    Accept();
    for (auto& c : clients_) Receive(*c);
}

void LogServer::Run(int signalFd) {
    using Clock = std::chrono::steady_clock;
    int restMs = 0;  // the listener's present rest after a shortage; 0: none
    Clock::time_point restUntil{};
    for (;;) {
        const auto left = [&] {
            return std::chrono::ceil<std::chrono::milliseconds>(restUntil - Clock::now()).count();
        };
        const bool resting = restMs > 0 && left() > 0;
        std::vector<pollfd> fds;
        fds.push_back({signalFd, POLLIN, 0});
        fds.push_back({resting ? -1 : listenFd_, POLLIN, 0});
        for (auto& c : clients_) fds.push_back({c->fd, POLLIN, 0});
        if (poll(fds.data(), fds.size(), resting ? static_cast<int>(left()) : -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[0].revents) {
            DrainAll();
            return;
        }
        // Clients first, so that the vector still matches the poll set.
        bool gone = false;
        for (size_t i = clients_.size(); i-- > 0;) {
            if (fds[i + 2].revents && !Receive(*clients_[i])) {
                close(clients_[i]->fd);
                clients_.erase(clients_.begin() + static_cast<std::ptrdiff_t>(i));
                gone = true;
            }
        }
        if (gone) {
            refusing_ = false;
            restUntil = Clock::now();  // a descriptor came free: the listener is tried now
        }
        if (restMs > 0 ? left() <= 0 : (fds[1].revents != 0)) {
            if (Accept()) {
                restMs = 0;
            } else {
                restMs = restMs > 0 ? std::min(restMs * 2, kMaxAcceptRestMs) : kMinAcceptRestMs;
                restUntil = Clock::now() + std::chrono::milliseconds(restMs);
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    std::string error;
    if (!ParseOptions(argc, argv, options, error)) {
        std::fprintf(stderr, "trovan-logd: %s\n%s\n", error.c_str(), kUsage);
        return 2;
    }
    if (options.help) {
        std::printf("%s\n%s\n", kUsage, kHelp);
        return 0;
    }
    const std::string path = plat::PipePath(options.pipeName);
    if (path.empty()) {
        std::fprintf(stderr, "trovan-logd: no usable socket path for pipe \"%s\"\n", options.pipeName.c_str());
        return 1;
    }
    int outputFd = STDOUT_FILENO;
    if (!options.outputPath.empty()) {
        outputFd = open(options.outputPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (outputFd < 0) {
            std::fprintf(stderr, "trovan-logd: cannot open %s: %s\n", options.outputPath.c_str(),
                         std::strerror(errno));
            return 1;
        }
    }

    signal(SIGPIPE, SIG_IGN);
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGHUP);  // a closed terminal
    sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
    const int signalFd = signalfd(-1, &stopSignals, SFD_CLOEXEC);
    if (signalFd < 0) return 1;

    int rc = 1;
    {
        LogServer server(path, outputFd);
        if (server.Listen()) {
            server.Run(signalFd);
            rc = 0;
        }
    }
    close(signalFd);
    if (outputFd != STDOUT_FILENO) close(outputFd);
    return rc;
}

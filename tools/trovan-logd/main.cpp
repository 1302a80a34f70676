// trovan-logd: listens on the logging pipe, serves up to 256 clients at once and
// appends every 512-byte record as one line to a file or to the standard output,
// with the sender's pid and the text's control characters escaped.
//
//   trovan-logd [--pipe NAME] [--output FILE]
//
// The pipe is the Unix stream socket NAME (default "VexaDebugLoggingPipe") in
// the per-user runtime directory. SIGTERM, SIGINT or SIGHUP stops the server cleanly:
// records already sent are written as far as the output takes them at once, the
// socket is removed.
//
// Serving clients never waits for the output. A pipe, FIFO or terminal whose reader
// is slow is written only when it has room; records wait for it in a bounded queue,
// and past it are dropped and counted. A record goes whole or not at all.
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
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/descriptors.h"
#include "platform/line_file.h"
#include "platform/one_line.h"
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
    "  --pipe NAME    the pipe: the Unix socket NAME in the runtime folder; a plain\n"
    "                 name, without a slash and not . or .. (exit 1).\n"
    "                 Default: VexaDebugLoggingPipe, the name the library sends to\n"
    "                 (another name receives from no library process)\n"
    "  --output FILE  append the lines to FILE (made with mode 0600 when missing; a\n"
    "                 FIFO is waited for until it has a reader).\n"
    "                 Default: standard output\n"
    "  --help, -h     print this and exit\n"
    "\n"
    "Environment:\n"
    "  XDG_RUNTIME_DIR  the runtime folder when it names a private folder of yours;\n"
    "                   else /tmp/trovan-<uid>\n"
    "\n"
    "Exit status:\n"
    "  0  stopped by SIGTERM, SIGINT or SIGHUP, or after --help\n"
    "  1  a failed start: a NAME with a slash (or . or ..) or whose socket path is\n"
    "     too long, no usable runtime folder, an --output FILE that cannot be\n"
    "     opened, a pipe with a server already or that cannot be listened on (the\n"
    "     reason on standard error)\n"
    "  2  a wrong option or a missing value";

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

// The records that wait for a slow reader of the output, in bytes of their lines
// (some thousands of records).
constexpr size_t kQueueLimit = 256 * 1024;
// At the stop, how long a record that went in part may take to be finished.
constexpr int kStopFinishMs = 1000;

// Where the lines go. A regular file takes a record at once or fails; a pipe, a
// FIFO, a terminal or a socket may have no room, and then its records wait, in
// order, until the server's poll finds room. No write waits for the reader.
//
// A failure (a full disk, the file-size limit, a reader that has gone) is said
// once on standard error, until a record goes again; each record meanwhile is
// tried, and dropped and counted when it fails. The records dropped (so also those
// past the queue's bound) are counted, and the count said when records go again,
// or at the stop.
class Output {
public:
    // `fd`: the descriptor the lines go to; `own`: whether the server opened it
    // (its flags are then the server's to set). `name` names it in messages.
    Output(int fd, bool own, std::string name);
    ~Output();
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    // Writes the line, or queues it while the output has no room.
    void Put(std::string line);
    // Writes what waits, as far as the output takes it without waiting.
    void Flush();
    // The descriptor to poll for room; -1 while nothing waits.
    int PollFd() const { return queue_.empty() ? -1 : fd_; }
    // At the stop: what the output takes now is written; the rest is dropped, and
    // the records dropped are said.
    void Stop();

private:
    // Writes part of `data` without waiting for room: the bytes written, or -1
    // with errno (EAGAIN when the output has no room).
    ssize_t WriteSome(const char* data, size_t len) const;
    // Writes the first waiting record on; false when it has to wait or failed.
    bool WriteHead();
    void Fail(int error);
    void Drop(unsigned long long records);
    void SayGoingAgain();

    int fd_;
    int ownFd_ = -1;        // a description of the output of the server's own, closed at the end
    bool regular_ = false;  // a regular file: its writes never wait for room
    bool socket_ = false;   // a socket: sent to without waiting, whatever its flags
    bool guarded_ = false;  // a description shared with others, left blocking: written only after POLLOUT
    std::string name_;
    std::deque<std::string> queue_;
    size_t queued_ = 0;     // the bytes of the queue's lines
    size_t headSent_ = 0;   // the bytes of the first waiting record written already
    unsigned long long dropped_ = 0;
    bool failing_ = false;  // a failure said, until a record goes again
    bool full_ = false;     // the queue's bound reached: records dropped until it is half empty
};

Output::Output(int fd, bool own, std::string name) : fd_(fd), name_(std::move(name)) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return;  // written as it is; a write that fails is said
    regular_ = S_ISREG(st.st_mode);
    socket_ = S_ISSOCK(st.st_mode);
    if (regular_ || socket_) return;
    if (own) {
        // The server's own description (--output): it may be made non-blocking.
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        return;
    }
    // The standard output the server was given is shared with others (a shell, the
    // other programs of a pipeline): its flags are left as they are. A pipe, a FIFO
    // or a terminal is opened again, as a description of the server's own that does
    // not wait. Another device, or where that is refused, is written only when the
    // poll has found room (a record is shorter than PIPE_BUF, so a pipe then takes
    // it whole at once).
    if (S_ISFIFO(st.st_mode) || isatty(fd)) {
        const std::string again = "/proc/self/fd/" + std::to_string(fd);
        ownFd_ = open(again.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    }
    if (ownFd_ >= 0)
        fd_ = ownFd_;
    else
        guarded_ = true;
}

Output::~Output() {
    if (ownFd_ >= 0) close(ownFd_);
}

ssize_t Output::WriteSome(const char* data, size_t len) const {
    if (socket_) return send(fd_, data, len, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (guarded_) {
        pollfd p{fd_, POLLOUT, 0};
        if (poll(&p, 1, 0) <= 0) {
            errno = EAGAIN;
            return -1;
        }
    }
    return write(fd_, data, len);
}

bool Output::WriteHead() {
    const std::string& line = queue_.front();
    while (headSent_ < line.size()) {
        const ssize_t n = WriteSome(line.data() + headSent_, line.size() - headSent_);
        if (n > 0) {
            headSent_ += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // A pipe's record written in part is finished when there is room again.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
        const int error = n == 0 ? EIO : errno;
        // A file that took part of the record: the part is taken back, so that the file
        // ends at a record's end (what another writer added since stays).
        if (regular_ && headSent_ > 0) plat::TakeBackPart(fd_, static_cast<off_t>(headSent_));
        Fail(error);
        return false;
    }
    queued_ -= line.size();
    queue_.pop_front();
    headSent_ = 0;
    if (failing_ || (full_ && queued_ <= kQueueLimit / 2)) SayGoingAgain();
    return true;
}

void Output::Put(std::string line) {
    if (full_ || (!queue_.empty() && queued_ + line.size() > kQueueLimit)) {
        if (!full_ && !failing_)
            std::fprintf(stderr, "trovan-logd: %s is not read; records are dropped until it is\n", name_.c_str());
        full_ = true;
        Drop(1);
        return;
    }
    queued_ += line.size();
    queue_.push_back(std::move(line));
    Flush();
}

void Output::Flush() {
    while (!queue_.empty() && WriteHead()) {
    }
}

void Output::Fail(int error) {
    if (!failing_)
        std::fprintf(stderr, "trovan-logd: cannot write to %s: %s\n", name_.c_str(), std::strerror(error));
    failing_ = true;
    full_ = false;
    // What waits goes no more (a record written in part among it).
    Drop(queue_.size());
    queue_.clear();
    queued_ = 0;
    headSent_ = 0;
}

void Output::Drop(unsigned long long records) { dropped_ += records; }

void Output::SayGoingAgain() {
    if (dropped_ > 0)
        std::fprintf(stderr, "trovan-logd: %s takes records again; records dropped: %llu\n", name_.c_str(), dropped_);
    dropped_ = 0;
    failing_ = false;
    full_ = false;
}

void Output::Stop() {
    Flush();
    // A terminal or a socket may have taken part of a record: the rest is given a
    // moment to go, so that the output does not end in part of a line.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStopFinishMs);
    while (headSent_ > 0) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
        pollfd p{fd_, POLLOUT, 0};
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0 || WriteHead()) break;
    }
    Drop(queue_.size());
    headSent_ = 0;
    queue_.clear();
    queued_ = 0;
    if (dropped_ > 0)
        std::fprintf(stderr, "trovan-logd: stopping; records dropped: %llu (not written to %s)\n", dropped_,
                     name_.c_str());
    dropped_ = 0;
}

class LogServer {
public:
    LogServer(std::string path, Output& output) : path_(std::move(path)), output_(output) {}
    ~LogServer() {
        for (auto& c : clients_) close(c->fd);
        if (listenFd_ >= 0) {
            close(listenFd_);
            unlink(path_.c_str());
        }
    }

    bool Listen();
    // Serves until a signal arrives on `signalFd`; false when the wait for clients failed.
    bool Run(int signalFd);

private:
    bool RemoveStaleSocket();
    // False when the accept failed for want of a descriptor or of memory.
    bool Accept();
    // Reads what the client has sent; false when it has gone.
    bool Receive(Client& c);
    void WriteRecord(const Client& c);
    void DrainAll();

    std::string path_;
    Output& output_;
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
    if (unlink(path_.c_str()) == 0) return true;
    std::fprintf(stderr, "trovan-logd: cannot remove the stale socket %s: %s\n", path_.c_str(), std::strerror(errno));
    return false;
}

bool LogServer::Listen() {
    if (!RemoveStaleSocket()) return false;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        std::fprintf(stderr, "trovan-logd: cannot listen on %s: %s\n", path_.c_str(), std::strerror(errno));
        return false;
    }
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
    // Its control characters escaped (one_line.h); its backslashes come doubled
    // already and stay as they are.
    line += std::to_string(c.pid) + " " + plat::OneLine(std::string_view(text, len), std::string::npos,
                                                        plat::Backslash::kKept) + "\n";
    output_.Put(std::move(line));
}

// At a stop: clients still waiting to be accepted may have sent records too.
void LogServer::DrainAll() {
    Accept();
    for (auto& c : clients_) Receive(*c);
}

bool LogServer::Run(int signalFd) {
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
        fds.push_back({output_.PollFd(), POLLOUT, 0});
        for (auto& c : clients_) fds.push_back({c->fd, POLLIN, 0});
        if (poll(fds.data(), fds.size(), resting ? static_cast<int>(left()) : -1) < 0) {
            if (errno == EINTR) continue;
            std::fprintf(stderr, "trovan-logd: cannot wait for clients: %s\n", std::strerror(errno));
            return false;
        }
        if (fds[0].revents) {
            DrainAll();
            output_.Stop();
            return true;
        }
        if (fds[2].revents) output_.Flush();
        // Clients first, so that the vector still matches the poll set.
        bool gone = false;
        for (size_t i = clients_.size(); i-- > 0;) {
            if (fds[i + 3].revents && !Receive(*clients_[i])) {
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

// A stop signal that comes before the server takes them through its signal
// descriptor (while the open of a FIFO output waits for its reader) ends it at once,
// with the status of a stop: nothing is made yet.
void ExitAtOnce(int) { _exit(0); }

}  // namespace

int main(int argc, char** argv) {
    if (!plat::FillStandardDescriptors()) return 1;  // with nowhere, perhaps, to say it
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
    struct sigaction stop {};
    stop.sa_handler = ExitAtOnce;
    sigfillset(&stop.sa_mask);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal, &stop, nullptr);
    int outputFd = STDOUT_FILENO;
    if (!options.outputPath.empty()) {
        // A FIFO waits here for its reader, before the server listens.
        outputFd = open(options.outputPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (outputFd < 0) {
            std::fprintf(stderr, "trovan-logd: cannot open %s: %s\n", options.outputPath.c_str(),
                         std::strerror(errno));
            return 1;
        }
    }

    // A reader that has gone, and the file-size limit, fail the write (EPIPE, EFBIG),
    // which is said, instead of ending the server.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGHUP);  // a closed terminal
    sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
    const int signalFd = signalfd(-1, &stopSignals, SFD_CLOEXEC);
    if (signalFd < 0) {
        std::fprintf(stderr, "trovan-logd: cannot take the stop signals: %s\n", std::strerror(errno));
        return 1;
    }

    int rc = 1;
    {
        Output output(outputFd, outputFd != STDOUT_FILENO,
                      options.outputPath.empty() ? "standard output" : options.outputPath);
        LogServer server(path, output);
        if (server.Listen() && server.Run(signalFd)) rc = 0;
    }
    close(signalFd);
    if (outputFd != STDOUT_FILENO) close(outputFd);
    return rc;
}

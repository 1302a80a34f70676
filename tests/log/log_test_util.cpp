/*
 * Provides the helpers the log tests share: temporary folders, file reading and listing, checks of
 * timestamped record text, and capture of what the debugger and console sinks receive through the
 * platform's capture hooks. LogServer runs the log server program as a child tied to the test;
 * callers wait on WaitListening before sending records, and Stop or the destructor ends it.
 * ConnectToServer and SendRecord talk to that server as a client with fixed-size records.
 * LibraryProcess drives the helper program through pipes, one command line per reply line, and
 * Quit ends it by closing its input.
 */
#include "log_test_util.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "../support/tied_child.h"
#include "../support/wait_for.h"
#include "core/ss_log.h"
#include "platform/console.h"
#include "platform/debug_output.h"
#include "platform/pipe.h"

// Passed to posix_spawn so the helper inherits the test's environment, including any
// TROVAN_SYSTEM_DIR set with setenv.
extern char** environ;

namespace logtest {

std::string MakeTempDir() {
    std::string pattern = SandboxDir() + "/tmp-XXXXXX";
    // mkdtemp rewrites the XXXXXX in place in the string's own buffer; the tests cannot go on
    // without the folder, so failure aborts.
    if (!mkdtemp(pattern.data())) std::abort();
    return pattern;
}

std::string ReadFile(const std::string& path) {
    // A file that cannot be opened yields an empty string.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::vector<std::string> ListDir(const std::string& dir) {
    std::vector<std::string> names;
    // The error_code form turns a missing folder into an empty list instead of an exception.
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) names.push_back(e.path().filename());
    // Sorted so that two listings of the same folder compare equal whatever order the filesystem
    // gives.
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // getline drops the '\n' but keeps a '\r' before it.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool MatchesShape(const std::string& text, const std::string& shape) {
    if (text.size() != shape.size()) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        // Each '#' stands for exactly one digit and everything else must match as is, so "##:##"
        // matches "12:34" but not "1:234".
        const bool ok = shape[i] == '#' ? (text[i] >= '0' && text[i] <= '9') : text[i] == shape[i];
        if (!ok) return false;
    }
    return true;
}

std::string RecordShape(const std::string& text) {
    // One '#' per digit of the timestamp, then this process's id, as the server writes each
    // record.
    return "####-##-## ##:##:##.### " + std::to_string(getpid()) + " " + text;
}

SinkCapture::SinkCapture() {
    // The hooks may run on other threads, so every access to the captured lists takes the lock.
    plat::SetDebugOutputCapture([this](const std::string& t) {
        std::lock_guard<std::mutex> l(lock_);
        debug_.push_back(t);
    });
    plat::SetConsoleCaptureForTest([this](const std::string& t) {
        std::lock_guard<std::mutex> l(lock_);
        console_.push_back(t);
    });
}

SinkCapture::~SinkCapture() {
    // The hooks capture this, so they are removed before the object goes away.
    plat::SetDebugOutputCapture(nullptr);
    plat::SetConsoleCaptureForTest(nullptr);
}

std::vector<std::string> SinkCapture::Debug() {
    std::lock_guard<std::mutex> l(lock_);
    return debug_;
}

std::vector<std::string> SinkCapture::Console() {
    std::lock_guard<std::mutex> l(lock_);
    return console_;
}

void SinkCapture::Clear() {
    std::lock_guard<std::mutex> l(lock_);
    debug_.clear();
    console_.clear();
}

namespace {

pid_t Spawn(const std::vector<std::string>& args, posix_spawn_file_actions_t* actions) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    // argv[0] must be a path, since posix_spawn does not search PATH.
    if (posix_spawn(&pid, argv[0], actions, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
}

int WaitExit(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    // A death by signal maps to 128 plus the signal, so SIGKILL (9) gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

LogServer::LogServer(const std::string& pipeName, const std::string& outputPath)
    : LogServer(pipeName, LogServerStart{{"--output", outputPath}, -1, {}, {}}) {}

LogServer::LogServer(const std::string& pipeName, const LogServerStart& start) : pipeName_(pipeName) {
    std::vector<std::string> args = {TROVAN_LOGD_PATH, "--pipe", pipeName};
    args.insert(args.end(), start.options.begin(), start.options.end());
    // Remembers the --output value for Lines(); if it is given twice, the last one wins.
    for (size_t i = 0; i + 1 < start.options.size(); ++i)
        if (start.options[i] == "--output") outputPath_ = start.options[i + 1];
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int err = start.stderrPath.empty()
                        ? -1
                        : open(start.stderrPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    // Between the fork and the exec only calls that are safe in a child of a
    // process with threads.
    pid_ = testdrv::ForkTiedChild([&] {
        // Status 127 tells a failed redirection or exec apart from the server's own exit codes.
        if (start.stdoutFd >= 0 && dup2(start.stdoutFd, STDOUT_FILENO) < 0) _exit(127);
        if (err >= 0 && dup2(err, STDERR_FILENO) < 0) _exit(127);
        for (int fd : start.closed) close(fd);
        execv(argv[0], argv.data());
        _exit(127);
    });
    if (err >= 0) close(err);
}

LogServer::~LogServer() {
    if (pid_ > 0) Stop();
}

bool LogServer::WaitListening() {
    // Readiness, not timing: poll until the socket accepts or the server is gone.
    for (int attempt = 0; attempt < 20000; ++attempt) {
        plat::PipeHandle h = plat::ConnectPipe(pipeName_);
        if (h != plat::kInvalidPipe) {
            plat::ClosePipe(h);
            return true;
        }
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            // The child is already reaped, so clearing pid_ keeps Stop from signalling a reused
            // id.
            pid_ = -1;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

int LogServer::Stop() {
    if (pid_ <= 0) return -1;
    kill(pid_, SIGTERM);
    int status = 0;
    // Waits up to thirty seconds after SIGTERM; if the server has not ended, it is killed, reaped,
    // and -1 is returned.
    const bool ended = testdrv::WaitFor([&] { return waitpid(pid_, &status, WNOHANG) == pid_; },
                                        std::chrono::seconds(30));
    if (!ended) {
        kill(pid_, SIGKILL);
        WaitExit(pid_);
    }
    pid_ = -1;
    if (!ended) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::vector<std::string> LogServer::Lines() const { return SplitLines(ReadFile(outputPath_)); }

int ConnectToServer(const std::string& pipeName) {
    const std::string path = plat::PipePath(pipeName);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Copies the terminating NUL too.
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool SendRecord(int fd, const std::string& text) {
    char record[kSSLogRecordSize] = {};
    // Zero-filled and cut to size minus one, so each record carries at least one NUL.
    std::memcpy(record, text.data(), std::min(text.size(), sizeof record - 1));
    // A server that does not read fails the send at its bound, instead of hanging it.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (size_t sent = 0; sent < sizeof record;) {
        // MSG_DONTWAIT with poll keeps the thirty-second bound; MSG_NOSIGNAL turns a closed peer
        // into an error instead of SIGPIPE.
        const ssize_t n = send(fd, record + sent, sizeof record - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
        if (std::chrono::steady_clock::now() > end) return false;
        pollfd room{fd, POLLOUT, 0};
        poll(&room, 1, 100);
    }
    return true;
}

// The descriptor on which the library process answers.
constexpr int kReplyFd = 3;

LibraryProcess::LibraryProcess() {
    int in[2], out[2];
    // Close-on-exec: the helper keeps only its standard input and the reply descriptor.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child reads commands from in[0] as its standard input and writes replies to out[1] as
    // descriptor 3.
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], kReplyFd);
    pid_ = Spawn({TROVAN_LOG_HELPER_PATH}, &actions);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes the child's ends so that closing toChild_ gives the helper end of input.
    close(in[0]);
    close(out[1]);
    toChild_ = in[1];
    fromChild_ = fdopen(out[0], "r");
}

LibraryProcess::~LibraryProcess() {
    if (pid_ > 0) Quit();
}

// Writes one line and reads one reply such as "0 3"; failures come back as the texts "write
// failed" or "no reply".
std::string LibraryProcess::Command(const std::string& command) {
    const std::string line = command + "\n";
    if (write(toChild_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return "write failed";
    char reply[256];
    if (!fgets(reply, sizeof reply, fromChild_)) return "no reply";
    std::string r = reply;
    if (!r.empty() && r.back() == '\n') r.pop_back();
    return r;
}

int LibraryProcess::Quit() {
    if (pid_ <= 0) return -1;
    // fclose of the reply stream comes before the wait, and the exit status is returned as
    // WaitExit reports it.
    close(toChild_);  // end of input: the helper exits, unloading the library
    fclose(fromChild_);
    int rc = WaitExit(pid_);
    pid_ = -1;
    return rc;
}

}  // namespace logtest

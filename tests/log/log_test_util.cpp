#include "log_test_util.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/console.h"
#include "platform/debug_output.h"
#include "platform/pipe.h"

extern char** environ;

namespace logtest {

std::string MakeTempDir() {
    std::string pattern = SandboxDir() + "/tmp-XXXXXX";
    if (!mkdtemp(pattern.data())) std::abort();
    return pattern;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::vector<std::string> ListDir(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool MatchesShape(const std::string& text, const std::string& shape) {
    if (text.size() != shape.size()) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const bool ok = shape[i] == '#' ? (text[i] >= '0' && text[i] <= '9') : text[i] == shape[i];
        if (!ok) return false;
    }
    return true;
}

std::string RecordShape(const std::string& text) {
    return "####-##-## ##:##:##.### " + std::to_string(getpid()) + " " + text;
}

SinkCapture::SinkCapture() {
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
    if (posix_spawn(&pid, argv[0], actions, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
}

int WaitExit(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

LogServer::LogServer(const std::string& pipeName, const std::string& outputPath)
    : pipeName_(pipeName), outputPath_(outputPath) {
    pid_ = Spawn({TROVAN_LOGD_PATH, "--pipe", pipeName, "--output", outputPath}, nullptr);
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
    int rc = WaitExit(pid_);
    pid_ = -1;
    return rc;
}

std::vector<std::string> LogServer::Lines() const { return SplitLines(ReadFile(outputPath_)); }

// The descriptor on which the library process answers.
constexpr int kReplyFd = 3;

LibraryProcess::LibraryProcess() {
    int in[2], out[2];
    // Close-on-exec: the helper keeps only its standard input and the reply descriptor.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], kReplyFd);
    pid_ = Spawn({TROVAN_LOG_HELPER_PATH}, &actions);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    toChild_ = in[1];
    fromChild_ = fdopen(out[0], "r");
}

LibraryProcess::~LibraryProcess() {
    if (pid_ > 0) Quit();
}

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
    close(toChild_);  // end of input: the helper exits, unloading the library
    fclose(fromChild_);
    int rc = WaitExit(pid_);
    pid_ = -1;
    return rc;
}

}  // namespace logtest

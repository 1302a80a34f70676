/*
 * Starts a host binary as a child process with a fresh temporary device directory, then stops it
 * and removes the directory. The constructor forks and execs the binary with its stdout on a pipe,
 * and waits for the first line it prints. Terminate and Kill each signal and reap the child once,
 * then clear pid_ so later calls do nothing. ControlCommand sends one text line over a Unix socket
 * and collects the answer lines until the final one.
 */
#include "host_process.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tied_child.h"

namespace testdrv {

HostProcess::HostProcess(const std::string& hostBinary, int devices)
    : HostProcess(hostBinary, {"--devices", std::to_string(devices)}) {}

HostProcess::HostProcess(const std::string& hostBinary, const std::vector<std::string>& args,
                         const std::vector<std::string>& env) {
    char pattern[] = "/tmp/trovan-test-XXXXXX";
    // If mkdtemp fails, the object stays empty: dir_ is "", pid_ is -1 and ready_ is false, so the
    // destructor removes nothing.
    if (!::mkdtemp(pattern)) return;
    dir_ = std::string(pattern) + "/devices";
    ::setenv("TROVAN_DEVICE_DIR", dir_.c_str(), 1);
    // Built before the fork: the child only execs.
    std::vector<std::string> argStrings{hostBinary, "--device-dir", dir_};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argStrings) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStrings(env);  // first, so that they win over inherited ones
    for (char** e = environ; *e != nullptr; ++e) envStrings.emplace_back(*e);
    std::vector<char*> envp;
    for (std::string& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);
    int out[2];
    if (::pipe(out) != 0) return;
    // The child's stdout goes into the pipe. The parent then closes its own write end so that the
    // read below sees end of stream if the child exits without printing.
    pid_ = ForkTiedChild([&] {
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        ::execve(argv[0], argv.data(), envp.data());
    });
    ::close(out[1]);
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    // Only an exact first line "ready" counts. A child that dies after printing "rea" leaves
    // ready_ false.
    ready_ = line == "ready";
}

HostProcess::~HostProcess() {
    Terminate();
    if (!dir_.empty()) {
        // Drops the "/devices" suffix to reach the folder mkdtemp made, so the whole tree goes.
        std::string root = dir_.substr(0, dir_.rfind('/'));
        std::string command = "rm -rf '" + root + "'";
        (void)!std::system(command.c_str());
    }
}

int HostProcess::Terminate(int signal) {
    if (pid_ <= 0) return -1;
    ::kill(pid_, signal);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
}

void HostProcess::Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

std::string ControlCommand(const std::string& path, const std::string& command) {
    int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    if (::connect(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(sock);
        return "error connect";
    }
    std::string line = command + "\n";
    (void)!::write(sock, line.data(), line.size());
    std::string answer, current;
    bool first = true;  // an empty data line (an empty knob value) is kept
    char c;
    while (::read(sock, &c, 1) == 1) {
        if (c != '\n') {
            current += c;
            continue;
        }
        answer += first ? current : "\n" + current;
        first = false;
        // Stops at the final line instead of waiting for the socket to close. For example, lines
        // "a" then "ok" give "a\nok".
        if (current == "ok" || current.rfind("error", 0) == 0) break;
        current.clear();
    }
    ::close(sock);
    return answer;
}

}  // namespace testdrv

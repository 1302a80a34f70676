// trovan-logd's start: what it finds at its socket's name (a socket whose server is
// gone, a live server, anything that is not a socket), a runtime folder too long for
// the socket's path, and an output FIFO that has no reader yet.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../support/proc_entries.h"
#include "../support/tied_child.h"
#include "../support/wait_for.h"
#include "log_test_util.h"
#include "platform/pipe.h"

extern char** environ;

namespace {

using std::chrono::seconds;

struct Ended {
    int status = -1;  // as waitpid gives it; -1: it did not end within 30 s (it was killed)
    std::string said;  // its standard error
};

// Runs trovan-logd on the pipe `pipeName` until it ends, its output into `output`,
// its runtime folder `runtime` (empty: the sandbox's).
Ended RunToItsEnd(const std::string& pipeName, const std::string& output, const std::string& runtime = "") {
    std::vector<std::string> args = {TROVAN_LOGD_PATH, "--pipe", pipeName, "--output", output};
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (runtime.empty() || std::strncmp(*e, "XDG_RUNTIME_DIR=", 16) != 0) env.push_back(*e);
    if (!runtime.empty()) env.push_back("XDG_RUNTIME_DIR=" + runtime);
    std::vector<char*> argv, envp;
    for (std::string& a : args) argv.push_back(a.data());
    for (std::string& e : env) envp.push_back(e.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    Ended ended;
    int err[2];
    if (pipe2(err, O_CLOEXEC) != 0) return ended;
    const pid_t pid = testdrv::ForkTiedChild([&] {
        if (dup2(err[1], STDERR_FILENO) < 0) _exit(127);
        execve(argv[0], argv.data(), envp.data());
    });
    close(err[1]);
    int status = 0;
    if (pid > 0 && !testdrv::WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, seconds(30))) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    } else if (pid > 0) {
        ended.status = status;
    }
    char buf[512];
    for (ssize_t n; (n = read(err[0], buf, sizeof buf)) > 0;) ended.said.append(buf, static_cast<size_t>(n));
    close(err[0]);
    return ended;
}

bool ExitedWith(int status, int code) { return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == code; }

// Whether the server of `pipeName` writes a record sent to it into `output` (a file)
// within 30 s.
bool Serves(const std::string& pipeName, const std::string& output, const std::string& text) {
    const int client = logtest::ConnectToServer(pipeName);
    const bool sent = client >= 0 && logtest::SendRecord(client, text);
    if (client >= 0) close(client);
    return sent && testdrv::WaitFor(
                       [&] { return logtest::ReadFile(output).find(" " + text + "\n") != std::string::npos; },
                       seconds(30));
}

// A socket file bound at `path` with no server listening on it: what a server
// that was killed leaves.
bool LeaveDeadSocket(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const bool bound = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    if (fd >= 0) close(fd);
    return bound;
}

// A socket left by a server that is gone (bound, and nobody listens) is replaced:
// the new server serves on it.
TEST(LogServerStart, ASocketWhoseServerIsGoneIsReplaced) {
    const std::string dir = logtest::MakeTempDir();
    const std::string pipe = "logd-start-dead";
    const std::string path = plat::PipePath(pipe);
    ASSERT_TRUE(LeaveDeadSocket(path)) << std::strerror(errno);
    logtest::LogServer server(pipe, logtest::LogServerStart{{"--output", dir + "/out"}, -1, dir + "/said", {}});
    ASSERT_TRUE(server.WaitListening()) << logtest::ReadFile(dir + "/said");
    EXPECT_TRUE(Serves(pipe, dir + "/out", "after the dead one"));
    EXPECT_EQ(server.Stop(), 0);
}

// Anything else at the socket's name is left as it is, and the start fails with the
// reason (exit 1): a live server, which serves on, and whatever is not a socket. A
// runtime folder too long for the socket's path fails the start the same way and
// gets nothing in it.
TEST(LogServerStart, WhatHoldsItsNameIsLeftAndTheStartRefused) {
    const std::string dir = logtest::MakeTempDir();
    const std::string pipe = "logd-start-refused";
    const std::string path = plat::PipePath(pipe);
    // A private runtime folder of its own, whose socket path is one byte too long.
    const std::string runtime = dir + "/run-";
    const std::string longRuntime =
        runtime + std::string(sizeof(sockaddr_un{}.sun_path) - runtime.size() - 1 - pipe.size(), 'r');
    ASSERT_EQ(mkdir(longRuntime.c_str(), 0700), 0);
    ASSERT_EQ((longRuntime + "/" + pipe).size(), sizeof(sockaddr_un{}.sun_path));
    std::unique_ptr<logtest::LogServer> first;
    struct Case {
        const char* what;
        std::function<bool()> make;  // puts it at `path`
        std::string runtime;         // empty: the sandbox's
        std::string reason;
    };
    const std::string outside = dir + "/outside";
    const Case cases[] = {
        {"a live server",
         [&] {
             first = std::make_unique<logtest::LogServer>(
                 pipe, logtest::LogServerStart{{"--output", dir + "/first"}, -1, dir + "/first.said", {}});
             return first->WaitListening();
         },
         "", "a server already listens on " + path},
        {"a file", [&] { return static_cast<bool>(std::ofstream(path) << "someone else's\n"); }, "",
         path + " exists and is not a socket"},
        {"a FIFO", [&] { return mkfifo(path.c_str(), 0600) == 0; }, "", path + " exists and is not a socket"},
        {"a directory", [&] { return mkdir(path.c_str(), 0700) == 0; }, "", path + " exists and is not a socket"},
        {"a symbolic link to a dead server's socket",
         [&] { return LeaveDeadSocket(outside) && symlink(outside.c_str(), path.c_str()) == 0; }, "",
         path + " exists and is not a socket"},
        {"a runtime folder too long for the socket's path", [] { return true; }, longRuntime,
         "no usable socket path for pipe \"" + pipe + "\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(c.make()) << std::strerror(errno);
        struct stat before {};
        const bool there = lstat(path.c_str(), &before) == 0;
        const Ended ended = RunToItsEnd(pipe, dir + "/second", c.runtime);
        EXPECT_TRUE(ExitedWith(ended.status, 1)) << ended.status << ": " << ended.said;
        EXPECT_EQ(ended.said, "trovan-logd: " + c.reason + "\n");
        struct stat after {};
        EXPECT_EQ(lstat(path.c_str(), &after) == 0, there);
        if (there) {
            EXPECT_EQ(after.st_ino, before.st_ino);
            EXPECT_EQ(after.st_mode, before.st_mode);
            EXPECT_EQ(after.st_size, before.st_size);
        }
        if (S_ISREG(after.st_mode)) {
            EXPECT_EQ(logtest::ReadFile(path), "someone else's\n");
        }
        EXPECT_TRUE(logtest::ListDir(longRuntime).empty());
        if (first) {
            EXPECT_TRUE(Serves(pipe, dir + "/first", "the first serves on"));
            EXPECT_EQ(first->Stop(), 0);
            first.reset();
        }
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
        std::filesystem::remove_all(outside, ignored);
    }
}

// An output FIFO is opened before the server listens, and the open waits for the
// FIFO's reader: meanwhile no client can connect and no socket is made. A reader
// that comes lets the server start and serve; each stop signal ends the wait with
// status 0, and nothing is left.
TEST(LogServerStart, AnOutputFifoIsWaitedForBeforeTheServerListens) {
    const std::string dir = logtest::MakeTempDir();
    for (const int signal : {0, SIGTERM, SIGINT, SIGHUP}) {  // 0: a reader comes
        SCOPED_TRACE(signal == 0 ? "a reader comes" : strsignal(signal));
        const std::string pipe = "logd-start-fifo-" + std::to_string(signal);
        const std::string fifo = dir + "/" + pipe;
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        logtest::LogServer server(pipe, logtest::LogServerStart{{"--output", fifo}, -1, dir + "/said", {}});
        ASSERT_TRUE(testdrv::WaitFor([&] { return testdrv::WaitsInOpen(server.Pid()); }, seconds(30)));
        const int early = logtest::ConnectToServer(pipe);
        EXPECT_LT(early, 0) << "a client connected before the output had a reader";
        if (early >= 0) close(early);
        struct stat st {};
        if (signal != 0) {
            ASSERT_EQ(kill(server.Pid(), signal), 0);
            // Ended (not yet reaped, so that Stop reads its status).
            EXPECT_TRUE(testdrv::WaitFor(
                [&] {
                    siginfo_t info{};
                    return waitid(P_PID, static_cast<id_t>(server.Pid()), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                           info.si_pid == server.Pid();
                },
                seconds(30)));
            EXPECT_EQ(server.Stop(), 0);
            EXPECT_NE(lstat(plat::PipePath(pipe).c_str(), &st), 0) << "a socket was made";
            continue;
        }
        const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        ASSERT_TRUE(server.WaitListening());
        const int client = logtest::ConnectToServer(pipe);
        ASSERT_GE(client, 0);
        EXPECT_TRUE(logtest::SendRecord(client, "through the FIFO"));
        std::string taken;
        EXPECT_TRUE(testdrv::WaitFor(
            [&] {
                char buf[4096];
                for (ssize_t n; (n = read(reader, buf, sizeof buf)) > 0;) taken.append(buf, static_cast<size_t>(n));
                return taken.find(" through the FIFO\n") != std::string::npos;
            },
            seconds(30)))
            << taken;
        close(client);
        EXPECT_EQ(server.Stop(), 0);
        close(reader);
    }
}

}  // namespace

// A host that a test started goes when the test process goes, however it ends: a
// crashed test runs no destructor, and a host left running would hold the test's
// standard error, ctest's pipe, so that ctest waited for its time-out.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "../boards/real_host.h"
#include "host_process.h"

namespace {

// Each starts a host in the calling process and leaks it (the process is to crash);
// the host's pid, or -1 when it did not get ready, and the folder it was given.
pid_t StartTestHost(std::string& dir) {
    auto* host = new testdrv::HostProcess(TROVAN_TEST_HOST);
    dir = host->DeviceDir().substr(0, host->DeviceDir().rfind('/'));
    return host->Ready() ? host->Pid() : -1;
}

pid_t StartBoardHost(std::string& dir) {
    char pattern[] = "/tmp/trovan-child-XXXXXX";
    dir = ::mkdtemp(pattern);
    auto* host = new RealHost(dir, dir + "/devices", {"board_id = 1\n"});
    return host->Ready() ? host->Pid() : -1;
}

struct ChildCase {
    const char* name;
    pid_t (*start)(std::string& dir);
    bool onAThreadThatEnds;  // the host is started by a thread that ends before the crash
};

// A case shows as its name wherever its value is printed (the test list too).
void PrintTo(const ChildCase& c, std::ostream* os) { *os << c.name; }

class HostChild : public ::testing::TestWithParam<ChildCase> {};

// A test process (a fork of this one) whose standard error is a pipe, as ctest's
// is, starts a host and is killed. The pipe reaches its end once the host went too.
TEST_P(HostChild, EndsWithItsCrashedTestProcess) {
    const ChildCase& c = GetParam();
    int output[2], report[2];
    ASSERT_EQ(::pipe(output), 0);
    ASSERT_EQ(::pipe(report), 0);
    const pid_t test = ::fork();
    if (test == 0) {
        ::dup2(output[1], STDERR_FILENO);
        ::close(output[0]);
        ::close(output[1]);
        ::close(report[0]);
        pid_t host = -1;
        std::string dir;
        if (c.onAThreadThatEnds) {
            std::thread([&] { host = c.start(dir); }).join();
        } else {
            host = c.start(dir);
        }
        int alive = 0;  // the host still runs, after the thread that started it ended
        if (host > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            alive = ::waitpid(host, nullptr, WNOHANG) == 0 ? 1 : 0;
        }
        const int words[2] = {host, alive};
        (void)!::write(report[1], words, sizeof words);
        (void)!::write(report[1], dir.data(), dir.size());
        ::raise(SIGKILL);  // a crash: no destructor runs
    }
    ::close(output[1]);
    ::close(report[1]);
    int words[2] = {-1, 0};
    const bool reported = ::read(report[0], words, sizeof words) == sizeof words;
    std::string dir;
    char letter;
    while (::read(report[0], &letter, 1) == 1) dir += letter;
    ::close(report[0]);
    ::waitpid(test, nullptr, 0);
    ASSERT_TRUE(reported);
    const pid_t host = words[0];
    ASSERT_GT(host, 0) << "the host did not get ready";
    EXPECT_EQ(words[1], 1) << "the host went with the thread that started it";

    // The end of the pipe comes when its last writer, the host, has gone; a bound
    // that only keeps a broken build from hanging here.
    bool ended = false;
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         !ended && std::chrono::steady_clock::now() < until;) {
        pollfd p{output[0], POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char buffer[256];
        ended = ::read(output[0], buffer, sizeof buffer) == 0;
    }
    ::close(output[0]);
    EXPECT_TRUE(ended) << "the host outlived its test process";
    if (!ended) ::kill(host, SIGKILL);
    if (dir.rfind("/tmp/trovan-", 0) == 0) (void)!std::system(("rm -rf '" + dir + "'").c_str());
}

INSTANTIATE_TEST_SUITE_P(Starters, HostChild,
                         ::testing::Values(ChildCase{"TestHost", StartTestHost, false},
                                           ChildCase{"BoardHost", StartBoardHost, false},
                                           ChildCase{"TestHostFromAThread", StartTestHost, true}),
                         [](const ::testing::TestParamInfo<ChildCase>& info) { return std::string(info.param.name); });

}  // namespace

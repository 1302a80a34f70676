// The channel under stress: trovan-host's parts in this process (the real driver over
// the default board, published in a private device directory), several client
// processes with several threads each sending checked requests, and some clients
// killed in the middle of their requests. Every surviving client's replies matched
// its requests; afterwards the host's threads, descriptors and the driver's pool tag
// are back where they were before the first client came.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "board/board.h"
#include "driver_factory.h"
#include "host/host.h"
#include "kernel/pool.h"
#include "raw_client.h"

namespace {

pid_t Spawn(const std::vector<std::string>& args) {
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

int Wait(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

class ChannelStress : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/trovan-stress-XXXXXX";
        root_ = ::mkdtemp(pattern);
        dir_ = root_ + "/devices";
        host_ = std::make_unique<host::Host>([] { return CreateVexaKORDDriver(); }, dir_);
        std::string error;
        ASSERT_TRUE(host_->Start(error)) << error;
        std::shared_ptr<board::SimBoard> sim(board::SimBoard::MakeDefault());
        host::Board b;
        b.bus = sim;
        b.start = [raw = sim.get()] { return raw->Start(); };
        b.stop = [raw = sim.get()] { raw->Stop(); };
        ASSERT_EQ(host_->AddBoard(b, error), 0) << error;
    }
    void TearDown() override {
        host_.reset();
        (void)!std::system(("rm -rf '" + root_ + "'").c_str());
    }
    std::string root_, dir_;
    std::unique_ptr<host::Host> host_;
};

TEST_F(ChannelStress, CheckedRepliesAndEverythingBackAtItsBaseline) {
    const pid_t self = ::getpid();
    // Baseline once the device is started and idle.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const int threads = testdrv::ThreadCount(self), fds = testdrv::FdCount(self);
    const kx::PoolUsage pool = kx::PoolUsageOf("Vexa");

    constexpr int kProcesses = 6, kThreads = 4, kRequests = 150, kKilled = 4;
    std::mt19937 rng(7);
    for (int round = 0; round < 2; ++round) {
        std::vector<pid_t> checked, doomed;
        for (int p = 0; p < kProcesses; ++p)
            checked.push_back(Spawn({TROVAN_STRESS_CLIENT, dir_, std::to_string(kThreads), std::to_string(kRequests),
                                     std::to_string(round * 100 + p), std::to_string(p * kThreads)}));
        for (int k = 0; k < kKilled; ++k)
            doomed.push_back(Spawn({TROVAN_STRESS_CLIENT, dir_, std::to_string(kThreads), "1000000",
                                    std::to_string(round * 100 + 50 + k), std::to_string(kProcesses * kThreads + k * kThreads)}));
        for (pid_t pid : doomed) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20 + rng() % 80));
            ::kill(pid, SIGKILL);
        }
        for (pid_t pid : doomed) Wait(pid);
        for (pid_t pid : checked) {
            const int status = Wait(pid);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round << ": " << status;
        }
    }
    EXPECT_TRUE(testdrv::WaitFor(
        [&] {
            const kx::PoolUsage now = kx::PoolUsageOf("Vexa");
            return testdrv::ThreadCount(self) == threads && testdrv::FdCount(self) == fds &&
                   now.blocks == pool.blocks && now.bytes == pool.bytes;
        },
        std::chrono::minutes(1)))
        << testdrv::ThreadCount(self) << " threads (" << threads << "), " << testdrv::FdCount(self)
        << " descriptors (" << fds << "), " << kx::PoolUsageOf("Vexa").blocks << " pool blocks (" << pool.blocks << ")";
}

}  // namespace

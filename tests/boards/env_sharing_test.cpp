// The settings block across processes: what one process sets the others see, and
// a process that opens the block never writes the defaults over it.
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "boards_sandbox.h"
#include "core/env_mgr.h"

extern char** environ;

namespace {

// A started peer process (see env_peer.cpp) and its output.
class Peer {
public:
    explicit Peer(std::vector<std::string> args) {
        args.insert(args.begin(), TROVAN_ENV_PEER);
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int out[2];
        if (::pipe(out) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        if (posix_spawn(&pid_, TROVAN_ENV_PEER, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        out_ = out[0];
    }
    ~Peer() { Wait(); }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    // Waits for the peer; its exit code (-1 when it did not exit normally).
    int Wait() {
        if (out_ >= 0) {
            char buf[256];
            ssize_t n;
            while ((n = ::read(out_, buf, sizeof buf)) > 0) output_.append(buf, static_cast<size_t>(n));
            ::close(out_);
            out_ = -1;
        }
        if (pid_ > 0) {
            int status = 0;
            ::waitpid(pid_, &status, 0);
            pid_ = -1;
            code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        return code_;
    }
    const std::string& Output() {
        Wait();
        return output_;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    int code_ = -1;
    std::string output_;
};

using EnvSharingTest = BoardsSandbox;

TEST_F(EnvSharingTest, SecondProcessSeesTheFirstProcessSettings) {
    g_EnvMgr.SetUnitDist(2, 5, 1000.5);
    g_EnvMgr.SetUnitSpeed(2, 5, 0.125);
    g_EnvMgr.SetPmUnitDist(1, 4, 1, 3.0);
    g_EnvMgr.SetEmergencyDecel(3, 1);
    g_EnvMgr.SetEmergency(3, 1);
    g_EnvMgr.SetRotateAxis(1, 7, 1);
    Peer peer({"show"});
    EXPECT_EQ(peer.Output(), "dist=1000.5 speed=0.125 pm=3 emergency=1 decel=1 all=0 ppr=262144 rotary=1\n");
    EXPECT_EQ(peer.Wait(), 0);
    // The peer's start did not write the defaults over the block either.
    double unit = 0;
    g_EnvMgr.GetUnitDist(2, 5, &unit);
    EXPECT_EQ(unit, 1000.5);
}

TEST_F(EnvSharingTest, FirstProcessSeesWhatTheSecondWrote) {
    Peer peer({"write"});
    ASSERT_EQ(peer.Wait(), 0);
    double unit = 0;
    int on = 0, decel = 0, all = 0;
    g_EnvMgr.GetUnitDist(2, 5, &unit);
    g_EnvMgr.GetEmergency(7, &on);
    g_EnvMgr.GetEmergencyDecel(7, &decel);
    g_EnvMgr.GetEmergencyAll(&all);
    EXPECT_EQ(unit, 0.25);
    EXPECT_EQ(on, 1);
    EXPECT_EQ(decel, 1);
    EXPECT_EQ(all, 1);
}

// Processes that start together, with no earlier holder of the block: exactly
// one creates it, and no later opener wipes the marks that the others have set.
TEST_F(EnvSharingTest, ProcessesStartingTogetherNeverWipeEachOther) {
    const std::string fresh = dir_ + "/fresh";
    ASSERT_EQ(::mkdir(fresh.c_str(), 0700), 0);
    ::setenv("XDG_RUNTIME_DIR", fresh.c_str(), 1);
    constexpr int kPeers = 6;
    std::vector<std::unique_ptr<Peer>> peers;
    for (int i = 0; i < kPeers; ++i)
        peers.push_back(std::make_unique<Peer>(std::vector<std::string>{"mark", std::to_string(i), std::to_string(kPeers)}));
    for (int i = 0; i < kPeers; ++i) EXPECT_EQ(peers[i]->Wait(), 0) << "peer " << i << " lost a mark";
    ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
}

// The block lives while some process holds it: after the last holder is gone the
// next opener starts from the defaults again.
TEST_F(EnvSharingTest, BlockStartsAfreshWhenTheLastHolderIsGone) {
    const std::string fresh = dir_ + "/fresh";
    ASSERT_EQ(::mkdir(fresh.c_str(), 0700), 0);
    ::setenv("XDG_RUNTIME_DIR", fresh.c_str(), 1);
    ASSERT_EQ(Peer({"write"}).Wait(), 0);
    Peer peer({"show"});
    EXPECT_EQ(peer.Output(), "dist=1 speed=1 pm=1 emergency=0 decel=0 all=0 ppr=262144 rotary=0\n");
    ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
}

}  // namespace

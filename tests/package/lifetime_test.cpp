// The library inside an application that ends while its threads are still in
// exports: exit() from main with other threads looping queries, or waiting in a
// blocking move, ends the process with its own exit status every time.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "../boards/real_host.h"
#include "../support/tied_child.h"
#include "app_folder.h"

namespace {

// Servo drives on nodes 0 to 3 of board 0.
constexpr const char* kBoardFile =
    "board_id = 0\n[node 0]\nkind = servo\n[node 1]\nkind = servo\n[node 2]\nkind = servo\n"
    "[node 3]\nkind = servo\n";

class ExitWithThreadsInExports : public ::testing::Test {
protected:
    void SetUp() override {
        // The application's files and devices go to the test's own folder.
        dir_ = MakeAppFolder("lifetime-test");
        ASSERT_FALSE(dir_.empty());
        host_ = std::make_unique<RealHost>(dir_, dir_ + "/devices", std::vector<std::string>{kBoardFile});
        ASSERT_TRUE(host_->Ready());
    }
    void TearDown() override {
        host_.reset();
        std::filesystem::remove_all(dir_);
    }

    // Runs the application once; "exit 0", or how it ended instead.
    static std::string RunApp(const char* mode) {
        const pid_t pid = testdrv::ForkTiedChild([&] {
            const char* argv[] = {TROVAN_EXIT_APP, mode, nullptr};
            ::execv(argv[0], const_cast<char* const*>(argv));
        });
        if (pid < 0) return "not started";
        int status = 0;
        // A generous bound that only keeps a hung application from hanging the test.
        for (int i = 0; i < 120000 && ::waitpid(pid, &status, WNOHANG) == 0; ++i) ::usleep(1000);
        if (::waitpid(pid, &status, WNOHANG) == 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return "hung";
        }
        if (WIFSIGNALED(status)) return std::string("killed by ") + ::strsignal(WTERMSIG(status));
        return "exit " + std::to_string(WEXITSTATUS(status));
    }

    std::string dir_;
    std::unique_ptr<RealHost> host_;
};

TEST_F(ExitWithThreadsInExports, EndsTheProcessWithItsExitStatusEveryTime) {
    constexpr int kRuns = 20;
    for (const char* mode : {"queries", "move"}) {
        for (int run = 0; run < kRuns; ++run) {
            const std::string outcome = RunApp(mode);
            ASSERT_EQ(outcome, "exit 0") << mode << ", run " << run;
        }
    }
}

}  // namespace

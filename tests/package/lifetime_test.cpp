// The library inside an application that ends while its threads are still in
// exports: exit() from main with other threads looping queries, waiting in a
// blocking move, or looping one export's error line ends the process with its own
// exit status every time. The unload releases the library's state only when no
// export runs at the exit, and leaves it in place when one does.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../boards/real_host.h"
#include "../support/rounds.h"
#include "../support/tied_child.h"
#include "app_folder.h"

namespace {

// Servo drives on nodes 0 to 3 of board 0.
constexpr const char* kBoardFile =
    "board_id = 0\n[node 0]\nkind = servo\n[node 1]\nkind = servo\n[node 2]\nkind = servo\n"
    "[node 3]\nkind = servo\n";

// Each run starts an application and waits for its end, which a slow machine (a
// sanitizer beside a full machine) makes long: the runs of a test stop after this
// budget, well inside the test's limit, once a minimum that meets the exit inside
// an export has run.
constexpr auto kRunsBudget = std::chrono::seconds(180);

constexpr const char* kReleased = "unload: released\n";
constexpr const char* kLeft = "unload: left\n";

// How one run of the application ended, and what it wrote on its standard output:
// the way its unload went.
struct Outcome {
    std::string end;
    std::string unload;
};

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
    Outcome RunApp(const char* mode) const { return Run({TROVAN_EXIT_APP, mode}); }

    // Runs `argv` once, in the same way.
    Outcome Run(std::vector<const char*> argv) const {
        const std::string output = dir_ + "/app.out";
        argv.push_back(nullptr);
        const pid_t pid = testdrv::ForkTiedChild([&] {
            const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (fd < 0 || ::dup2(fd, STDOUT_FILENO) < 0) ::_exit(125);
            ::execv(argv[0], const_cast<char* const*>(argv.data()));
        });
        if (pid < 0) return {"not started", ""};
        int status = 0;
        // A generous bound that only keeps a hung application from hanging the test.
        for (int i = 0; i < 120000 && ::waitpid(pid, &status, WNOHANG) == 0; ++i) ::usleep(1000);
        Outcome outcome;
        if (::waitpid(pid, &status, WNOHANG) == 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            outcome.end = "hung";
        } else if (WIFSIGNALED(status)) {
            outcome.end = std::string("killed by ") + ::strsignal(WTERMSIG(status));
        } else {
            outcome.end = "exit " + std::to_string(WEXITSTATUS(status));
        }
        std::ifstream in(output);
        std::stringstream text;
        text << in.rdbuf();
        outcome.unload = text.str();
        return outcome;
    }

    std::string dir_;
    std::unique_ptr<RealHost> host_;
};

TEST_F(ExitWithThreadsInExports, EndsTheProcessWithItsExitStatusEveryTime) {
    for (const char* mode : {"queries", "move"}) {
        const testdrv::Rounds runs(20, 10, kRunsBudget / 2);
        for (int run = 0; runs.Run(run); ++run) {
            const Outcome outcome = RunApp(mode);
            ASSERT_EQ(outcome.end, "exit 0") << mode << ", run " << run;
            // The blocking move is in its export at the exit: the unload leaves it all.
            if (std::strcmp(mode, "move") == 0) {
                ASSERT_EQ(outcome.unload, kLeft) << "run " << run;
            }
        }
    }
}

// One thread loops an export whose every call ends in its error line; the exit
// comes at any point of it, and after a releasing unload the calls go on, refused.
// Which way each unload went depends on where the thread was; the counts are shown.
class OneThreadInAnExportsErrorLine : public ExitWithThreadsInExports,
                                      public ::testing::WithParamInterface<const char*> {};

TEST_P(OneThreadInAnExportsErrorLine, EndsTheProcessWithItsExitStatusEveryTime) {
    const testdrv::Rounds runs(50, 20, kRunsBudget);
    const char* mode = GetParam();
    int released = 0, left = 0;
    for (int run = 0; runs.Run(run); ++run) {
        const Outcome outcome = RunApp(mode);
        EXPECT_EQ(outcome.end, "exit 0") << mode << ", run " << run;
        if (outcome.end != "exit 0") continue;
        released += outcome.unload == kReleased;
        left += outcome.unload == kLeft;
        EXPECT_TRUE(outcome.unload == kReleased || outcome.unload == kLeft)
            << mode << ", run " << run << ": " << outcome.unload;
    }
    std::cout << mode << ": " << released << " unloads released, " << left << " left\n";
}

INSTANTIATE_TEST_SUITE_P(Exports, OneThreadInAnExportsErrorLine,
                         ::testing::Values("StGetMotionMode", "StSxGetLastError", "StIxGetLastError",
                                           "ServoParamWrite", "ServoParamSet", "ServoParamValidate", "IxLine",
                                           "IxLineStart", "IxLineTo", "IxLineToStart"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// A thread that waits outside the library at the exit: no export runs, and the
// unload releases the library's state.
TEST_F(ExitWithThreadsInExports, ReleasesWhenNoExportRuns) {
    constexpr int kRuns = 5;
    for (int run = 0; run < kRuns; ++run) {
        const Outcome outcome = RunApp("idle");
        ASSERT_EQ(outcome.end, "exit 0") << "run " << run;
        ASSERT_EQ(outcome.unload, kReleased) << "run " << run;
    }
}

// A child forked while another thread of its parent waits inside an export has no
// export running: its dlclose releases what it opened through the library and puts
// back the application's fault handler, which then gets the child's fault. The same
// with no thread inside an export at the fork. (The application's codes: see
// fork_unload_app.c; 42 is the handler's.)
TEST_F(ExitWithThreadsInExports, AForkedChildsUnloadReleasesAndPutsBackTheFaultHandler) {
    for (const char* mode : {"held", "idle"}) {
        for (int run = 0; run < 3; ++run) {
            const Outcome outcome = Run({TROVAN_FORK_UNLOAD_APP, TROVAN_LIBRARY, mode});
            ASSERT_EQ(outcome.end, "exit 42") << mode << ", run " << run;
        }
    }
}

}  // namespace

// The servo switch on a machine whose every core is busy: the DSP model's cycle and
// the processor thread (the board's interrupt and the status ticks) keep their time
// with the host's real-time means, so GnSetServoOn's fixed pause before it reads the
// servo state is never too short for them.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <vector>

#include "axes_fixture.h"
#include "fifo_grant.h"
#include "proc_entries.h"
#include "tied_child.h"

namespace {

// Child processes that spin until they are killed, three per core this process may use.
class Spinners {
public:
    Spinners() {
        cpu_set_t cpus;
        CPU_ZERO(&cpus);
        const int cores = ::sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
        for (int k = 0; k < 3 * cores; ++k) {
            const pid_t pid = testdrv::ForkTiedChild([] {
                for (volatile unsigned long n = 0;; n = n + 1) {
                }
            });
            if (pid > 0) pids_.push_back(pid);
        }
    }
    ~Spinners() {
        for (pid_t pid : pids_) ::kill(pid, SIGKILL);
        for (pid_t pid : pids_) ::waitpid(pid, nullptr, 0);
    }
    Spinners(const Spinners&) = delete;
    Spinners& operator=(const Spinners&) = delete;
    size_t Count() const { return pids_.size(); }

private:
    std::vector<pid_t> pids_;
};

}  // namespace

TEST_F(AxesTest, ServoSwitchesKeepTheirTimeBesideThreeSpinningProcessesPerCore) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's runtime takes locks of its own, which inherit no priority: a real-time "
                    "thread there can wait for an ordinary one that the spinners keep from running";
#endif
    if (!testdrv::SystemGrantsFifo()) {
        GTEST_SKIP() << "the system refuses SCHED_FIFO here: the board's threads run as ordinary threads, "
                        "which a busy machine can make later than the export's pause";
    }
    Start();
    for (const char* name : {"dsp b2", "processor"}) {
        const pid_t thread = testdrv::ThreadNamed(host_->Pid(), name);
        ASSERT_NE(thread, -1) << name;
        EXPECT_EQ(testdrv::ThreadPolicy(host_->Pid(), thread), SCHED_FIFO) << name;
    }
    ServoOn(1);

    std::string failures;
    int rounds = 0;
    {
        Spinners spinners;
        ASSERT_GT(spinners.Count(), 0u);
        // 200 rounds, or as many as about 25 s allow on a machine this busy.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(25);
        for (; rounds < 200 && std::chrono::steady_clock::now() < end; ++rounds) {
            for (int on : {0, 1}) {
                const auto start = std::chrono::steady_clock::now();
                const int result = GnSetServoOn(kBoard, 1, on);
                if (result == 0 || failures.size() >= 400) continue;
                // How long the call took, and how much longer the servo took to follow.
                const auto returned = std::chrono::steady_clock::now();
                int state = -1;
                for (int poll = 0; poll < 1000 && (GnGetServoOn(kBoard, 1, &state), state != on); ++poll)
                    plat::Sleep(1);
                using std::chrono::milliseconds;
                failures += " round " + std::to_string(rounds) + " on=" + std::to_string(on) + ": " +
                            std::to_string(result) + " after " +
                            std::to_string((returned - start) / milliseconds(1)) + " ms, the servo " +
                            (state == on ? "followed " : "still not after ") +
                            std::to_string((std::chrono::steady_clock::now() - returned) / milliseconds(1)) +
                            " ms more;";
            }
        }
    }
    EXPECT_GT(rounds, 0);
    EXPECT_EQ(failures, "") << "after " << rounds << " rounds";
}

// Exports on other threads while one thread loads and unloads the boards: no call
// has its variables written after it returned, each ends with its own result (one
// in flight when the unload closed its connection is answered first) or −4319
// (started after the unload, also when its request found the handle and reached
// the connection after the unload began to close it), loads and unloads leave no
// connection behind, and an unload ends a blocking move that waits on another thread.
#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "axes_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

// Entries of a /proc folder: a process's descriptors or threads.
int EntriesOf(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return -1;
    int n = 0;
    while (const dirent* entry = ::readdir(dir))
        if (entry->d_name[0] != '.') ++n;
    ::closedir(dir);
    return n;
}

// A variable that the host writes for a call, between two words that nobody writes.
struct Guarded {
    static constexpr uint64_t kCanary = 0x5AFEC0DE5AFEC0DEull;
    volatile uint64_t before = kCanary;
    volatile unsigned value = 0;
    volatile uint64_t after = kCanary;
    bool Intact() const { return before == kCanary && after == kCanary; }
};

class UnloadRace : public AxesTest {
protected:
    void TearDown() override {
        stop_ = true;
        for (std::thread& t : threads_) t.join();
        AxesTest::TearDown();
    }

    // Runs `body` on a thread of the test until the test stops it.
    template <class Body>
    void Spawn(Body body) {
        threads_.emplace_back([this, body] {
            while (!stop_) body();
        });
    }

    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

// One thread loads, maps the real-time block and unloads, with short random
// pauses between; six threads read the axis map and the position meanwhile, and
// one sends a DSP command that the DSP takes late, which holds them up. A
// call that failed marks its variable and watches it: the host must not write it
// any more, nor anything beside it. Every code is the call's own result or −4319:
// the host does not go away here, so −1167 (a broken connection) would be the
// unload's close taken for one.
TEST_F(UnloadRace, CallsNeverHaveTheirVariablesWrittenAfterTheyReturned) {
    Start();
    ASSERT_EQ(AdvSetRtsMode(kBoard, 0, 1), 0);

    constexpr unsigned kMarked = 0xA5A5A5A5u;
    std::atomic<int> lateWrites{0}, brokenCanaries{0}, failures{0}, gone{0}, loaded{0};
    std::mutex codesMutex;
    std::map<std::string, std::set<int>> codes;
    const auto note = [&](const char* call, int code) {
        std::lock_guard<std::mutex> lock(codesMutex);
        codes[call].insert(code);
    };

    // A DSP command that the DSP takes late keeps the requests behind it in the
    // host while the unload comes.
    Knob("ack_delay_ms", "1");
    Spawn([&] {
        int period = 0;
        note("GnGetCommPeriod", GnGetCommPeriod(kBoard, &period));
    });
    for (int t = 0; t < 6; ++t) {
        auto variable = std::make_shared<Guarded>();
        Spawn([&, variable, t] {
            int code;
            if (t % 2 == 0) {
                code = GnGetAxisMap(kBoard, const_cast<unsigned*>(&variable->value));
                note("GnGetAxisMap", code);
            } else {
                double position = 0;
                code = StGetPosition(kBoard, 0, t % 4 == 1 ? 0 : 1, &position);
                note("StGetPosition", code);
            }
            if (!variable->Intact()) ++brokenCanaries;
            if (code == 0 || t % 2 != 0) return;
            ++failures;
            if (code == -1167) ++gone;
            // The call has returned: whatever the host still held of it must not
            // reach its variable. Watch it for a while.
            variable->value = kMarked;
            const auto until = Clock::now() + std::chrono::milliseconds(3);
            while (Clock::now() < until)
                if (variable->value != kMarked) {
                    ++lateWrites;
                    break;
                }
        });
    }

    std::mt19937 random(12345);
    const auto pause = [&](int maxMs) {
        std::this_thread::sleep_for(std::chrono::microseconds(random() % (maxMs * 1000 + 1)));
    };
    ASSERT_EQ(GnUnloadDevice(), 0);
    for (int cycle = 0; cycle < 150; ++cycle) {
        ASSERT_EQ(GnLoadDevice(nullptr, nullptr, nullptr), 0) << "cycle " << cycle;
        ++loaded;
        EXPECT_EQ(AdvSetRtsEnable(kBoard, 1), 0) << "cycle " << cycle;
        pause(5);
        ASSERT_EQ(GnUnloadDevice(), 0) << "cycle " << cycle;
        pause(3);
    }
    ASSERT_EQ(GnLoadDevice(nullptr, nullptr, nullptr), 0);
    stop_ = true;
    for (std::thread& t : threads_) t.join();
    threads_.clear();

    EXPECT_EQ(lateWrites.load(), 0) << "of " << failures.load() << " failed calls, " << gone.load() << " of them -1167";
    EXPECT_EQ(brokenCanaries.load(), 0);
    for (const auto& [call, seen] : codes)
        for (int code : seen) EXPECT_TRUE(code == 0 || code == -4319) << call << " gave " << code;
    EXPECT_GT(failures.load(), 0) << "no call met an unload: the race was not run";
}

// Two threads load at once, again and again, then the boards are unloaded: one
// connection per device is opened, and every descriptor of this process and every
// connection thread of the host is gone again afterwards.
TEST_F(UnloadRace, TwoLoadsAtOnceAndAnUnloadLeaveNoConnectionBehind) {
    Start();
    ASSERT_EQ(GnUnloadDevice(), 0);
    const std::string hostTasks = "/proc/" + std::to_string(host_->Pid()) + "/task";
    const auto settled = [&](int fds, int tasks) {
        return Eventually([&] { return EntriesOf("/proc/self/fd") == fds && EntriesOf(hostTasks) == tasks; });
    };
    // The baseline, once the host has ended the first session's thread.
    int fds = -1, tasks = -1;
    ASSERT_TRUE(Eventually([&] {
        const int f = EntriesOf("/proc/self/fd"), t = EntriesOf(hostTasks);
        const bool same = f == fds && t == tasks;
        fds = f;
        tasks = t;
        plat::Sleep(50);
        return same;
    }));

    for (int round = 0; round < 30; ++round) {
        std::atomic<int> ready{0};
        int results[2] = {1, 1};
        std::thread loaders[2];
        for (int i = 0; i < 2; ++i)
            loaders[i] = std::thread([&, i] {
                ++ready;
                while (ready < 2) {
                }
                results[i] = GnLoadDevice(nullptr, nullptr, nullptr);
            });
        for (std::thread& t : loaders) t.join();
        EXPECT_EQ(results[0], 0) << "round " << round;
        EXPECT_EQ(results[1], 0) << "round " << round;
        EXPECT_EQ(EntriesOf("/proc/self/fd"), fds + 1) << "one connection to the one device, round " << round;
        ASSERT_EQ(GnUnloadDevice(), 0);
    }
    EXPECT_TRUE(settled(fds, tasks)) << "descriptors " << EntriesOf("/proc/self/fd") << " (baseline " << fds
                                     << "), host threads " << EntriesOf(hostTasks) << " (baseline " << tasks << ")";
}

// An unload while another thread waits in a blocking move ends that wait with
// −4319; the wait does not go on until the move's end.
TEST_F(UnloadRace, AnUnloadEndsAMoveThatWaitsOnAnotherThread) {
    Start();
    ServoOn(0);
    std::atomic<int> moved{1};
    std::atomic<bool> returned{false};
    std::thread mover([&] {
        moved = SxMove(kBoard, 0, 1.0e9, 0);  // far longer than the test
        returned = true;
    });
    ASSERT_TRUE(Eventually([&] {
        int state = 0;
        return StSxReadMotionState(kBoard, 0, &state) == 0 && state != 0;
    }));
    EXPECT_EQ(GnUnloadDevice(), 0);
    const bool ended = Eventually([&] { return returned.load(); });
    if (!ended) {  // let the test end: the board stops the axis once loaded again
        GnLoadDevice(nullptr, nullptr, nullptr);
        SxStopEmg(kBoard, 0);
    }
    mover.join();
    EXPECT_TRUE(ended);
    EXPECT_EQ(moved.load(), -4319);
}

}  // namespace

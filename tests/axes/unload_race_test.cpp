// Exports on other threads while one thread loads and unloads the boards: no call
// has its variables written after it returned, each ends with its own result (one
// in flight when the unload closed its connection is answered first) or −4319
// (started after the unload, also when its request found the handle and reached
// the connection after the unload began to close it), loads and unloads leave no
// connection behind, an unload ends a blocking move that waits on another thread,
// and the real-time block's view is neither unmapped under a reader nor published
// for a session that ended.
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
#include "guarded.h"
#include "proc_entries.h"
#include "rounds.h"

namespace {

using Clock = std::chrono::steady_clock;

using testdrv::EntriesOf;

using testdrv::Guarded;

using testdrv::Rounds;

// The rounds of a race: each takes wall time, so a slow machine (ThreadSanitizer
// beside a full machine) runs fewer, within this budget and well within the tests'
// limit; the minimum still meets the race.
constexpr auto kRaceBudget = std::chrono::seconds(75);

// Marks `variable` once its call has returned and watches it for 3 ms: whatever the
// host still held of the call must not reach it. True when it was written.
bool WrittenAfterReturn(Guarded& variable) {
    constexpr unsigned kMarked = 0xA5A5A5A5u;
    variable.value = kMarked;
    const auto until = Clock::now() + std::chrono::milliseconds(3);
    while (Clock::now() < until)
        if (variable.value != kMarked) return true;
    return false;
}

// One thread held at a point of the view's life (rts::SetSeamForTest) until the
// test lets it go. The hook is a plain function: its state is here.
std::atomic<int> g_heldPoint{-1};  // the point armed, -1 none
std::atomic<bool> g_heldReached{false};
std::atomic<bool> g_heldReleased{false};

void HoldAtSeam(rts::SeamPoint point) {
    int armed = static_cast<int>(point);
    if (!g_heldPoint.compare_exchange_strong(armed, -1)) return;
    g_heldReached = true;
    // Bounded only so that a broken test cannot hang the unload behind it.
    const auto until = Clock::now() + std::chrono::seconds(30);
    while (!g_heldReleased && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Holds the next thread that passes `point`.
void ArmHold(rts::SeamPoint point) {
    g_heldReached = false;
    g_heldReleased = false;
    g_heldPoint = static_cast<int>(point);
    rts::SetSeamForTest(HoldAtSeam);
}

class UnloadRace : public AxesTest {
protected:
    void TearDown() override {
        StopThreads();
        g_heldReleased = true;
        rts::SetSeamForTest(nullptr);
        g_heldPoint = -1;
        AxesTest::TearDown();
    }

    // Runs `body` on a thread of the test until the test stops it.
    template <class Body>
    void Spawn(Body body) {
        threads_.emplace_back([this, body] {
            while (!stop_) body();
        });
    }

    // Stops the threads that Spawn started and joins them.
    void StopThreads() {
        stop_ = true;
        for (std::thread& t : threads_) t.join();
        threads_.clear();
    }
    // Stops and joins them on every way out of a test body (a failed assertion
    // too), before the body's variables that they use go: declare it after those.
    struct ThreadsStopped {
        UnloadRace& test;
        ~ThreadsStopped() { test.StopThreads(); }
    };

    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

// One thread loads, maps the real-time block and unloads, with short random
// pauses between; six threads read the axis map and the position meanwhile, and
// one sends a DSP command that the DSP takes late, which holds them up. A
// call that failed marks its variable and watches it: the host must not write it
// any more, nor anything beside it. Every code is the call's own result or −4319:
// the host does not go away here, so −1167 (a broken connection) would be the
// unload's close taken for one. The DSP command may also give −5: the DSP did not
// take it in time, as on a machine too busy to run the board's firmware; that is
// no fault of the unload, but its variable is watched all the same.
TEST_F(UnloadRace, CallsNeverHaveTheirVariablesWrittenAfterTheyReturned) {
    // Board 0: the real-time block is its, so the position is read from the block.
    constexpr int kBoard = 0;
    StartBoards({AxesBoardFile(kBoard)});
    ASSERT_EQ(AdvSetRtsMode(kBoard, 0, 1), 0);

    std::atomic<int> lateWrites{0}, brokenCanaries{0}, failures{0}, gone{0}, loaded{0}, notTaken{0};
    std::mutex codesMutex;
    std::map<std::string, std::set<int>> codes;
    const auto note = [&](const char* call, int code) {
        std::lock_guard<std::mutex> lock(codesMutex);
        codes[call].insert(code);
    };
    const ThreadsStopped stopped{*this};

    // A DSP command that the DSP takes late keeps the requests behind it in the
    // host while the unload comes.
    Knob("ack_delay_ms", "1");
    auto period = std::make_shared<Guarded>();
    Spawn([&, period] {
        const int code = GnGetCommPeriod(kBoard, reinterpret_cast<int*>(period->Address()));
        note("GnGetCommPeriod", code);
        if (!period->Intact()) ++brokenCanaries;
        if (code == 0) return;
        ++(code == API_ERR_DSP_REPLY_TIMEOUT ? notTaken : failures);
        if (WrittenAfterReturn(*period)) ++lateWrites;
    });
    for (int t = 0; t < 6; ++t) {
        auto variable = std::make_shared<Guarded>();
        Spawn([&, variable, t] {
            int code;
            if (t % 2 == 0) {
                code = GnGetAxisMap(kBoard, variable->Address());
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
            if (WrittenAfterReturn(*variable)) ++lateWrites;
        });
    }

    std::mt19937 random(12345);
    const auto pause = [&](int maxMs) {
        std::this_thread::sleep_for(std::chrono::microseconds(random() % (maxMs * 1000 + 1)));
    };
    ASSERT_EQ(GnUnloadDevice(), 0);
    const Rounds rounds(150, 40, kRaceBudget);
    int cycle = 0;
    for (; rounds.Run(cycle); ++cycle) {
        ASSERT_EQ(GnLoadDevice(nullptr, nullptr, nullptr), 0) << "cycle " << cycle;
        ++loaded;
        EXPECT_EQ(AdvSetRtsEnable(kBoard, 1), 0) << "cycle " << cycle;
        pause(5);
        ASSERT_EQ(GnUnloadDevice(), 0) << "cycle " << cycle;
        pause(3);
    }
    ASSERT_EQ(GnLoadDevice(nullptr, nullptr, nullptr), 0);
    StopThreads();

    EXPECT_EQ(lateWrites.load(), 0) << "of " << failures.load() << " failed calls in " << cycle << " cycles ("
                                    << gone.load() << " of them -1167) and " << notTaken.load()
                                    << " DSP commands not taken in time";
    EXPECT_EQ(brokenCanaries.load(), 0);
    for (const auto& [call, seen] : codes)
        for (int code : seen) {
            const bool dspCommand = call == "GnGetCommPeriod";
            EXPECT_TRUE(code == 0 || code == -4319 || (dspCommand && code == API_ERR_DSP_REPLY_TIMEOUT))
                << call << " gave " << code;
        }
    RecordProperty("dsp_commands_not_taken", notTaken.load());
    EXPECT_GT(failures.load(), 0) << "no call met an unload: the race was not run";
}

// Watches, after a call returned, the stack below the caller's frame, where the
// library's own variables of the call were: nothing may write it any more. The
// number of bytes written there within 3 ms.
__attribute__((noinline)) int StackWrittenAfterReturn() {
    constexpr size_t kBytes = 64 * 1024;
    constexpr unsigned char kPattern = 0xC3;
    volatile unsigned char area[kBytes];
    for (size_t i = 0; i < kBytes; ++i) area[i] = kPattern;
    const auto until = Clock::now() + std::chrono::milliseconds(3);
    int written = 0;
    do {
        for (size_t i = 0; i < kBytes; i += 8)
            if (area[i] != kPattern) {
                ++written;
                area[i] = kPattern;
            }
    } while (Clock::now() < until);
    return written;
}

// The first call of a session that wants the real-time view (the host then has
// the library map the block, answered on the connection) races an unload on
// another thread, while two threads read the axis map. No call has its
// variables, nor the stack it ran on, written after it returned.
enum class MapCall { kGetRtsMemPtr, kSetRtsEnable };
const char* MapCallName(MapCall call) { return call == MapCall::kGetRtsMemPtr ? "AdvGetRtsMemPtr" : "AdvSetRtsEnable"; }
// A case shows as the export it races wherever its value is printed (the test list too).
void PrintTo(MapCall call, std::ostream* os) { *os << MapCallName(call); }

class MapRace : public UnloadRace, public ::testing::WithParamInterface<MapCall> {};

TEST_P(MapRace, TheViewsFirstMapMeetingAnUnloadWritesNothingAfterItsCallReturned) {
    StartBoards({AxesBoardFile(0)});  // the real-time block is board 0's
    constexpr uintptr_t kMarked = 0xA5A5A5A5u;
    std::atomic<int> lateWrites{0}, brokenCanaries{0}, failures{0}, mapFailures{0};
    std::mutex codesMutex;
    std::set<int> codes;
    const auto note = [&](int code) {
        std::lock_guard<std::mutex> lock(codesMutex);
        codes.insert(code);
    };
    const ThreadsStopped stopped{*this};
    // The map itself may fail as the connection closes under it: a view that cannot
    // be made fails its request with STATUS_INSUFFICIENT_RESOURCES.
    const bool mapFailureShows = GetParam() == MapCall::kGetRtsMemPtr;
    for (int t = 0; t < 2; ++t) {
        auto variable = std::make_shared<Guarded>();
        Spawn([&, variable] {
            const int code = GnGetAxisMap(0, const_cast<unsigned*>(&variable->value));
            note(code);
            if (!variable->Intact()) ++brokenCanaries;
            if (code == 0) return;
            ++failures;
            if (WrittenAfterReturn(*variable)) ++lateWrites;
        });
    }

    struct View {
        volatile uint64_t before = Guarded::kCanary;
        void* volatile address = nullptr;
        volatile uint64_t after = Guarded::kCanary;
    };
    std::mt19937 random(4321);
    ASSERT_EQ(GnUnloadDevice(), 0);
    const Rounds rounds(400, 100, kRaceBudget);
    int round = 0;
    for (; rounds.Run(round); ++round) {
        ASSERT_EQ(GnLoadDevice(nullptr, nullptr, nullptr), 0) << "round " << round;
        std::atomic<bool> go{false};
        std::thread mapper([&] {
            View view;
            while (!go) {
            }
            const int code = GetParam() == MapCall::kGetRtsMemPtr
                                 ? AdvGetRtsMemPtr(0, const_cast<void**>(&view.address))
                                 : AdvSetRtsEnable(0, 1);
            note(code);
            if (code == 0) return;
            ++mapFailures;
            if (GetParam() == MapCall::kSetRtsEnable) {
                if (StackWrittenAfterReturn() != 0) ++lateWrites;
                return;
            }
            view.address = reinterpret_cast<void*>(kMarked);
            const auto until = Clock::now() + std::chrono::milliseconds(3);
            while (Clock::now() < until)
                if (view.address != reinterpret_cast<void*>(kMarked)) {
                    ++lateWrites;
                    break;
                }
            if (view.before != Guarded::kCanary || view.after != Guarded::kCanary) ++brokenCanaries;
        });
        go = true;
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 1500));
        const int unloaded = GnUnloadDevice();
        mapper.join();
        ASSERT_EQ(unloaded, 0) << "round " << round;
    }
    ASSERT_EQ(GnLoadDevice(nullptr, nullptr, nullptr), 0);
    StopThreads();

    EXPECT_EQ(lateWrites.load(), 0) << "of " << mapFailures.load() << " failed map calls and " << failures.load()
                                    << " failed reads in " << round << " rounds";
    EXPECT_EQ(brokenCanaries.load(), 0);
    for (int code : codes)
        EXPECT_TRUE(code == 0 || code == -4319 || (mapFailureShows && code == -1450))
            << "a call gave " << code;
    EXPECT_GT(mapFailures.load(), 0) << "no map met an unload: the race was not run";
}

INSTANTIATE_TEST_SUITE_P(Calls, MapRace, ::testing::Values(MapCall::kGetRtsMemPtr, MapCall::kSetRtsEnable),
                         [](const ::testing::TestParamInfo<MapCall>& info) { return MapCallName(info.param); });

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

// An unload while a reader of the real-time block copies from the view: the view
// is taken away at once (later reads ask the driver), but the handles, whose close
// unmaps it, stay open until the reader has left; the reader gets its record.
TEST_F(UnloadRace, AnUnloadWaitsForAReaderOfTheRealTimeBlock) {
    StartBoards({AxesBoardFile(0)});  // the block is board 0's
    ASSERT_EQ(AdvSetRtsMode(0, 0, 1), 0);
    ASSERT_EQ(AdvSetRtsEnable(0, 1), 0);
    ASSERT_NE(g_pRtsMem.load(), nullptr);
    ASSERT_TRUE(Eventually([] { return (g_pRtsMem.load()->ServoNodeMask & 1u) != 0; })) << "axis 0 not in the block";

    ArmHold(rts::SeamPoint::kRead);
    int readCode = 1;
    std::thread reader([&] {
        double position = 0;
        readCode = StGetPosition(0, 0, 0, &position);
    });
    const bool reading = Eventually([] { return g_heldReached.load(); });
    EXPECT_TRUE(reading) << "the position was not read from the block";
    std::atomic<bool> unloaded{false};
    int unloadCode = 1;
    std::thread unloader([&] {
        unloadCode = GnUnloadDevice();
        unloaded = true;
    });
    // The unload has begun once the view is gone; it may not return while the
    // reader is inside. One that waits for the reader cannot return before it is let
    // go, however slow the machine: the bound only gives one that does not wait the
    // time to return.
    EXPECT_TRUE(Eventually([] { return g_pRtsMem.load() == nullptr; }));
    bool returnedUnderTheReader = false;
    const auto until = Clock::now() + std::chrono::seconds(1);
    while (reading && !returnedUnderTheReader && Clock::now() < until) {
        returnedUnderTheReader = unloaded;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    g_heldReleased = true;
    reader.join();
    unloader.join();
    EXPECT_FALSE(returnedUnderTheReader) << "the unload closed the handles while a reader held the view";
    EXPECT_EQ(readCode, 0) << "the reader's view was unmapped under it";
    EXPECT_EQ(unloadCode, 0);
}

// A thread that switches the real-time block on maps the view in one session, and
// an unload (and a load) comes before it publishes the view: the view went with its
// session, so it is not published. The process then reads as after any unload:
// from the driver, or -4319 when none is loaded, never from the unmapped view.
TEST_F(UnloadRace, AViewMappedForASessionThatEndedIsNotPublished) {
    struct Case {
        const char* name;
        bool loadAgain;    // a load follows the unload while the view waits
        int enableCode;    // AdvSetRtsEnable's own result then
        int positionCode;  // StGetPosition's afterwards
    } cases[] = {
        {"unloaded", false, -4319, -4319},
        {"loaded again", true, 0, 0},
    };
    StartBoards({AxesBoardFile(0)});  // the block is board 0's
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(g_pRtsMem.load(), nullptr);
        ArmHold(rts::SeamPoint::kPublish);
        int enableCode = 1;
        std::thread enabler([&] { enableCode = AdvSetRtsEnable(0, 1); });
        // Held once the view is mapped, before it is published.
        EXPECT_TRUE(Eventually([] { return g_heldReached.load(); })) << "the view was not mapped";
        EXPECT_EQ(GnUnloadDevice(), 0);
        if (c.loadAgain) {
            EXPECT_EQ(GnLoadDevice(nullptr, nullptr, nullptr), 0);
        }
        g_heldReleased = true;
        enabler.join();
        EXPECT_EQ(enableCode, c.enableCode);
        EXPECT_EQ(g_bRtsMode.load(), 0);
        // A view of the ended session ends the test here: a read through it faults
        // (-1073741819), and the reader that the fault leaves counted would hold
        // every later unload.
        ASSERT_EQ(g_pRtsMem.load(), nullptr) << "a view of the ended session is published";
        double position = 1;
        EXPECT_EQ(StGetPosition(0, 0, 0, &position), c.positionCode);
        if (!c.loadAgain) {
            ASSERT_EQ(GnLoadDevice(nullptr, nullptr, nullptr), 0);
        }
    }
    // Without an unload between, the same call publishes its view.
    ASSERT_EQ(AdvSetRtsEnable(0, 1), 0);
    EXPECT_NE(g_pRtsMem.load(), nullptr);
    EXPECT_EQ(g_bRtsMode.load(), 1);
}

}  // namespace

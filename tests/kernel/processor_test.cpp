// The processor thread, which runs both the timers' expiries and the interrupts: an
// expiry and an interrupt that come together take one wake of it, and a periodic
// timer stays on whole milliseconds, a little after the board model's cycles.
#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "fake_bus.h"
#include "kernel/kernel.h"
#include "kernel/real_time.h"
#include "proc_entries.h"
#include "wait_for.h"

using namespace kx;

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kMillisecond = std::chrono::milliseconds(1);

Clock::time_point WholeMillisecondFrom(Clock::time_point t) {
    const auto rest = t.time_since_epoch() % kMillisecond;
    return rest == Clock::duration::zero() ? t : t - rest + kMillisecond;
}

void SleepUntil(Clock::time_point t) {
    const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch());
    timespec at{};
    at.tv_sec = static_cast<time_t>(since.count() / 1'000'000'000);
    at.tv_nsec = static_cast<long>(since.count() % 1'000'000'000);
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) != 0) {
    }
}

// Waits (up to a generous deadline) until `ready` holds, looking often enough that a
// round keeps its timing; false when it never did.
template <class Ready>
bool Until(Ready ready) {
    return testdrv::WaitFor(ready, std::chrono::seconds(10), std::chrono::microseconds(200));
}

// The routines only touch atomics: a lock they shared with the test would add wakes.
struct Line {
    Interrupt interrupt;
    InterruptSpinLock lock;
    std::atomic<int> served{0};
};

bool CountingIsr(Interrupt&, void* context) {
    static_cast<Line*>(context)->served++;
    return true;
}

struct Expiry {
    std::atomic<int> runs{0};
    std::atomic<int64_t> ranAt{0};  // nanoseconds of the steady clock
};

void CountingRoutine(Timer&, void* context) {
    auto* expiry = static_cast<Expiry*>(context);
    expiry->ranAt = Clock::now().time_since_epoch().count();
    expiry->runs++;
}

pid_t Processor() {
    (void)TimerThreadMeans();  // returns once the thread has named itself and started
    return testdrv::ThreadNamed(::getpid(), "processor");
}

}  // namespace

// An interrupt asserted a little before an expiry's due time, within the time an
// interrupt may wait for a planned wake, is served in the same wake as the expiry
// (as the board's cyclic interrupt comes a little before the status tick): the
// thread gives up the processor once for both, and the expiry never runs early.
// Rounds whose assertion this machine made too late do not count.
TEST(Processor, AnExpiryAndAnInterruptThatComeTogetherTakeOneWake) {
    FakeBus bus;
    PhysicalDevice pdo(bus);
    Line line;
    ASSERT_EQ(line.interrupt.Initialize(FakeBus::kLevel, FakeBus::kVector, 1), STATUS_SUCCESS);
    ASSERT_EQ(line.interrupt.Connect(&CountingIsr, &line, &line.lock), STATUS_SUCCESS);
    const pid_t processor = Processor();
    ASSERT_NE(processor, -1);

    int counted = 0;
    std::vector<long long> wakes;
    std::thread rounds([&] {
        UseRealTimeMeans();  // the assertion plays the board's cycle
        const auto end = Clock::now() + std::chrono::seconds(20);
        for (int round = 0; round < 40 && counted < 10 && Clock::now() < end; ++round) {
            Expiry expiry;
            Timer timer;
            const auto before = Clock::now();
            timer.SetMilliseconds(5, &CountingRoutine, &expiry);
            const auto after = Clock::now();
            const auto due = WholeMillisecondFrom(before + 5 * kMillisecond);
            if (due != WholeMillisecondFrom(after + 5 * kMillisecond)) continue;  // due time unknown
            if (!Until([&] { return testdrv::ThreadAsleep(processor); })) continue;
            const long long asleep = testdrv::VoluntarySwitches(::getpid(), processor);
            SleepUntil(due - std::chrono::microseconds(100));
            const int servedBefore = line.served.load();
            bus.AssertLine();
            const bool inTime = Clock::now() < due;
            const bool ran = Until([&] { return expiry.runs.load() == 1 && line.served.load() > servedBefore; });
            EXPECT_TRUE(ran);
            EXPECT_GE(expiry.ranAt.load(), due.time_since_epoch().count()) << "an expiry ran before its due time";
            if (!ran || !inTime) continue;
            if (!Until([&] { return testdrv::ThreadAsleep(processor); })) continue;
            wakes.push_back(testdrv::VoluntarySwitches(::getpid(), processor) - asleep);
            ++counted;
        }
    });
    rounds.join();
    line.interrupt.Disconnect();
    if (counted == 0) GTEST_SKIP() << "this machine never asserted the line within 100 us before an expiry's due time";
    for (long long w : wakes) EXPECT_EQ(w, 1) << "wakes of the processor for an expiry and an interrupt";
}

// A timer set for whole milliseconds expires on a whole millisecond, and re-armed
// from its routine it keeps its period and its phase however late the processor
// ran it, as the 1 ms status tick does: its expiries keep their place just after
// the board's cycles. The due times are those the lateness observer reports.
namespace {
std::mutex g_dueMutex;
std::vector<int64_t> g_dues;  // nanoseconds of the steady clock

void RecordDue(TimerRoutine, int64_t lateNanoseconds) {
    const int64_t due = Clock::now().time_since_epoch().count() - lateNanoseconds;
    std::lock_guard<std::mutex> hold(g_dueMutex);
    g_dues.push_back(due);
}

struct Periodic {
    std::atomic<int> left{0};
    std::atomic<bool> done{false};
};

void PeriodicRoutine(Timer& timer, void* context) {
    auto* periodic = static_cast<Periodic*>(context);
    if (periodic->left.fetch_sub(1) > 1) {
        timer.SetMilliseconds(1, &PeriodicRoutine, periodic);
    } else {
        periodic->done = true;
    }
}
}  // namespace

TEST(Processor, AWholeMillisecondTimerReArmedByItsRoutineStaysOnWholeMilliseconds) {
    if (!TimerThreadMeans().fifo) {
        GTEST_SKIP() << "the system refuses SCHED_FIFO here: an ordinary processor thread may be too late "
                        "for a period, which starts the timer's phase anew";
    }
    {
        std::lock_guard<std::mutex> hold(g_dueMutex);
        g_dues.clear();
    }
    Periodic periodic;
    periodic.left = 50;
    Timer timer;
    SetTimerLatenessObserver(&RecordDue);
    // Armed a little after a whole millisecond, as no tick of the driver is.
    SleepUntil(WholeMillisecondFrom(Clock::now()) + std::chrono::microseconds(400));
    timer.SetMicroseconds(3000, &PeriodicRoutine, &periodic);
    EXPECT_TRUE(Until([&] { return periodic.done.load(); }));
    SetTimerLatenessObserver(nullptr);
    timer.CancelAndWait();
    std::vector<int64_t> dues;
    {
        std::lock_guard<std::mutex> hold(g_dueMutex);
        dues = g_dues;
    }
    ASSERT_EQ(dues.size(), 50u);
    // The observer reads the clock a moment after the processor did: each due time it
    // gives is at most that moment late, which a machine that stole the core between
    // the two reads makes long; such rounds are few.
    const int64_t ms = 1'000'000, slack = 50'000;
    int onWhole = 0, onePeriod = 0;
    for (size_t k = 0; k < dues.size(); ++k) {
        if (dues[k] % ms < slack) ++onWhole;
        if (k > 0 && std::llabs(dues[k] - dues[k - 1] - ms) < slack) ++onePeriod;
    }
    EXPECT_GE(onWhole, 40) << "expiries on a whole millisecond, of 50";
    EXPECT_GE(onePeriod, 39) << "expiries 1 ms after the one before, of 49";
}

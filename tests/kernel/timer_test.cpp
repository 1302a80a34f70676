// The kit's timed callback.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "kernel/kernel.h"
#include "proc_entries.h"

using namespace kx;

namespace {

constexpr int64_t kSafety = 10 * 1000 * 1000;  // a wait that only a hang exceeds

struct Probe {
    std::atomic<int> runs{0};
    std::atomic<int> rearms{0};   // how many more times the callback re-arms itself
    std::atomic<bool> wrongLevel{false};
    Event ran{EventType::Synchronization, false};
    Event done{EventType::Notification, false};  // set by the run that does not re-arm
    Event entered{EventType::Notification, false};
    Event release{EventType::Notification, false};
    bool block = false;
};

void Callback(Timer& timer, void* context) {
    auto* probe = static_cast<Probe*>(context);
    if (CurrentIrql() != DISPATCH_LEVEL) probe->wrongLevel = true;
    probe->runs++;
    probe->entered.Set();
    if (probe->block) {
        while (!probe->release.ReadState()) StallExecution(50);  // busy: a callback may not wait
    }
    if (probe->rearms.fetch_sub(1) > 0) {
        timer.SetMicroseconds(100, &Callback, probe);
    } else {
        probe->done.Set();
    }
    probe->ran.Set();
}

}  // namespace

TEST(Timer, OneShotRunsOnceAtDispatchLevel) {
    Probe probe;
    Timer timer;
    EXPECT_FALSE(timer.SetMilliseconds(1, &Callback, &probe));
    ASSERT_EQ(probe.ran.Wait(kSafety), STATUS_SUCCESS);
    EXPECT_FALSE(timer.IsArmed());
    timer.CancelAndWait();
    EXPECT_EQ(probe.runs.load(), 1);
    EXPECT_FALSE(probe.wrongLevel.load());
}

TEST(Timer, ACallbackReArmsItself) {
    Probe probe;
    probe.rearms = 4;
    Timer timer;
    timer.SetMicroseconds(0, &Callback, &probe);
    ASSERT_EQ(probe.done.Wait(kSafety), STATUS_SUCCESS);
    timer.CancelAndWait();
    EXPECT_EQ(probe.runs.load(), 5);
}

TEST(Timer, CancelRemovesAPendingExpiry) {
    Probe probe;
    Timer timer;
    timer.SetMilliseconds(60 * 1000, &Callback, &probe);
    EXPECT_TRUE(timer.IsArmed());
    EXPECT_TRUE(timer.Cancel());
    EXPECT_FALSE(timer.Cancel());
    EXPECT_TRUE(timer.SetMilliseconds(60 * 1000, &Callback, &probe) == false);
    EXPECT_TRUE(timer.SetMilliseconds(60 * 1000, &Callback, &probe));  // replaces a pending one
    EXPECT_TRUE(timer.CancelAndWait());
    EXPECT_EQ(probe.runs.load(), 0);
}

// An expiry that was replaced or cancelled leaves the processor's list: the thread,
// which sleeps until its first expiry, is not woken for it.
TEST(Timer, AReplacedOrCancelledExpiryDoesNotWakeTheTimerThread) {
    using Clock = std::chrono::steady_clock;
    Probe probe;
    std::vector<std::unique_ptr<Timer>> timers;
    for (int k = 0; k < 100; ++k) timers.push_back(std::make_unique<Timer>());
    // 100 expiries 1 ms apart, each replaced or cancelled before the first is due: a
    // machine too slow for that gets a later first expiry.
    Clock::time_point start;
    int64_t firstMs = 200;
    for (;; firstMs *= 2) {
        ASSERT_LT(firstMs, 60 * 1000) << "100 timers were never armed and changed in time";
        start = Clock::now();
        for (size_t k = 0; k < timers.size(); ++k) timers[k]->SetMilliseconds(firstMs + k, &Callback, &probe);
        for (size_t k = 0; k < timers.size(); ++k) {
            if (k % 2 == 0) timers[k]->Cancel();
            else timers[k]->SetMilliseconds(60 * 1000, &Callback, &probe);
        }
        if (Clock::now() - start < std::chrono::milliseconds(firstMs) && probe.runs.load() == 0) break;
        for (auto& timer : timers) timer->CancelAndWait();
        probe.runs = 0;
    }
    (void)TimerThreadMeans();  // returns once the thread has named itself and started
    const pid_t thread = testdrv::ThreadNamed(::getpid(), "processor");
    ASSERT_NE(thread, -1);
    const long long before = testdrv::VoluntarySwitches(::getpid(), thread);
    std::this_thread::sleep_until(start + std::chrono::milliseconds(firstMs + 200));  // past every old expiry
    const long long after = testdrv::VoluntarySwitches(::getpid(), thread);
    ASSERT_GE(before, 0);
    // A wake for each of the 100 old expiries would be about 100; a few are the
    // thread's own (its wait for the first of them, which was cancelled).
    EXPECT_LT(after - before, 20);
    EXPECT_EQ(probe.runs.load(), 0);
}

// The stop path: cancel-and-wait while the callback runs and wants to re-arm. When it
// returns the callback has finished and never runs again.
TEST(Timer, CancelAndWaitWaitsForARunningCallbackAndRefusesItsReArm) {
    Probe probe;
    probe.block = true;
    probe.rearms = 1000;
    Timer timer;
    timer.SetMicroseconds(0, &Callback, &probe);
    ASSERT_EQ(probe.entered.Wait(kSafety), STATUS_SUCCESS);
    std::atomic<bool> returned{false};
    SystemThread releaser;
    struct Ctx {
        Probe* probe;
        std::atomic<bool>* returned;
    } ctx{&probe, &returned};
    releaser.Start(
        [](void* c) {
            auto* ctx = static_cast<Ctx*>(c);
            DelayExecution(20 * 1000);
            // CancelAndWait cannot have returned while the callback is held.
            if (ctx->returned->load()) ctx->probe->wrongLevel = true;
            ctx->probe->release.Set();
        },
        &ctx);
    timer.CancelAndWait();
    returned = true;
    int runs = probe.runs.load();
    EXPECT_FALSE(timer.IsArmed());
    DelayExecution(20 * 1000);
    EXPECT_EQ(probe.runs.load(), runs);
    EXPECT_EQ(runs, 1);
    releaser.Wait();
    EXPECT_FALSE(probe.wrongLevel.load());
}

TEST(Timer, DestructionCancelsAndWaitsAndTheCountGoesBack) {
    uint32_t before = LiveTimerCount();
    Probe probe;
    {
        Timer timer;
        EXPECT_EQ(LiveTimerCount(), before + 1);
        timer.SetMilliseconds(60 * 1000, &Callback, &probe);
    }
    EXPECT_EQ(LiveTimerCount(), before);
    EXPECT_EQ(probe.runs.load(), 0);
}

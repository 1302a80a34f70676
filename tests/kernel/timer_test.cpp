// The kit's timed callback.
#include <gtest/gtest.h>

#include <atomic>

#include "kernel/kernel.h"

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

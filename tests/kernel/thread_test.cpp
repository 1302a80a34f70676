// System threads.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "kernel/kernel.h"

using namespace kx;

namespace {

struct Listed {
    Event exit{EventType::Notification, false};
    // Counts the waits that timed out; the test waits for two of them, so the loop has passed
    // SetCurrentThreadPriority before Priority() is read.
    std::atomic<int> passes{0};
    std::atomic<bool> startedPassive{false};
};

// A loop as the listed-motion thread runs it: priority 16, poll the exit event.
void ListedLoop(void* context) {
    auto* listed = static_cast<Listed*>(context);
    // Checked before the priority change, so it records the state the thread starts in: passive
    // level and no current process.
    listed->startedPassive = CurrentIrql() == PASSIVE_LEVEL && CurrentProcess() == nullptr;
    SetCurrentThreadPriority(16);
    while (listed->exit.Wait(100) == STATUS_TIMEOUT) listed->passes++;
}

}  // namespace

TEST(SystemThread, RunsAtPassiveRecordsItsPriorityAndEndsWhenAsked) {
    Listed listed;
    SystemThread thread;
    uint32_t before = LiveSystemThreadCount();
    ASSERT_EQ(thread.Start(&ListedLoop, &listed), STATUS_SUCCESS);
    // A second Start while the first thread still runs is refused.
    EXPECT_EQ(thread.Start(&ListedLoop, &listed), STATUS_INVALID_DEVICE_STATE);
    while (listed.passes.load() < 2) DelayExecution(100);
    EXPECT_EQ(thread.Priority(), 16);
    // A zero timeout only polls: a timeout here means the thread is still running its loop.
    EXPECT_EQ(thread.Wait(0), STATUS_TIMEOUT);
    listed.exit.Set();
    EXPECT_EQ(thread.Wait(), STATUS_SUCCESS);
    EXPECT_FALSE(thread.IsRunning());
    // Once the thread has ended, the live count is back to what it was before the start.
    EXPECT_EQ(LiveSystemThreadCount(), before);
    EXPECT_TRUE(listed.startedPassive.load());
    // The object can run a thread again after the wait (a second start of a device).
    listed.exit.Reset();
    // The Reset above is needed because a notification event stays set after Set; without it the
    // new thread's first wait would return at once.
    ASSERT_EQ(thread.Start(&ListedLoop, &listed), STATUS_SUCCESS);
    listed.exit.Set();
    EXPECT_EQ(thread.Wait(), STATUS_SUCCESS);
}

TEST(Interlocked, OperationsFromManyThreadsAddUp) {
    struct Shared {
        volatile int32_t count = 0;
        volatile uint32_t bits = 0;
    } shared;
    SystemThread threads[4];
    for (auto& t : threads) {
        t.Start(
            [](void* c) {
                auto* s = static_cast<Shared*>(c);
                for (int i = 0; i < 10000; ++i) {
                    InterlockedIncrement(&s->count);
                    // Over 10000 iterations, i % 32 reaches every bit from 0 to 31, so the OR of
                    // all threads is 0xFFFFFFFF.
                    InterlockedOr(&s->bits, 1u << (i % 32));
                }
            },
            &shared);
    }
    for (auto& t : threads) t.Wait();
    // Four threads of 10000 increments each: 40000 only if no increment was lost.
    EXPECT_EQ(InterlockedRead(&shared.count), 40000);
    EXPECT_EQ(InterlockedRead(&shared.bits), 0xFFFFFFFFu);
    // The count matches 40000, so 1 is stored and the old 40000 returned; the exchange below then
    // returns that 1.
    EXPECT_EQ(InterlockedCompareExchange(&shared.count, 1, 40000), 40000);
    EXPECT_EQ(InterlockedExchange(&shared.count, 5), 1);
    EXPECT_EQ(InterlockedAnd(&shared.bits, 0xFu), 0xFFFFFFFFu);
    EXPECT_EQ(shared.bits, 0xFu);
}

// A thread asleep in a wait for any of two events is woken by a set of either, and
// the wait leaves both events: a later set is kept for the next wait.
TEST(Event, WaitForAnyWakesOnASetOfEither) {
    for (size_t setIndex : {size_t{0}, size_t{1}}) {
        SCOPED_TRACE(setIndex);
        Event stop(EventType::Notification, false);
        Event item(EventType::Synchronization, false);
        Event* events[] = {&stop, &item};
        std::atomic<bool> entered{false};
        // Starts at 9, neither index, so a wait that never wrote it fails the check.
        size_t which = 9;
        NTSTATUS status = STATUS_UNSUCCESSFUL;
        SystemThread waiter;
        struct Context {
            Event& stop;
            Event& item;
            std::atomic<bool>& entered;
            size_t& which;
            NTSTATUS& status;
        } context{stop, item, entered, which, status};
        ASSERT_EQ(waiter.Start(
                      [](void* c) {
                          auto& ctx = *static_cast<Context*>(c);
                          ctx.entered = true;
                          ctx.status = WaitForAnyEvent({&ctx.stop, &ctx.item}, kWaitForever, &ctx.which);
                      },
                      &context),
                  STATUS_SUCCESS);
        while (!entered) std::this_thread::yield();
        events[setIndex]->Set();
        // A guard of 10 * 1000 * 1000 that only a hang exceeds.
        ASSERT_EQ(waiter.Wait(10 * 1000 * 1000), STATUS_SUCCESS);
        EXPECT_EQ(status, STATUS_SUCCESS);
        EXPECT_EQ(which, setIndex);
        events[1 - setIndex]->Set();
        // A set after the wait returned is still there for this wait.
        EXPECT_EQ(events[1 - setIndex]->Wait(0), STATUS_SUCCESS);
    }
}

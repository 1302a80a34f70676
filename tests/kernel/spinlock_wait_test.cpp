// The waits of a spin lock: many threads take turns without losing a wake-up or
// holding it two at once, and a closed lock turns away the waits that ask for that
// at once, while its holder keeps it and the plain acquires still wait and take it.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "fifo_grant.h"
#include "kernel/kernel.h"
#include "kernel/pi_mutex.h"
#include "proc_entries.h"
#include "wait_for.h"

using namespace kx;

namespace {

constexpr std::chrono::minutes kAMinute{1};

}  // namespace

// Holds long enough now and then (a sleep under the lock) that waiters go to sleep.
TEST(SpinLockWaits, ManyThreadsTakeTurnsOneAtATime) {
    constexpr int kThreads = 12, kRounds = 2000;
    SpinLock lock;
    int inside = 0, total = 0;
    std::atomic<int> overlaps{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                KIRQL old;
                if (t % 2 == 0) {
                    old = lock.Acquire();
                } else {
                    ASSERT_TRUE(lock.AcquireUnlessClosed(old));
                }
                if (++inside != 1) ++overlaps;
                ++total;
                if (i % 500 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
                --inside;
                lock.Release(old);
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(total, kThreads * kRounds);
    EXPECT_EQ(overlaps, 0);
    EXPECT_EQ(lock.Sleepers(), 0u);
}

TEST(SpinLockWaits, CloseTurnsAwayTheClosableWaitersAndThePlainOnesWaitOn) {
    constexpr size_t kClosable = 4;
    SpinLock lock;
    std::atomic<size_t> refused{0};
    std::atomic<bool> refusedAtCallersLevel{true}, plainTook{false};
    std::vector<std::thread> threads;
    const KIRQL held = lock.Acquire();
    for (size_t t = 0; t < kClosable; ++t) {
        threads.emplace_back([&] {
            KIRQL old;
            if (lock.AcquireUnlessClosed(old)) {
                lock.Release(old);
                return;
            }
            if (CurrentIrql() != PASSIVE_LEVEL) refusedAtCallersLevel = false;
            ++refused;
        });
    }
    std::thread plain([&] {
        const KIRQL old = lock.Acquire();
        plainTook = true;
        lock.Release(old);
    });
    ASSERT_TRUE(testdrv::WaitFor([&] { return lock.Sleepers() == kClosable + 1; }, kAMinute));

    lock.Close();
    EXPECT_TRUE(testdrv::WaitFor([&] { return refused == kClosable; }, kAMinute)) << refused.load() << " turned away";
    for (std::thread& t : threads) t.join();
    EXPECT_TRUE(refusedAtCallersLevel);
    std::thread([&] {
        KIRQL old;
        EXPECT_FALSE(lock.AcquireUnlessClosed(old));  // a later one, at once
    }).join();
    EXPECT_TRUE(lock.IsOwnedByCurrentThread());
    EXPECT_FALSE(plainTook);

    lock.Release(held);
    plain.join();
    EXPECT_TRUE(plainTook);
    KIRQL old;
    EXPECT_FALSE(lock.AcquireUnlessClosed(old));
    lock.Open();
    ASSERT_TRUE(lock.AcquireUnlessClosed(old));
    lock.Release(old);
}

// The locks a thread with real-time means shares with ordinary threads: the spin
// lock (the timer's status tick against a request) and the board model's mutex (its
// cycle against a ringing request). An ordinary holder that a busy machine preempts
// would keep the real-time waiter waiting; instead it runs with the waiter's means
// while the waiter waits, and drops them at its release.
TEST(SpinLockWaits, AHolderRunsWithARealTimeWaitersMeansUntilItsRelease) {
    if (!testdrv::SystemGrantsFifo()) GTEST_SKIP() << "the system refuses SCHED_FIFO here";
    struct Case {
        const char* name;
        std::function<void()> take, give;
    };
    SpinLock spin;
    KIRQL old = PASSIVE_LEVEL;
    PiMutex mutex;
    const Case cases[] = {
        {"spin lock", [&] { old = spin.Acquire(); }, [&] { spin.Release(old); }},
        {"board mutex", [&] { mutex.lock(); }, [&] { mutex.unlock(); }},
    };
    const pid_t self = static_cast<pid_t>(::syscall(SYS_gettid));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(testdrv::RunsRealTime(::getpid(), self));
        c.take();
        std::atomic<bool> took{false};
        std::thread waiter([&] {
            sched_param param{};
            param.sched_priority = ::sched_get_priority_min(SCHED_FIFO) + 1;
            ::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &param);
            // Taken on the other thread's behalf: the lock is given back right away.
            KIRQL mine = PASSIVE_LEVEL;
            if (&c == &cases[0]) mine = spin.Acquire(); else mutex.lock();
            took = true;
            if (&c == &cases[0]) spin.Release(mine); else mutex.unlock();
        });
        EXPECT_TRUE(testdrv::WaitFor([&] { return testdrv::RunsRealTime(::getpid(), self); }, kAMinute))
            << "the holder never got the waiter's means";
        EXPECT_FALSE(took.load());
        c.give();
        EXPECT_FALSE(testdrv::RunsRealTime(::getpid(), self)) << "the holder kept the means past its release";
        waiter.join();
        EXPECT_TRUE(took.load());
    }
}

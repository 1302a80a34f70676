// Platform services used from several threads.
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/errors.h"
#include "platform/event.h"

namespace {

TEST(ConcurrentErrors, LastErrorBelongsToEachThread) {
    plat::SetLastError(6);
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (uint32_t code = 100; code < 108; ++code) {
        threads.emplace_back([code, &wrong] {
            if (plat::GetLastError() != 0) ++wrong;  // a new thread starts with no error
            for (int i = 0; i < 1000; ++i) {
                plat::SetLastError(code);
                if (plat::GetLastError() != code) ++wrong;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(plat::GetLastError(), 6u);
}

TEST(ConcurrentEvent, SetReleasesWaitersOfAnotherThread) {
    plat::Event manual(true, false);
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i)
        waiters.emplace_back([&] {
            if (manual.Wait() == plat::kWaitObject0) ++released;
        });
    manual.Set();
    for (auto& t : waiters) t.join();
    EXPECT_EQ(released.load(), 4);

    // An auto-reset event releases exactly one waiter per Set.
    plat::Event autoReset(false, false);
    std::atomic<int> woken{0};
    std::thread a([&] { autoReset.Wait(), ++woken; });
    std::thread b([&] { autoReset.Wait(), ++woken; });
    autoReset.Set();
    while (woken.load() < 1) std::this_thread::yield();
    EXPECT_EQ(autoReset.Wait(0), plat::kWaitTimeout) << "the one Set was consumed";
    autoReset.Set();
    a.join();
    b.join();
    EXPECT_EQ(woken.load(), 2);
}

}  // namespace

// The flow control of queued moves: with 1,000 items pending on the board, the
// next queued move waits until the driver has room again.
#include <atomic>
#include <thread>

#include "axes_fixture.h"
#include "platform/ui.h"

namespace {

constexpr int kPendingTotal = 5;
constexpr int kReady = 3;

TEST_F(AxesTest, FullBoardBlocksTheNextQueuedMoveUntilRoomFrees) {
    Start();
    ServoOn(0);
    const int list = 4;
    ASSERT_EQ(LmxStart(kBoard, list, 0, 0x1), 0);
    ASSERT_EQ(LmxSuspend(kBoard, list, 0), 0);
    int value = -1;
    ASSERT_TRUE(Eventually([&] { return LmxGetStates(kBoard, list, kReady, &value) == 0 && value == 0; }));

    for (int i = 0; i < kLmMaxPendingItems; ++i) ASSERT_EQ(SxMove(kBoard, 0, 1.0, 1), 0) << i;
    ASSERT_EQ(LmxGetStates(kBoard, list, kPendingTotal, &value), 0);
    ASSERT_EQ(value, kLmMaxPendingItems);

    // The mover's thread takes the key events that this thread sends it: the wait
    // for room dispatches one message of its thread after each look that found the
    // board full, then waits 16 ms, so 20 events taken one by one are 20 such looks
    // and at least 300 ms of waiting, however slow the machine.
    std::atomic<bool> hooked{false}, returned{false};
    std::atomic<int> taken{0}, result{1};
    std::thread mover([&] {
        const plat::HookHandle hook = plat::SetThreadKeyboardHook([&](int, uintptr_t, intptr_t) {
            ++taken;
            return intptr_t{0};
        });
        hooked = true;
        result = SxMove(kBoard, 0, 1.0, 0);
        returned = true;
        plat::UnhookKeyboardHook(hook);
    });
    bool waiting = Eventually([&] { return hooked.load(); });
    for (int event = 1; event <= 20 && waiting; ++event) {
        plat::InjectKeyEvent(0x41, 0);
        waiting = Eventually([&] { return taken.load() >= event || returned.load(); }) && !returned.load();
    }
    EXPECT_TRUE(waiting) << "the move did not wait for room";
    EXPECT_EQ(LmxGetStates(kBoard, list, kPendingTotal, &value), 0);
    EXPECT_EQ(value, kLmMaxPendingItems);

    ASSERT_EQ(LmxResume(kBoard, list, 0), 0);
    mover.join();
    EXPECT_EQ(result.load(), 0);
    ASSERT_EQ(LmxEnd(kBoard, list), 0);
}

// Threads that queue on two lists and read the bookkeeping at the same time.
TEST_F(AxesTest, ThreadsQueueAndReadAtOnce) {
    Start();
    ServoOn(0);
    ServoOn(1);
    ASSERT_EQ(LmxStart(kBoard, 0, 0, 0x1), 0);
    ASSERT_EQ(LmxStart(kBoard, 1, 0, 0x2), 0);
    constexpr int kMoves = 20;
    std::thread a([] {
        for (int i = 0; i < kMoves; ++i) {
            LmxSetNextItemId(kBoard, 0, i);
            LmxSetNextItemParam(kBoard, 0, 0, i);
            SxMove(kBoard, 0, 1.0, 0);
        }
    });
    std::thread b([] {
        for (int i = 0; i < kMoves; ++i) SxMove(kBoard, 1, 2.0, 0);
    });
    for (int i = 0; i < kMoves; ++i) {
        int v = 0;
        LmxGetRunItemParam(kBoard, 0, 0, &v);
        LmxGetNextItemParam(kBoard, 0, 0, &v);
    }
    a.join();
    b.join();
    EXPECT_TRUE(Eventually([&] { return Count(0) == kMoves && Count(1) == 2 * kMoves; }));
    EXPECT_EQ(LmxEnd(kBoard, 0), 0);
    EXPECT_EQ(LmxEnd(kBoard, 1), 0);
}

}  // namespace

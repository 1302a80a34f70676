// The flow control of queued moves: with 1,000 items pending on the board, the
// next queued move waits until the driver has room again.
#include <atomic>
#include <thread>

#include "axes_fixture.h"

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

    std::atomic<bool> returned{false};
    std::atomic<int> result{1};
    std::thread mover([&] {
        result = SxMove(kBoard, 0, 1.0, 0);
        returned = true;
    });
    // It keeps waiting while nothing is replayed.
    plat::Sleep(300);
    EXPECT_FALSE(returned.load());
    ASSERT_EQ(LmxGetStates(kBoard, list, kPendingTotal, &value), 0);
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

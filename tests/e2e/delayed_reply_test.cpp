// Delayed replies through the real driver: requests pending on the DSP-reply queue
// while the firmware withholds its replies, a handle close that cancels only its own
// request, and a stop that leaves nobody waiting.
#include <atomic>
#include <thread>

#include "board/registers.h"
#include "driver_host.h"
#include "trovan/trovan.h"

namespace e2e {
namespace {

class DelayedReply : public DriverHostTest {
protected:
    // A transport of its own, as a second application handle would be.
    static void Open(CVexaKORDWdmMgr& mgr) {
        int lastError = 0, count = 0;
        ASSERT_TRUE(mgr.OpenDevices(0, &lastError, &count));
        ASSERT_EQ(count, 1);
    }
    // DF_GN_SET_COMM_STATES posts command 2, whose reply comes later.
    static int SetCommStates(CVexaKORDWdmMgr& mgr, int node) {
        return AsExport([&] { return mgr.SendRequest(0, DF_GN_SET_COMM_STATES, node, 1, 0); });
    }
};

TEST_F(DelayedReply, HandleCloseCancelsOnlyItsOwnPendingRequest) {
    SetKnob("withhold_delayed_reply", "1");
    CVexaKORDWdmMgr closing, surviving;
    Open(closing);
    Open(surviving);
    const uint8_t counter = CommandCounter();
    std::atomic<int> cancelled{1}, survived{1};
    std::atomic<bool> survivorDone{false};
    std::thread a([&] { cancelled = SetCommStates(closing, 0); });
    std::thread b([&] {
        survived = SetCommStates(surviving, 1);
        survivorDone = true;
    });
    // Both commands taken: both requests wait on the DSP-reply queue (the host closes a
    // handle only after its requests' dispatch has returned).
    WaitCommandsTaken(counter, 2);
    closing.CloseDevices();
    a.join();
    EXPECT_EQ(cancelled.load(), API_ERR_AXIS_BUSY);  // the cancelled wait
    EXPECT_FALSE(survivorDone.load());               // its reply is still held back
    const uint8_t sequence = ReadDpram(board::kDpReplySequence, 1)[0];
    SetKnob("withhold_delayed_reply", "0");
    b.join();
    EXPECT_EQ(survived.load(), 0);
    // Both replies posted (the sequence advanced twice) and taken by the driver (the
    // delayed-reply header cleared), in whichever order the DSP took the commands.
    while (static_cast<uint8_t>(ReadDpram(board::kDpReplySequence, 1)[0] - sequence) < 2 ||
           ReadDpram(board::kDpDelayedPresent, 1)[0] != 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // The cancelled request's reply matched no pending request: dropped, not delivered.
    EXPECT_EQ(TraceLines("Delayed reply without request, code [2]", 1), 1u);
    surviving.CloseDevices();
}

// A stop completes the requests that wait for a delayed reply: the waiter ends,
// cancelled or with its connection gone.
TEST_F(DelayedReply, StopLeavesNobodyWaiting) {
    SetKnob("withhold_delayed_reply", "1");
    CVexaKORDWdmMgr waiting;
    Open(waiting);
    const uint8_t counter = CommandCounter();
    std::atomic<int> result{1};
    std::thread t([&] { result = SetCommStates(waiting, 0); });
    WaitCommandsTaken(counter, 1);
    ASSERT_EQ(Control("stop 0"), "ok");
    t.join();
    EXPECT_TRUE(result == API_ERR_AXIS_BUSY || result == -static_cast<int>(plat::kErrorDeviceNotConnected))
        << result.load();
    waiting.CloseDevices();
}

}  // namespace
}  // namespace e2e

// The DSP mailbox against the firmware model's knobs. DF_GN_SET_COMM_STATES posts
// command 2, whose reply comes later, so an acknowledged post leaves the request
// pending on the DSP-reply queue.
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "driver_harness.h"
#include "wait_for.h"

namespace vexa {
namespace {

constexpr std::chrono::minutes kAMinute{1};

class Mailbox : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(h.Start(), kx::STATUS_SUCCESS);
        kx::ClearTraceCapture();
    }
    void Knob(const std::string& key, const std::string& value) {
        std::string error;
        ASSERT_TRUE(h.Board().SetKnob(key, value, error)) << error;
    }
    size_t TakenWithCode(uint16_t code) {
        size_t n = 0;
        for (const board::TakenCommand& c : h.Board().RecentCommands()) n += c.code == code;
        return n;
    }

    DriverHarness h;
};

const std::vector<DF_SLOT> kSetCommStates = {DF_GN_SET_COMM_STATES, 4, 1, 0};

TEST_F(Mailbox, IgnoredDoorbellTimesOutAfterFourAttempts) {
    Knob("ignore_doorbell", "1");
    const Outcome o = h.Request(kSetCommStates, 8);
    ASSERT_TRUE(o.completed);
    EXPECT_EQ(o.status, kx::STATUS_SUCCESS);
    EXPECT_EQ(o.information, 8u);
    EXPECT_EQ(o.Word(0), DSP_IMD_REPLY_TIMEOUT);
    EXPECT_EQ(CountTrace("[ERROR] DSP Imd Reply Timeout in VexaKORDDevice::ProcessCommandToDSP()"), 4u);
    EXPECT_EQ(TakenWithCode(2), 0u);
}

TEST_F(Mailbox, LateAcknowledgeRunsTheCommandOnce) {
    // The DSP answers only after the driver's first attempt has timed out: the
    // doorbell is ignored until a time-out line shows, then heard again.
    Knob("ignore_doorbell", "1");
    const uint64_t before = h.Board().CommandsTaken();
    std::unique_ptr<PendingCall> call;
    std::thread poster([&] { call = h.Begin(kSetCommStates, 4, h.File()); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (CountTrace("[ERROR] DSP Imd Reply Timeout") == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    Knob("ignore_doorbell", "0");
    poster.join();
    ASSERT_NE(call, nullptr);
    EXPECT_GE(CountTrace("[ERROR] DSP Imd Reply Timeout"), 1u);
    EXPECT_EQ(call->dispatch, kx::STATUS_PENDING);
    // A doorbell rung again must not make the DSP take the command a second time.
    h.Board().WaitCycles(20, std::chrono::milliseconds(2000));
    EXPECT_EQ(h.Board().CommandsTaken(), before + 1);
    EXPECT_EQ(TakenWithCode(2), 1u);
    h.CleanUp(h.File());
    EXPECT_TRUE(call->completed);
}

TEST_F(Mailbox, QueueFullIsAnsweredAtOnce) {
    Knob("queue_full", "1");
    const Outcome o = h.Request(kSetCommStates, 4);
    ASSERT_TRUE(o.completed);
    EXPECT_EQ(o.status, kx::STATUS_SUCCESS);
    EXPECT_EQ(o.Word(0), DSP_QUE_FULL);
    EXPECT_EQ(CountTrace("[ERROR] DSP QUE FULLE ERROR in VexaKORDDevice::ProcessCommandToDSP()"), 1u);
    EXPECT_EQ(h.Peer().PendingReplyRecords(), 0u);
}

TEST_F(Mailbox, CommStatesClearsTheNodeCopyAndCachesBeforePosting) {
    Knob("withhold_delayed_reply", "1");
    h.Peer().SetIoLogic(4, 2, 0xFF);
    auto call = h.Begin(kSetCommStates, 4, h.File());
    ASSERT_EQ(call->dispatch, kx::STATUS_PENDING);
    for (uint32_t n : {0u, 4u, 31u}) {
        const TNodeEntry& e = h.Peer().Node(n);
        EXPECT_EQ(e.SlaveType, kSlaveNone);
        EXPECT_EQ(e.DataSize, 0u);
        EXPECT_EQ((e.ModuleInfo[0] & kModuleTypeMask) >> kModuleTypeShift, kModuleTypeNone);
    }
    EXPECT_EQ(h.Peer().IoLogic(4, 2), 0u);
    const board::TakenCommand taken = h.Board().RecentCommands().back();
    EXPECT_EQ(taken.code, 2);
    EXPECT_EQ(taken.params, (std::vector<uint32_t>{4, 1, 0}));
    h.CleanUp(h.File());
}

TEST_F(Mailbox, ConcurrentCloseCancelsOnlyThatHandlesDelayedReply) {
    Knob("withhold_delayed_reply", "1");
    auto other = h.OpenFile();
    auto mine = h.Begin(kSetCommStates, 4, h.File());
    auto theirs = h.Begin(kSetCommStates, 4, *other);
    ASSERT_EQ(mine->dispatch, kx::STATUS_PENDING);
    ASSERT_EQ(theirs->dispatch, kx::STATUS_PENDING);
    h.CleanUp(h.File());
    EXPECT_TRUE(mine->completed);
    EXPECT_EQ(mine->request.IoStatus.Status, kx::STATUS_CANCELLED);
    EXPECT_FALSE(theirs->completed);
    EXPECT_EQ(h.Peer().PendingReplyRecords(), 1u);
    // Stopping the device leaves nobody waiting.
    ASSERT_EQ(h.Stop(), kx::STATUS_SUCCESS);
    EXPECT_TRUE(theirs->completed);
    EXPECT_EQ(theirs->request.IoStatus.Status, kx::STATUS_CANCELLED);
    EXPECT_EQ(h.Peer().PendingReplyRecords(), 0u);
}


// A stop on its way turns away every request that waits for the mailbox, at once and
// as a removed device would answer, while the mailbox stays held; a later request is
// turned away without waiting. A post that has the mailbox when the stop comes keeps
// it and ends with its own time-out (the DSP held in reset).
TEST_F(Mailbox, StopTurnsAwayTheRequestsWaitingForTheMailbox) {
    constexpr size_t kThreads = 16;
    const std::vector<DF_SLOT> kGetCommPeriod = {DF_GN_GET_COMM_PERIOD};
    VexaKORDDeviceTestPeer peer = h.Peer();
    std::vector<Outcome> outcomes(kThreads);
    std::atomic<size_t> done{0};
    std::vector<std::thread> threads;
    {
        // Held as a post holds it, until the waiters have been answered.
        kx::SpinLockGuard<kx::SpinLock> post(peer.MailboxLock());
        for (size_t t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                outcomes[t] = h.Request(kGetCommPeriod, 8);
                ++done;
            });
        }
        EXPECT_TRUE(testdrv::WaitFor([&] { return peer.WaitingForTheMailbox() == kThreads; }, kAMinute));
        std::thread([&] { EXPECT_EQ(h.QueryStop(), kx::STATUS_SUCCESS); }).join();
        EXPECT_TRUE(testdrv::WaitFor([&] { return done == kThreads; }, kAMinute)) << done.load() << " answered";
    }
    for (std::thread& t : threads) t.join();
    for (const Outcome& o : outcomes) {
        EXPECT_TRUE(o.completed);
        EXPECT_EQ(o.status, kx::STATUS_DEVICE_NOT_CONNECTED);
        EXPECT_EQ(o.information, 0u);
    }
    EXPECT_EQ(h.Request(kGetCommPeriod, 8).status, kx::STATUS_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(peer.WaitingForTheMailbox(), 0u);

    // Started again; a post to the held DSP has timed out once when the stop comes.
    ASSERT_EQ(h.Stop(), kx::STATUS_SUCCESS);
    ASSERT_EQ(h.Start(), kx::STATUS_SUCCESS);
    ASSERT_EQ(h.Request({DF_AV_FW_SYSTEM_RESET, 1}).status, kx::STATUS_SUCCESS);
    kx::ClearTraceCapture();
    Outcome posted;
    std::thread poster([&] { posted = h.Request(kGetCommPeriod, 8); });
    EXPECT_TRUE(testdrv::WaitFor([&] { return CountTrace("[ERROR] DSP Imd Reply Timeout") > 0; }, kAMinute));
    EXPECT_EQ(h.QueryStop(), kx::STATUS_SUCCESS);
    poster.join();
    EXPECT_TRUE(posted.completed);
    EXPECT_EQ(posted.status, kx::STATUS_SUCCESS);
    EXPECT_EQ(posted.Word(0), DSP_IMD_REPLY_TIMEOUT);
    EXPECT_EQ(CountTrace("[ERROR] DSP Imd Reply Timeout in VexaKORDDevice::ProcessCommandToDSP()"), 4u);
    EXPECT_EQ(h.Request(kGetCommPeriod, 8).status, kx::STATUS_DEVICE_NOT_CONNECTED);

    // Stopped and started again, the device serves.
    ASSERT_EQ(h.Stop(), kx::STATUS_SUCCESS);
    ASSERT_EQ(h.Start(), kx::STATUS_SUCCESS);
    ASSERT_EQ(h.Request({DF_AV_FW_SYSTEM_RESET, 0}).status, kx::STATUS_SUCCESS);
    EXPECT_EQ(h.Request(kGetCommPeriod, 8).Word(0), DSP_IMD_REPLY_OK);
}

// A stop or removal that is queried closes the mailbox to the requests; cancelled,
// it opens it again and the started device serves.
TEST_F(Mailbox, CancelledStopOrRemovalServesAgain) {
    const std::vector<DF_SLOT> kGetCommPeriod = {DF_GN_GET_COMM_PERIOD};
    const struct {
        const char* name;
        uint8_t query;
        uint8_t cancel;
    } cases[] = {
        {"stop", kx::PNP_QUERY_STOP_DEVICE, kx::PNP_CANCEL_STOP_DEVICE},
        {"removal", kx::PNP_QUERY_REMOVE_DEVICE, kx::PNP_CANCEL_REMOVE_DEVICE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(h.Notice(c.query), kx::STATUS_SUCCESS);
        EXPECT_EQ(h.Request(kGetCommPeriod, 8).status, kx::STATUS_DEVICE_NOT_CONNECTED);
        ASSERT_EQ(h.Notice(c.cancel), kx::STATUS_SUCCESS);
        const Outcome o = h.Request(kGetCommPeriod, 8);
        EXPECT_TRUE(o.completed);
        EXPECT_EQ(o.status, kx::STATUS_SUCCESS);
        EXPECT_EQ(o.Word(0), DSP_IMD_REPLY_OK);
    }
}

TEST(MotionMarks, SetForAcceptedMovesOnly) {
    DriverHarness h;
    VexaKORDDeviceTestPeer peer = h.Peer();
    peer.SetMotionMarks(76, {2, 0x5});  // multi-axis move, axes 0 and 2
    EXPECT_EQ(peer.MotionMark(0, kMarkAxis), kMarkMoving);
    EXPECT_EQ(peer.MotionMark(1, kMarkAxis), kMarkNone);
    EXPECT_EQ(peer.MotionMark(2, kMarkAxis), kMarkMoving);
    EXPECT_EQ(peer.MotionMark(2, kMarkAxisAge), 0u);
    peer.SetMotionMarks(132, {7});  // homing one axis
    EXPECT_EQ(peer.MotionMark(7, kMarkAxis), kMarkHoming);
    peer.SetIxMapMask(3, 0x30);
    peer.SetMotionMarks(96, {3});  // interpolated move on map 3
    EXPECT_EQ(peer.MotionMark(4, kMarkAxis), kMarkMoving);
    EXPECT_EQ(peer.MotionMark(5, kMarkAxis), kMarkMoving);
    peer.SetMotionMarks(360, {5, 1});  // pulse-module channel 1 of node 5
    EXPECT_EQ(peer.MotionMark(5, kMarkCh1), kMarkMoving);
    for (uint16_t code : {506, 508, 510}) {  // the rotary moves, each marking its axis
        peer.SetMotionMarks(code, {9 + code % 3u});
        EXPECT_EQ(peer.MotionMark(9 + code % 3u, kMarkAxis), kMarkMoving) << code;
    }
    EXPECT_EQ(VexaKORDDevice::ReplyClass(2), 3);
    EXPECT_EQ(VexaKORDDevice::ReplyClass(14), 1);
    EXPECT_EQ(VexaKORDDevice::ReplyClass(58), 2);
}

}  // namespace
}  // namespace vexa

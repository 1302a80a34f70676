// The status engine against the simulated board: the ticks of both modes, the node
// table and its data offsets, the cyclic copy, the status-block write-back, delayed
// replies completed, given up and dropped, and the ageing of the motion marks.
// The harness is stepped: the test runs the firmware's cycles and the ticks itself,
// so nothing changes between its steps. The automatic tick paths (the timer, the
// interrupt's deferred call) run on wall time in their own fixture.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <thread>

#include "board/config.h"
#include "board/registers.h"
#include "driver_harness.h"

namespace vexa {
namespace {

using namespace std::chrono_literals;

const std::vector<DF_SLOT> kSetCommStates = {DF_GN_SET_COMM_STATES, 4, 1, 0};  // command 2, delayed reply

class StatusEngine : public ::testing::Test {
protected:
    explicit StatusEngine(Clocking clocking = Clocking::kStepped) : h(clocking) {}
    explicit StatusEngine(std::unique_ptr<board::SimBoard> board) : h(std::move(board)) {}
    void SetUp() override {
        ASSERT_EQ(h.Start(), kx::STATUS_SUCCESS);
        ASSERT_TRUE(h.AwaitAxisMap()) << "the node table never loaded";
        kx::ClearTraceCapture();
    }
    void Knob(const std::string& key, const std::string& value) {
        std::string error;
        ASSERT_TRUE(h.Board().SetKnob(key, value, error)) << error;
    }
    // Runs firmware cycles only (no tick) until `pred` holds, at most `cycles`.
    template <class Pred>
    bool CyclesUntil(Pred pred, unsigned cycles = 1000) {
        for (unsigned i = 0; i < cycles && !pred(); ++i) h.Board().RunCycles(1);
        return pred();
    }
    uint32_t StatusWord1() { return h.Board().PeekDpram32(dpram::kStatusWord1); }
    // Ticks while another thread holds the mailbox lock, as a request does through
    // its post.
    void TickWhileARequestHoldsTheMailbox(unsigned ticks = 1) {
        std::atomic<bool> held{false}, release{false};
        std::thread holder([&] {
            kx::SpinLockGuard<kx::SpinLock> hold(peer.MailboxLock());
            held = true;
            while (!release) std::this_thread::sleep_for(1ms);
        });
        while (!held) std::this_thread::sleep_for(1ms);
        peer.RunTicks(ticks);
        release = true;
        holder.join();
    }
    // Ticks until the engine is about to take a delayed-reply request (`taken` false)
    // or has just taken it (`taken` true), and there runs `file`'s clean-up on a
    // thread of its own, once, while the engine waits for it. False when no take came
    // within `ticks`.
    bool CleanUpInTheEnginesTake(kx::FileObject& file, bool taken, unsigned ticks) {
        struct Interleave {
            DriverHarness* h;
            kx::FileObject* file;
            bool taken;
            bool fired = false;
        } interleave{&h, &file, taken};
        peer.SetReplyTakenTestHook(
            [](void* context, bool taken) {
                auto* in = static_cast<Interleave*>(context);
                if (taken != in->taken || in->fired) return;
                in->fired = true;
                std::thread cleanUp([in] { in->h->CleanUp(*in->file); });
                cleanUp.join();
            },
            &interleave);
        const bool fired = h.Until([&] { return interleave.fired; }, ticks);
        peer.SetReplyTakenTestHook(nullptr, nullptr);
        return fired;
    }
    // Two new handles and a delayed-reply request on each, the closing handle's first.
    struct TwoHandles {
        std::unique_ptr<kx::FileObject> closing, other;
        std::unique_ptr<PendingCall> mine, theirs;
    };
    void BeginOnTwoHandles(TwoHandles& two) {
        two.closing = h.OpenFile();
        two.other = h.OpenFile();
        two.mine = h.Begin({DF_GN_SET_COMM_STATES, 4, 1, 111}, 8, *two.closing);
        two.theirs = h.Begin({DF_GN_SET_COMM_STATES, 4, 1, 222}, 8, *two.other);
        ASSERT_EQ(two.mine->dispatch, kx::STATUS_PENDING);
        ASSERT_EQ(two.theirs->dispatch, kx::STATUS_PENDING);
    }
    // The DSP reports a change of node 0's entry (its data size) for the next tick.
    void ReportNodeZeroDataSize(uint8_t size) {
        h.Board().PokeDpram(dpram::kNodeTable + 38, {size});
        h.Board().PokeDpram32(dpram::kNodeChangeMask, 0x1);
        h.Board().PokeDpram32(dpram::kStatusWord1, StatusWord1() & ~dpram::kStatusNodeTableValid);
    }
    int32_t OutWord(const PendingCall& call, size_t k) {
        int32_t v = 0;
        std::memcpy(&v, static_cast<const uint8_t*>(const_cast<PendingCall&>(call).request.SystemBuffer()) + 4 * k, 4);
        return v;
    }

    DriverHarness h;
    VexaKORDDeviceTestPeer peer = h.Peer();
};

// The node table comes from the DSP's change report at start: every entry read, each
// data offset the running sum of the data sizes before it.
TEST_F(StatusEngine, NodeTableLoadedWithRunningOffsets) {
    uint32_t sum = 0;
    for (uint32_t n = 0; n < kNodes; ++n) {
        const TNodeEntry e = peer.Node(n);
        EXPECT_EQ(e.DPRAMoffset, sum) << "node " << n;
        sum += e.DataSize;
    }
    EXPECT_EQ(peer.TotalDataSize(), sum);
    EXPECT_EQ(peer.Node(0).SlaveType, kSlaveServo);
    EXPECT_EQ(peer.Node(4).SlaveType, kSlaveNetio);
    EXPECT_EQ(peer.Node(9).SlaveType, kSlaveNone);
}

// The automatic tick paths, on wall time: they are waited for by their counters and
// judged by the end states (a path that was switched off stops counting at last).
class StatusEngineOnWallTime : public StatusEngine {
protected:
    StatusEngineOnWallTime() : StatusEngine(Clocking::kWallTime) {}
    // True once the counter stood still over 10 cycles (a tick that was under way at
    // the switch may still count once); tried for a minute at most.
    bool SettlesAt(CounterIndex index) {
        return h.Until([&] {
            const uint32_t before = peer.Counter(index);
            h.Board().WaitCycles(10, 10s);
            return peer.Counter(index) == before;
        });
    }
};

TEST_F(StatusEngineOnWallTime, PollingAndInterruptModeEachTick) {
    auto ticksBy = [&](CounterIndex index) {
        const uint32_t before = peer.Counter(index);
        return h.Until([&] { return peer.Counter(index) >= before + 5; });
    };
    EXPECT_TRUE(ticksBy(kCntTimerRearm));

    peer.SetPollingMode(false);
    EXPECT_TRUE(ticksBy(kCntDpcDone));
    EXPECT_GT(peer.Counter(kCntIsrDpcQueued), 0u);
    // The timer has lapsed: its tick count stands still.
    EXPECT_TRUE(SettlesAt(kCntTimerRearm));

    // Either mode serves the cyclic copy: the servo data of node 0 as the DSP has it.
    const uint32_t mio = h.Board().PeekFdpram32(fdpram::kCyclicData);
    EXPECT_TRUE(h.Until([&] {
        uint32_t copied;
        std::memcpy(&copied, peer.CyclicCopy(0, 4).data(), 4);
        return copied == mio;
    }));

    peer.SetPollingMode(true);
    EXPECT_TRUE(ticksBy(kCntTimerRearm));
    EXPECT_TRUE(SettlesAt(kCntDpcDone));
}

// A default board that counts the writes to INTCSR that carry the clear bits of the
// bridge's local interrupts (which this board's level-wired sources do not need).
class IntcsrClearCountingBoard : public board::SimBoard {
public:
    IntcsrClearCountingBoard() : SimBoard(board::DefaultBoardConfig()) {}
    void WriteMemory32(unsigned index, uint32_t offset, uint32_t value) override {
        constexpr uint32_t kClears = board::kIntcsrLint1Clear | board::kIntcsrLint2Clear;
        if (index == board::kWindowBridge && offset == board::kBridgeIntcsr && (value & kClears) == kClears)
            ++clears;
        SimBoard::WriteMemory32(index, offset, value);
    }
    std::atomic<uint32_t> clears{0};
};

class StatusEngineInterrupt : public StatusEngine {
protected:
    StatusEngineInterrupt() : StatusEngine(std::make_unique<IntcsrClearCountingBoard>()) {}
    uint32_t IntcsrClears() { return static_cast<IntcsrClearCountingBoard&>(h.Board()).clears.load(); }
};

// The service routine claims an interrupt only when INTCSR shows bit 2 or bit 5, and
// for bit 2 (board source 2) clears the source (the board's clear register, and the
// bridge's clear bits ORed into INTCSR, keeping its enables); in interrupt mode it
// queues the deferred call. The bridge's PCI enable is off here, so that the cycle
// run below asserts no line.
TEST_F(StatusEngineInterrupt, ServiceRoutineClaimsAndClearsOnlyTheBoardsOwn) {
    auto control = [&] { return h.Board().ReadMemory32(board::kWindowRegisters, board::kRegControl); };
    auto intcsr = [&] { return h.Board().ReadMemory32(board::kWindowBridge, board::kBridgeIntcsr); };
    constexpr uint32_t kLocalEnables = board::kIntcsrLint1Enable | board::kIntcsrLint2Enable;
    h.Board().WriteMemory32(board::kWindowBridge, board::kBridgeIntcsr, kLocalEnables);
    // The interrupts of the cycles run so far have been served (in polling mode: no
    // deferred call is queued for them).
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while ((control() & board::kControlSource2Pending) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    ASSERT_EQ(control() & board::kControlSource2Pending, 0u);
    ASSERT_EQ(intcsr() & (board::kIntcsrLint1Active | board::kIntcsrLint2Active), 0u);
    // From here an interrupt that the kernel takes late finds nothing pending.
    peer.SetPollingMode(false);

    const uint32_t queued = peer.Counter(kCntIsrDpcQueued);
    const uint32_t clears = IntcsrClears();
    EXPECT_FALSE(peer.RunIsr()) << "neither bit 2 nor bit 5 is set";
    EXPECT_EQ(peer.Counter(kCntIsrDpcQueued), queued);
    EXPECT_EQ(IntcsrClears(), clears);

    // A cycle raises source 2 (an interrupt taken late on the kernel's side waits for
    // the lock, and then finds nothing).
    uint32_t raised = 0;
    EXPECT_TRUE(peer.RunIsr([&] {
        h.Board().RunCycles(1);
        raised = control() & board::kControlSource2Pending;
    }));
    EXPECT_NE(raised, 0u);
    EXPECT_EQ(control() & board::kControlSource2Pending, 0u);
    EXPECT_EQ(intcsr() & board::kIntcsrLint1Active, 0u);
    EXPECT_EQ(intcsr() & kLocalEnables, kLocalEnables);
    EXPECT_EQ(IntcsrClears(), clears + 1);
    EXPECT_EQ(peer.Counter(kCntIsrDpcQueued), queued + 1);

    h.Board().WriteMemory32(board::kWindowBridge, board::kBridgeIntcsr, kLocalEnables | board::kIntcsrPciEnable);
    peer.SetPollingMode(true);
}

// A change mask of 0x5 reloads entries 0 and 2 only, but every offset is computed again.
TEST_F(StatusEngine, NodeChangeMaskReloadsFlaggedEntriesAndAllOffsets) {
    const TNodeEntry before1 = peer.Node(1);
    auto setDataSize = [&](uint32_t node, uint8_t size) {
        h.Board().PokeDpram(dpram::kNodeTable + dpram::kNodeEntrySize * node + 38, {size});
    };
    setDataSize(0, 10);
    setDataSize(1, 20);  // not flagged: the copy keeps its own entry
    setDataSize(2, 30);
    h.Board().PokeDpram32(dpram::kNodeChangeMask, 0x5);
    h.Board().PokeDpram32(dpram::kStatusWord1, StatusWord1() & ~dpram::kStatusNodeTableValid);
    peer.RunTicks(1);
    h.Board().PokeDpram32(dpram::kStatusWord1, StatusWord1() | dpram::kStatusNodeTableValid);

    EXPECT_EQ(h.Board().PeekDpram32(dpram::kNodeChangeMask), 0u);
    EXPECT_EQ(peer.Node(0).DataSize, 10u);
    EXPECT_EQ(peer.Node(1).DataSize, before1.DataSize);
    EXPECT_EQ(peer.Node(2).DataSize, 30u);
    EXPECT_EQ(peer.Node(1).DPRAMoffset, 10u);
    EXPECT_EQ(peer.Node(2).DPRAMoffset, 10u + before1.DataSize);
    EXPECT_EQ(peer.Node(3).DPRAMoffset, 10u + before1.DataSize + 30u);
}

// A request holding the mailbox (a post the DSP keeps waiting) does not hold the
// copy back: the flagged entry lands on that very tick, and nothing is put off.
TEST_F(StatusEngine, NodeTableChangeLandsWhileARequestHoldsTheMailbox) {
    peer.StopAutomaticTicks();
    ReportNodeZeroDataSize(12);
    TickWhileARequestHoldsTheMailbox();
    h.Board().PokeDpram32(dpram::kStatusWord1, StatusWord1() | dpram::kStatusNodeTableValid);
    EXPECT_EQ(peer.Node(0).DataSize, 12u);
    EXPECT_EQ(peer.EngineStepsDeferred(), 0u);
}

// A handler in the middle of its work keeps the copy still: the tick waits for it
// and applies the change as soon as the handler is done, on the same tick.
TEST_F(StatusEngine, NodeTableChangeWaitsForTheHandlerInProgress) {
    peer.StopAutomaticTicks();
    ReportNodeZeroDataSize(12);
    std::atomic<bool> held{false}, released{false};
    std::thread handler([&] {
        kx::SpinLockGuard<kx::SpinLock> hold(peer.StateLock());
        held = true;
        std::this_thread::sleep_for(30ms);
        released = true;
    });
    while (!held) std::this_thread::sleep_for(1ms);
    peer.RunTicks(1);
    EXPECT_TRUE(released) << "the tick changed the copy under a running handler";
    handler.join();
    h.Board().PokeDpram32(dpram::kStatusWord1, StatusWord1() | dpram::kStatusNodeTableValid);
    EXPECT_EQ(peer.Node(0).DataSize, 12u);
}

TEST_F(StatusEngine, CyclicCopyIsClampedToTheWindowAndTraced) {
    peer.SetTotalDataSize(0xFFFF);
    peer.RunTicks(3);
    EXPECT_EQ(CountTrace("cyclic data size 65535 clamped to"), 1u);
    EXPECT_EQ(h.Board().OutOfRangeAccessCount(), 0u);
}

// The block goes back only under region 64, re-read there: the DSP's servo count and
// command counter survive, and a region the DSP holds is not waited for past the tick.
TEST_F(StatusEngine, WriteBackOnlyWithTheRegionAndNeverStale) {
    ASSERT_TRUE(h.Board().HoldRegion(dpstNCSYS_STATUS));
    h.Board().RequestStatusWriteBack();
    ASSERT_TRUE(CyclesUntil([&] { return (StatusWord1() & dpram::kStatusWriteBack) != 0; }));
    peer.RunTicks(2);
    EXPECT_NE(StatusWord1() & dpram::kStatusWriteBack, 0u);
    EXPECT_EQ(h.Board().ReadMemory32(kMemBoardRegs, regs::kRegionRequest) & dpstNCSYS_STATUS, 0u)
        << "a withdrawn request would keep the DSP out of its status block";

    // The DSP changes its bytes after the tick's first read of the block (servo
    // count, reply sequence, command counter): the write-back carries them, not the
    // tick's copy. The tick reads the block, then waits for the handler state (held
    // here as a handler would), and only then writes back.
    const uint32_t word2 = h.Board().PeekDpram32(8);
    const uint32_t fresh = word2 ^ 0x00FFFF00u;  // the reply sequence and the command counter
    h.Board().ReleaseRegion(dpstNCSYS_STATUS);
    std::atomic<bool> held{false}, poked{false};
    std::thread handler([&] {
        kx::SpinLockGuard<kx::SpinLock> hold(peer.StateLock());
        held = true;
        std::this_thread::sleep_for(50ms);
        h.Board().PokeDpram32(8, fresh);
        poked = true;
    });
    while (!held) std::this_thread::sleep_for(1ms);
    peer.RunTicks(1, true);  // interrupt order: read, marks (handler state), image, write-back
    handler.join();
    ASSERT_TRUE(poked);
    EXPECT_EQ(StatusWord1() & dpram::kStatusWriteBack, 0u);
    EXPECT_NE(StatusWord1() & dpram::kStatusNodeTableValid, 0u);
    EXPECT_EQ(h.Board().PeekDpram32(8), fresh) << "the write-back put back the tick's stale copy";
    EXPECT_EQ(h.Board().PeekDpram(dpram::kServoCount, 1)[0], 4u);
}

TEST_F(StatusEngine, DelayedReplyCompletesTheRequestThatPostedIt) {
    auto call = h.Begin(kSetCommStates, 8, h.File());
    ASSERT_EQ(call->dispatch, kx::STATUS_PENDING);
    ASSERT_TRUE(WaitCompleted(*call));
    EXPECT_EQ(call->request.IoStatus.Status, kx::STATUS_SUCCESS);
    EXPECT_EQ(call->request.IoStatus.Information, 8u);
    EXPECT_EQ(OutWord(*call, 0), DSP_IMD_REPLY_OK);
    EXPECT_EQ(peer.Counter(kCntDelayedDone), 1u);
    EXPECT_EQ(peer.PendingReplyRecords(), 0u);
    EXPECT_EQ(CountTrace("VexaKORDDevice::Dpc_Type3:: Complete in command processing"), 1u);
}

// The node-information load answers word 0 = 0 whatever the reply area holds, with
// the DSP's table, total size and axis map loaded.
TEST_F(StatusEngine, NodeInformationLoadReloadsTheTable) {
    peer.SetTotalDataSize(1);
    auto call = h.Begin({DF_NETIO_GN_GET_NODE_INFO_TO_DRIVER}, 8, h.File());
    ASSERT_EQ(call->dispatch, kx::STATUS_PENDING);
    ASSERT_TRUE(WaitCompleted(*call));
    EXPECT_EQ(OutWord(*call, 0), 0);
    EXPECT_EQ(call->request.IoStatus.Information, 8u);
    EXPECT_EQ(peer.AxisMapMask(), h.Board().PeekDpram32(dpram::kAxisMapMask));
    EXPECT_EQ(peer.TotalDataSize(), h.Board().PeekDpram32(dpram::kCyclicDataSize));
    EXPECT_EQ(CountTrace("< Node[4] > NumMod=5, SlaveType=1"), 1u);
}

// Given up on the 6,252nd tick after it became current (the count 6,251 before the
// increment is the first above 6,250): DSP_IMD_REPLY_TIMEOUT in 4 bytes, and the
// command area cleared because no request held the mailbox.
TEST_F(StatusEngine, DelayedReplyGivenUpAfterTheTickLimit) {
    Knob("withhold_delayed_reply", "1");
    auto call = h.Begin(kSetCommStates, 8, h.File());
    ASSERT_EQ(call->dispatch, kx::STATUS_PENDING);
    peer.RunTicks(6251);
    EXPECT_FALSE(call->completed);
    peer.RunTicks(1);
    ASSERT_TRUE(call->completed);
    EXPECT_EQ(call->request.IoStatus.Status, kx::STATUS_SUCCESS);
    EXPECT_EQ(call->request.IoStatus.Information, 4u);
    EXPECT_EQ(OutWord(*call, 0), DSP_IMD_REPLY_TIMEOUT);
    EXPECT_EQ(peer.Counter(kCntDelayedGivenUp), 1u);
    EXPECT_EQ(CountTrace("VexaKORDDevice::Dpc_Type3:: Error in command processing"), 1u);
    EXPECT_EQ(h.Board().PeekDpram32(dpram::kCommandHeader), 0u);
    EXPECT_EQ(peer.PendingReplyRecords(), 0u);
}

// With a request holding the mailbox the give-up leaves the command area to the next
// post; the request still ends.
TEST_F(StatusEngine, GiveUpLeavesTheCommandAreaWhileTheMailboxIsHeld) {
    Knob("withhold_delayed_reply", "1");
    peer.SetReplyTickLimit(3);
    auto call = h.Begin(kSetCommStates, 4, h.File());
    ASSERT_EQ(call->dispatch, kx::STATUS_PENDING);
    peer.RunTicks(4);
    const uint32_t header = h.Board().PeekDpram32(dpram::kCommandHeader);
    ASSERT_NE(header, 0u);
    TickWhileARequestHoldsTheMailbox();
    ASSERT_TRUE(call->completed);
    EXPECT_EQ(OutWord(*call, 0), DSP_IMD_REPLY_TIMEOUT);
    EXPECT_EQ(h.Board().PeekDpram32(dpram::kCommandHeader), header);
    // Put off, but not silently.
    EXPECT_EQ(peer.EngineStepsDeferred(), 1u);
    EXPECT_EQ(CountTrace("mailbox held: the command area is left to the next post (1 steps put off)"), 1u);
}

// A delayed reply that no waiting request matches lies in the header, and requests
// hold the mailbox at every tick for a while, or for good: the request waiting for
// its own reply is given up on the 6,252nd tick after it became current all the same,
// and the unmatched reply, dropped once the mailbox is free, does not start its
// count again.
TEST_F(StatusEngine, GiveUpComesOnTimeWhileAnUnmatchedReplyWaitsForTheMailbox) {
    struct Case {
        const char* name;
        unsigned heldTicks;  // the first ticks of the 6,252, with the mailbox held
    };
    const Case cases[] = {
        {"held at every tick", 6252},
        {"held for the first 3,000 ticks", 3000},
    };
    constexpr unsigned kLastWaitingTick = kDelayedReplyTickLimit + 1;
    Knob("withhold_delayed_reply", "1");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint64_t givenUp = peer.Counter(kCntDelayedGivenUp);
        const uint64_t orphans = peer.Counter(kCntDelayedOrphan);
        auto call = h.Begin(kSetCommStates, 8, h.File());
        ASSERT_EQ(call->dispatch, kx::STATUS_PENDING);
        // The reply to a command 16 that no waiting request posted.
        h.Board().PokeDpram32(dpram::kDelayedHeader, 16u | (7u << 16) | (1u << 24));

        const unsigned heldFirst = std::min(c.heldTicks, kLastWaitingTick);
        TickWhileARequestHoldsTheMailbox(heldFirst);
        peer.RunTicks(kLastWaitingTick - heldFirst);
        EXPECT_FALSE(call->completed) << "given up early";
        if (c.heldTicks > kLastWaitingTick) {
            TickWhileARequestHoldsTheMailbox();
        } else {
            peer.RunTicks(1);
        }
        ASSERT_TRUE(call->completed) << "not given up on its tick";
        EXPECT_EQ(OutWord(*call, 0), DSP_IMD_REPLY_TIMEOUT);
        EXPECT_EQ(peer.Counter(kCntDelayedGivenUp), givenUp + 1);
        EXPECT_EQ(peer.Counter(kCntDelayedOrphan), orphans + (c.heldTicks > kLastWaitingTick ? 0 : 1));

        peer.RunTicks(1);  // the mailbox free: an unmatched reply still there goes
        EXPECT_EQ(h.Board().PeekDpram32(dpram::kDelayedHeader), 0u);
        EXPECT_EQ(peer.PendingReplyRecords(), 0u);
    }
}

// The reply to a request that was given up comes late: it is dropped and counted, and
// the request waiting after it gets its own reply.
TEST_F(StatusEngine, LateReplyToAGivenUpRequestIsNotDeliveredToTheNext) {
    Knob("withhold_delayed_reply", "1");
    peer.SetReplyTickLimit(20);
    auto first = h.Begin({DF_GN_SET_COMM_STATES, 4, 1, 111}, 8, h.File());
    ASSERT_TRUE(WaitCompleted(*first));
    EXPECT_EQ(OutWord(*first, 0), DSP_IMD_REPLY_TIMEOUT);

    peer.SetReplyTickLimit(kDelayedReplyTickLimit);
    auto second = h.Begin({DF_GN_SET_COMM_STATES, 4, 1, 222}, 8, h.File());
    ASSERT_EQ(second->dispatch, kx::STATUS_PENDING);
    Knob("withhold_delayed_reply", "0");
    ASSERT_TRUE(WaitCompleted(*second));
    EXPECT_EQ(OutWord(*second, 0), DSP_IMD_REPLY_OK);
    EXPECT_EQ(second->request.IoStatus.Information, 8u);
    EXPECT_EQ(peer.Counter(kCntDelayedOrphan), 1u);
    EXPECT_EQ(peer.Counter(kCntDelayedDone), 1u);
    EXPECT_EQ(peer.Counter(kCntDelayedGivenUp), 1u);
}

// A handle is cleaned up just after the engine took its request off the DSP-reply
// queue (to deliver its reply, or to give it up) and before the engine checked it
// against its record: the clean-up no longer finds the request queued and removes its
// record. The request completes as cancelled in that tick, once, like the handle's
// other requests; it is not put back to wait for a give-up. The other handle's
// request, queued behind it, ends as it would have.
TEST_F(StatusEngine, RequestTakenWhileItsHandleIsCleanedUpCompletesCancelledOnce) {
    struct Case {
        const char* name;
        bool withholdReplies;  // no reply comes: the engine takes the request to give it up
        int32_t otherWord;     // word 0 the other handle's request ends with
    };
    const Case cases[] = {
        {"taken for its reply", false, DSP_IMD_REPLY_OK},
        {"taken to be given up", true, DSP_IMD_REPLY_TIMEOUT},
    };
    constexpr uint32_t kTickLimit = 30;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Knob("withhold_delayed_reply", c.withholdReplies ? "1" : "0");
        peer.SetReplyTickLimit(kTickLimit);
        TwoHandles two;
        ASSERT_NO_FATAL_FAILURE(BeginOnTwoHandles(two));
        auto& [closing, other, mine, theirs] = two;
        std::atomic<int> completions{0};
        mine->request.SetCompletionSink([&completions, call = mine.get()](kx::Request&) {
            ++completions;
            call->completed = true;
        });

        // The clean-up runs, on its own thread, in the first take; the engine waits.
        ASSERT_TRUE(CleanUpInTheEnginesTake(*closing, true, 10 * kTickLimit));

        EXPECT_TRUE(mine->completed) << "put back on the queue without its record";
        EXPECT_EQ(mine->request.IoStatus.Status, kx::STATUS_CANCELLED);
        EXPECT_EQ(mine->request.IoStatus.Information, 0u);
        EXPECT_FALSE(theirs->completed);

        ASSERT_TRUE(WaitCompleted(*theirs));
        EXPECT_EQ(theirs->request.IoStatus.Status, kx::STATUS_SUCCESS);
        EXPECT_EQ(OutWord(*theirs, 0), c.otherWord);
        peer.RunTicks(3 * kTickLimit);  // well past another give-up
        EXPECT_EQ(completions, 1);
        EXPECT_EQ(mine->request.IoStatus.Status, kx::STATUS_CANCELLED)
            << "ended later with word 0 = 0x" << std::hex << OutWord(*mine, 0);
        EXPECT_EQ(peer.PendingReplyRecords(), 0u);
        EXPECT_EQ(peer.DspReplyQueueCount(), 0u);
    }
}

// A handle is cleaned up just before the engine takes its request to deliver its
// reply: the next request, now current, is not taken in its place nor moved behind
// the later ones; each of them still gets its own reply.
TEST_F(StatusEngine, RequestCancelledJustBeforeItsTakeLeavesTheOthersInOrder) {
    auto closing = h.OpenFile();
    auto other = h.OpenFile();
    auto first = h.Begin({DF_GN_SET_COMM_STATES, 4, 1, 111}, 8, *closing);
    auto second = h.Begin({DF_GN_SET_COMM_STATES, 4, 1, 222}, 8, *other);
    auto third = h.Begin({DF_GN_SET_COMM_STATES, 4, 1, 333}, 8, *other);
    ASSERT_EQ(first->dispatch, kx::STATUS_PENDING);
    ASSERT_EQ(second->dispatch, kx::STATUS_PENDING);
    ASSERT_EQ(third->dispatch, kx::STATUS_PENDING);

    ASSERT_TRUE(CleanUpInTheEnginesTake(*closing, false, 300));
    EXPECT_EQ(first->request.IoStatus.Status, kx::STATUS_CANCELLED);

    ASSERT_TRUE(WaitCompleted(*second));
    ASSERT_TRUE(WaitCompleted(*third));
    EXPECT_EQ(OutWord(*second, 0), DSP_IMD_REPLY_OK);
    EXPECT_EQ(OutWord(*third, 0), DSP_IMD_REPLY_OK);
    EXPECT_EQ(peer.Counter(kCntDelayedGivenUp), 0u);
    EXPECT_EQ(peer.PendingReplyRecords(), 0u);
}

// A request has waited most of its allowance when its reply comes, and its handle is
// cleaned up just before the engine takes it: the reply is dropped, and the request
// behind it, now current, starts its own count. Its reply comes only after it has
// waited its whole allowance, and is delivered.
TEST_F(StatusEngine, RequestAfterOneCancelledAsItsReplyCameWaitsItsFullAllowance) {
    constexpr uint32_t kTickLimit = 30;
    peer.SetReplyTickLimit(kTickLimit);
    Knob("withhold_delayed_reply", "1");
    TwoHandles two;
    ASSERT_NO_FATAL_FAILURE(BeginOnTwoHandles(two));
    auto& [closing, other, first, next] = two;
    peer.RunTicks(kTickLimit);  // the first has waited its allowance but one tick

    // Its reply comes; the next one's is held again behind it.
    Knob("withhold_delayed_reply", "0");
    ASSERT_TRUE(CyclesUntil([&] { return (h.Board().PeekDpram32(dpram::kDelayedHeader) >> 24) != 0; }));
    Knob("withhold_delayed_reply", "1");
    ASSERT_TRUE(CleanUpInTheEnginesTake(*closing, false, 1));
    EXPECT_EQ(first->request.IoStatus.Status, kx::STATUS_CANCELLED);
    EXPECT_EQ(peer.Counter(kCntDelayedOrphan), 1u);

    peer.RunTicks(kTickLimit + 1);  // the next one's whole allowance without a reply
    EXPECT_FALSE(next->completed) << "given up early, word 0 = 0x" << std::hex << OutWord(*next, 0);
    Knob("withhold_delayed_reply", "0");
    h.Step();
    ASSERT_TRUE(next->completed);
    EXPECT_EQ(next->request.IoStatus.Status, kx::STATUS_SUCCESS);
    EXPECT_EQ(OutWord(*next, 0), DSP_IMD_REPLY_OK);
    EXPECT_EQ(peer.Counter(kCntDelayedGivenUp), 0u);
    EXPECT_EQ(peer.PendingReplyRecords(), 0u);
}

TEST_F(StatusEngine, ReplyWithoutAWaitingRequestIsDroppedAndCounted) {
    h.Board().PokeDpram32(dpram::kDelayedHeader, 2u | (7u << 16) | (1u << 24));
    peer.RunTicks(1, true);
    EXPECT_EQ(h.Board().PeekDpram32(dpram::kDelayedHeader), 0u);
    EXPECT_EQ(peer.Counter(kCntDelayedOrphan), 1u);
}

// An axis mark goes with the ninth ageing, a channel mark of a network I/O node with
// the 41st; a servo node's channel marks do not age. Both tick orders age once.
TEST_F(StatusEngine, MotionMarksAge) {
    for (bool interruptOrder : {false, true}) {
        peer.SetMotionMarks(58, {1});       // single-axis move of axis 1
        peer.SetMotionMarks(360, {4, 0});   // pulse-module channel 0 of network I/O node 4
        peer.SetMotionMarks(360, {2, 1});   // a channel mark on servo node 2
        peer.RunTicks(8, interruptOrder);
        EXPECT_EQ(peer.MotionMark(1, kMarkAxis), kMarkMoving);
        EXPECT_EQ(peer.MotionMark(1, kMarkAxisAge), 8u);
        peer.RunTicks(1, interruptOrder);
        EXPECT_EQ(peer.MotionMark(1, kMarkAxis), kMarkNone);
        EXPECT_EQ(peer.MotionMark(1, kMarkAxisAge), 0u);
        peer.RunTicks(31, interruptOrder);
        EXPECT_EQ(peer.MotionMark(4, kMarkCh0), kMarkMoving);
        peer.RunTicks(1, interruptOrder);
        EXPECT_EQ(peer.MotionMark(4, kMarkCh0), kMarkNone);
        EXPECT_EQ(peer.MotionMark(2, kMarkCh1), kMarkMoving);
        EXPECT_EQ(peer.MotionMark(2, kMarkCh1Age), 0u);
    }
}

// After stop no tick of either path runs, and nothing reached the board afterwards.
TEST_F(StatusEngineOnWallTime, NoTickAfterStop) {
    for (bool polling : {true, false}) {
        peer.SetPollingMode(polling);
        h.Board().WaitCycles(5, 10s);
        ASSERT_EQ(h.Stop(), kx::STATUS_SUCCESS);
        const uint32_t timer = peer.Counter(kCntTimerRun);
        const uint32_t dpc = peer.Counter(kCntDpcEntry);
        h.Board().WaitCycles(10, 10s);
        EXPECT_EQ(peer.Counter(kCntTimerRun), timer);
        EXPECT_EQ(peer.Counter(kCntDpcEntry), dpc);
        EXPECT_EQ(h.Board().OutOfRangeAccessCount(), 0u);
        ASSERT_EQ(h.Start(), kx::STATUS_SUCCESS);
    }
}

}  // namespace
}  // namespace vexa

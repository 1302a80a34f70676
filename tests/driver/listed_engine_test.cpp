// The listed-motion engine: the queue set on its own, then items queued through the
// router and replayed by the driver's thread on the firmware model — order, the
// ready bit, the pending-item total across flushes, a full DSP queue, a DSP that
// never takes the item, the list handlers and the replay records. The harness is
// stepped: the thread's passes run when the test steps (h.Until, RunListedPass),
// except in the thread's own test on wall time.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "driver_harness.h"
#include "motion_test_peer.h"
#include "proc_entries.h"
#include "wait_for.h"

namespace vexa {
namespace {

using namespace std::chrono_literals;

constexpr uint16_t kDspRelativeMove = 58;

TListedMotionCommand Block(uint32_t seq, std::initializer_list<int32_t> params) {
    TListedMotionCommand block{};
    block.SeqId = seq;
    int32_t* p = block.nParam;
    for (int32_t v : params) *p++ = v;
    return block;
}

LmItem* NewItem(uint32_t list) {
    auto* item = static_cast<LmItem*>(kx::AllocatePool(sizeof(LmItem), kVexaTag));
    item->LmIdx = static_cast<uint16_t>(list);
    return item;
}

TEST(LmQueueSet, AnItemOutForItsReplayGoesBackOnlyIfTheListWasNotFlushed) {
    VexaKORDLmQueueSet set;
    LmItem* first = NewItem(2);
    set.Append(first);
    EXPECT_EQ(set.Append(NewItem(2)), 2u);

    uint32_t flushes = 0;
    ASSERT_EQ(set.TakeHead(2, flushes), first);
    EXPECT_EQ(set.Count(2), 1u);
    ASSERT_TRUE(set.PutBack(first, flushes));
    EXPECT_EQ(set.Count(2), 2u);

    ASSERT_EQ(set.TakeHead(2, flushes), first);  // still the head
    EXPECT_EQ(set.Flush(2), 2u);                 // the item that is out counts as removed
    EXPECT_FALSE(set.PutBack(first, flushes));
    EXPECT_FALSE(set.Release(first));            // and is not counted again
    EXPECT_EQ(set.Count(2), 0u);
    VexaKORDLmQueueSet::FreeItem(first);

    // An empty list's flush still tells an item that is out.
    set.Append(NewItem(5));
    LmItem* out = set.TakeHead(5, flushes);
    EXPECT_EQ(set.Flush(5), 1u);
    EXPECT_FALSE(set.PutBack(out, flushes));
    VexaKORDLmQueueSet::FreeItem(out);

    // An item whose list was not flushed still counts until it is released.
    set.Append(NewItem(6));
    out = set.TakeHead(6, flushes);
    EXPECT_TRUE(set.Release(out));
    EXPECT_FALSE(set.Release(out));
    EXPECT_EQ(set.Flush(6), 0u);
    VexaKORDLmQueueSet::FreeItem(out);
}

TEST(LmQueueSet, StepCounterWraps) {
    VexaKORDLmQueueSet set;
    EXPECT_EQ(set.NextStep(4), 1u);
    for (int i = 2; i <= 65535; ++i) set.NextStep(4);
    EXPECT_EQ(set.Step(4), 65535u);
    EXPECT_EQ(set.NextStep(4), 0u);
    EXPECT_EQ(set.Step(3), 0u);
}

TEST(LmCommandCounter, AnyChangeIsAnAdvanceAcrossTheWrap) {
    const struct {
        uint8_t previous, current;
        bool advanced;
    } cases[] = {{255, 0, true}, {255, 1, true}, {255, 2, true}, {254, 0, true}, {7, 8, true}, {7, 7, false}, {0, 0, false}};
    for (const auto& c : cases)
        EXPECT_EQ(VexaKORDDevice::_CommandCounterAdvanced(c.current, c.previous), c.advanced)
            << int(c.previous) << " -> " << int(c.current);
}

using MoveList = std::vector<std::pair<uint32_t, uint32_t>>;

class ListedEngine : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(h.Start(), kx::STATUS_SUCCESS);
        kx::ClearTraceCapture();
    }
    void Knob(const std::string& key, const std::string& value) {
        std::string error;
        ASSERT_TRUE(h.Board().SetKnob(key, value, error)) << error;
    }
    Outcome Queue(uint32_t list, uint32_t id, const TListedMotionCommand& block) {
        return h.Request({DF_LM_FLAG | (list << DF_LM_IDX_SHIFT) | id, Addr(&block)});
    }
    void QueueMoves(uint32_t list, uint32_t firstSeq, uint32_t count) {
        for (uint32_t k = 0; k < count; ++k) {
            const TListedMotionCommand block = Block(firstSeq + k, {0, 10});
            ASSERT_EQ(Queue(list, DF_SX_MOVE, block).dispatch, kx::STATUS_SUCCESS);
        }
    }
    Outcome LmxStart(uint32_t list, uint32_t value, uint32_t mask) {
        return h.Ioctl(IOCTL_TEST_LMXSTART, {list, value, mask}, 4);
    }
    void Suspend(uint32_t list) { ASSERT_EQ(h.Request({DF_LM_SUSPEND, list, 0}).Word(0), DSP_IMD_REPLY_OK); }
    // The variable of DF_LM_GET_STATES, which starts at 55, and word 0.
    std::pair<int32_t, uint32_t> States(uint32_t list, uint32_t selector) {
        uint32_t var = 55;
        const Outcome o = h.Request({DF_LM_GET_STATES, list, selector, Addr(&var)});
        return {o.Word(0), var};
    }
    uint32_t Total() { return States(0, 5).second; }
    bool Drained() { return Total() == 0; }
    // Sequence id and status of each relative move the DSP took, oldest first.
    std::vector<std::pair<uint32_t, uint32_t>> Moves() {
        std::vector<std::pair<uint32_t, uint32_t>> moves;
        for (const board::TakenCommand& c : h.Board().RecentCommands())
            if (c.code == kDspRelativeMove && c.params.size() == 3) moves.emplace_back(c.params[2], c.status);
        return moves;
    }

    void ServoOn(uint32_t axis) { ASSERT_TRUE(SwitchServoOn(h, axis)) << "axis " << axis; }
    int32_t Command(uint32_t axis) {
        int32_t count = -1;
        h.Request({DF_ST_GET_COUNT, axis, 0, Addr(&count)});
        return count;
    }
    bool AtRest(uint32_t axis) {
        uint32_t done = 0;
        h.Request({DF_SX_IS_DONE, axis, Addr(&done)});
        return done == 1;
    }
    size_t MovesTaken() {
        const MoveList moves = Moves();
        return std::count_if(moves.begin(), moves.end(), [](const auto& m) { return m.second == DSP_IMD_REPLY_OK; });
    }

    DriverHarness h;
    MotionTestPeer peer{h.Device()};
};

constexpr uint32_t kOk = DSP_IMD_REPLY_OK;
constexpr uint32_t kFull = DSP_QUE_FULL;

// On wall time: while every list is empty the thread sleeps until an item or the
// stop (no 100 us poll of the ready bits), and an item queued then wakes it.
TEST(ListedThread, SleepsWhileEveryListIsEmptyAndWakesForAnItem) {
    DriverHarness h(Clocking::kWallTime);
    ASSERT_EQ(h.Start(), kx::STATUS_SUCCESS);
    pid_t thread = -1;
    ASSERT_TRUE(h.Until([&thread] { return (thread = testdrv::ThreadNamed(::getpid(), "listed b0")) != -1; }));
    // A thread just started may still switch a few times on its way into its wait
    // (a crowded machine takes longer to get it there): counted once it has settled,
    // no switch in 50 ms.
    long long before = testdrv::VoluntarySwitches(::getpid(), thread);
    const bool settled = testdrv::WaitFor(
        [&] {
            std::this_thread::sleep_for(50ms);
            const long long now = testdrv::VoluntarySwitches(::getpid(), thread);
            const bool still = now == before;
            before = now;
            return still;
        },
        30s, 0us);
    ASSERT_TRUE(settled) << "the idle thread never stayed in its wait for 50 ms";
    std::this_thread::sleep_for(200ms);
    const long long after = testdrv::VoluntarySwitches(::getpid(), thread);
    ASSERT_GE(before, 0);
    EXPECT_LE(after - before, 2) << "the idle thread woke; a 100 us poll wakes it about 2,000 times";

    const TListedMotionCommand block = Block(7, {0, 10});
    ASSERT_EQ(h.Request({DF_LM_FLAG | (2u << DF_LM_IDX_SHIFT) | DF_SX_MOVE, Addr(&block)}).dispatch,
              kx::STATUS_SUCCESS);
    EXPECT_TRUE(h.Until([&h] {
        uint32_t total = 55;
        h.Request({DF_LM_GET_STATES, 0, 5, Addr(&total)});
        return total == 0;
    }));
    // The item woke the thread: once it has run, the thread waits again, which counts
    // as a switch of its own (a slow machine may not have it back in its wait yet).
    EXPECT_TRUE(h.Until([&] { return testdrv::VoluntarySwitches(::getpid(), thread) > after; }))
        << "the thread never woke for the item";
    h.Stop();  // the stop ends the thread's wait (the harness's end would hang otherwise)
}

TEST_F(ListedEngine, ItemsOfAReadyListRunInOrder) {
    QueueMoves(2, 1, 3);
    ASSERT_TRUE(h.Until([this] { return Drained(); }));
    EXPECT_EQ(Moves(), (MoveList{{1, kOk}, {2, kOk}, {3, kOk}}));
    EXPECT_EQ(peer.Step(2), 3u);
    EXPECT_EQ(peer.Queued(2), 0u);
    EXPECT_EQ(CountTrace("* EC * [VexaKORDDevice::_EnqueueListedCommand] CMD ID : [1024]"), 3u);
    EXPECT_EQ(CountTrace("DF_SX_MOVE(Listed Motion)"), 6u);
}

TEST_F(ListedEngine, ItemsWaitWhileTheReadyBitIsClear) {
    Suspend(5);
    QueueMoves(5, 100, 10);
    EXPECT_EQ(States(5, 4), (std::pair<int32_t, uint32_t>{0, 990}));
    EXPECT_EQ(Total(), 10u);
    EXPECT_EQ(States(5, 3).second, 0u);
    EXPECT_TRUE(Moves().empty());

    ASSERT_EQ(h.Request({DF_LM_RESUME, 5, 0}).Word(0), DSP_IMD_REPLY_OK);
    ASSERT_TRUE(h.Until([this] { return Drained(); }));
    EXPECT_EQ(Moves().size(), 10u);
}

TEST_F(ListedEngine, StartAndEndTakeOnlyTheirOwnItemsOffTheTotal) {
    Suspend(1);
    Suspend(2);
    QueueMoves(1, 10, 3);
    QueueMoves(2, 20, 2);
    ASSERT_EQ(Total(), 5u);

    const Outcome started = LmxStart(1, 7, 0x1);
    EXPECT_EQ(started.Word(0), static_cast<int32_t>(kOk));
    EXPECT_EQ(h.Board().RecentCommands().back().params, (std::vector<uint32_t>{1, 7, 1}));
    EXPECT_EQ(Total(), 2u);
    EXPECT_EQ(States(1, 4).second, 1000u);
    EXPECT_EQ(CountTrace("[VexaKORDDevice::WDMKORD_ApiLmStart] LmQueue was not empty. RemoveLmQueueAll ++"), 1u);
    EXPECT_EQ(CountTrace("[VexaKORDDevice::WDMKORD_ApiLmStart] LmQueue was not empty. RemoveLmQueueAll --"), 1u);

    EXPECT_EQ(h.Request({DF_LM_END, 2}).Word(0), static_cast<int32_t>(kOk));
    EXPECT_EQ(h.Board().RecentCommands().back().code, 162);
    EXPECT_EQ(Total(), 0u);
    EXPECT_TRUE(Moves().empty());
}

// The thread reads the ready mask at the start of its pass. A list suspended after
// that read (DF_LM_SUSPEND answered) keeps the items queued on it: the ready bit is
// read again under the mailbox lock before the post.
TEST_F(ListedEngine, ListSuspendedAfterThePassReadTheMaskKeepsItsItem) {
    const uint32_t readBefore = h.Board().PeekFdpram32(fdpram::kLmReadyMask);
    ASSERT_NE(readBefore & (1u << 1), 0u);
    Suspend(1);
    QueueMoves(1, 10, 1);
    h.Peer().RunListedPass(readBefore);
    EXPECT_TRUE(Moves().empty());
    EXPECT_EQ(peer.Queued(1), 1u);
    EXPECT_EQ(Total(), 1u);

    ASSERT_EQ(h.Request({DF_LM_RESUME, 1, 0}).Word(0), DSP_IMD_REPLY_OK);
    ASSERT_TRUE(h.Until([this] { return Drained(); }));
    EXPECT_EQ(Moves(), (MoveList{{10, kOk}}));
}

// A start flushes its list while the thread has the list's head out for its replay:
// the total loses that item at once, and the replay neither runs it nor takes it off
// the total again.
TEST_F(ListedEngine, StartTakesTheItemOutForItsReplayOffTheTotalAtOnce) {
    Suspend(1);
    Suspend(2);
    QueueMoves(1, 10, 3);
    QueueMoves(2, 20, 2);
    uint32_t flushes = 0;
    LmItem* out = h.Peer().TakeListedHead(1, flushes);  // the pass has list 1's head out
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(LmxStart(1, 7, 0x1).Word(0), static_cast<int32_t>(kOk));
    EXPECT_EQ(Total(), 2u);
    h.Peer().ReplayListedItem(out, flushes);  // the pass goes on with it
    EXPECT_EQ(Total(), 2u);
    EXPECT_EQ(peer.Queued(1), 0u);
    EXPECT_TRUE(Moves().empty());
}

TEST_F(ListedEngine, ListNumbersOutsideTheSixteenAreRefused) {
    const uint64_t before = h.Board().CommandsTaken();
    const Outcome cases[] = {
        h.Request({DF_LM_START, 0, 0x1}),  // word 0 is the request word
        LmxStart(16, 0, 0x1),
        h.Request({DF_LM_END, 16}),
        [&] { uint32_t v = 0; return h.Request({DF_LM_GET_STATES, 16, 5, Addr(&v)}); }(),
    };
    for (const Outcome& o : cases) {
        EXPECT_EQ(o.dispatch, kx::STATUS_INVALID_PARAMETER);
        EXPECT_EQ(o.Word(0), DF_ERR_PARAM_RANGE);
    }
    EXPECT_EQ(h.Board().CommandsTaken(), before);
    uint32_t seq = 55;
    EXPECT_EQ(h.Request({DF_LM_GET_SEQ_ID, 16, Addr(&seq)}).dispatch, kx::STATUS_SUCCESS);
    EXPECT_EQ(seq, 0u);
}

TEST_F(ListedEngine, StatesAndSequenceIds) {
    ASSERT_EQ(LmxStart(6, 0, 0x2).Word(0), static_cast<int32_t>(kOk));
    ASSERT_EQ(h.Request({DF_LM_SET_SEQ_ID, 6, 77}).Word(0), static_cast<int32_t>(kOk));
    EXPECT_EQ(CountTrace("[VexaKORDDevice::WDMKORD_ApiLmSetSeqId] LmIdx = 6, SeqId = 77++"), 1u);
    Suspend(6);
    QueueMoves(6, 1, 1);
    const std::pair<uint32_t, uint32_t> cases[] = {{0, 1}, {1, 1}, {2, 77}, {3, 0}, {4, 999}, {5, 1}, {9, 55}};
    for (const auto& [selector, expected] : cases)
        EXPECT_EQ(States(6, selector), (std::pair<int32_t, uint32_t>{0, expected})) << "selector " << selector;
    uint32_t seq = 0;
    h.Request({DF_LM_GET_SEQ_ID, 6, Addr(&seq)});
    EXPECT_EQ(seq, 77u);
    EXPECT_EQ(h.Request({DF_LM_GET_STATES, 6, 5, 0}).dispatch, kx::STATUS_SUCCESS);  // null: no effect
}

// Selector 0 reads 1 only for a list that holds items and that the DSP shows
// started: items alone or the start alone read 0.
TEST_F(ListedEngine, RunningStateNeedsItemsOnAStartedList) {
    const struct {
        uint32_t list;
        bool started;
        uint32_t items, running;
    } cases[] = {{6, true, 1, 1}, {7, true, 0, 0}, {8, false, 2, 0}, {9, false, 0, 0}};
    for (const auto& c : cases) {
        if (c.started) {
            ASSERT_EQ(LmxStart(c.list, 0, 0x1).Word(0), static_cast<int32_t>(kOk));
        }
        Suspend(c.list);
        QueueMoves(c.list, 1, c.items);
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "list " << c.list);
        ASSERT_EQ((h.Board().PeekFdpram32(fdpram::kLmListMask1) >> c.list) & 1u, c.started ? 1u : 0u);
        EXPECT_EQ(States(c.list, 4).second, 1000u - c.items);
        EXPECT_EQ(States(c.list, 0), (std::pair<int32_t, uint32_t>{0, c.running}));
    }
}

// An emergency stop of an axis of a started list holds the list in the DSP: the
// item it stopped is not followed by the one the DSP holds waiting, the driver
// replays none of those it still queues (the ready bit stays clear), the list reads
// suspended and the axis stays where it stopped. Resumed, the list runs the rest.
TEST_F(ListedEngine, StopOfAListsAxisHoldsItsQueuedItemsUntilResumed) {
    ServoOn(1);
    ASSERT_EQ(LmxStart(4, 0, 0x2).Word(0), static_cast<int32_t>(kOk));
    for (uint32_t k = 1; k <= 30; ++k) ASSERT_EQ(Queue(4, DF_SX_MOVE, Block(k, {1, 1000})).dispatch, kx::STATUS_SUCCESS);
    // The first item runs (a move of some hundred cycles), the second waits in the DSP.
    ASSERT_TRUE(h.Until([this] { return MovesTaken() == 2 && Command(1) > 0; }));
    ASSERT_EQ(h.Request({DF_SX_STOP_EMG, 1}).Word(0), static_cast<int32_t>(kOk));
    ASSERT_TRUE(h.Until([this] { return AtRest(1); }));
    const int32_t held = Command(1);
    EXPECT_LT(held, 1000);
    h.Step(300);
    EXPECT_EQ(Command(1), held);
    EXPECT_EQ(MovesTaken(), 2u);
    EXPECT_EQ(Total(), 28u);
    EXPECT_EQ(States(4, 1).second, 1u);  // suspended
    EXPECT_EQ(States(4, 3).second, 0u);  // not ready
    EXPECT_EQ(States(4, 0).second, 1u);  // still started, with items

    ASSERT_EQ(h.Request({DF_LM_RESUME, 4, 0}).Word(0), static_cast<int32_t>(kOk));
    ASSERT_TRUE(h.Until([this] { return Drained() && AtRest(1) && MovesTaken() == 30; }));
    EXPECT_EQ(Command(1), held + 29 * 1000);
}

TEST_F(ListedEngine, QueueFullItemStaysAtTheHeadOfItsList) {
    Knob("queue_full", "2");
    QueueMoves(3, 21, 2);
    ASSERT_TRUE(h.Until([this] { return Drained(); }));
    EXPECT_EQ(Moves(), (MoveList{{21, kFull}, {21, kFull}, {21, kOk}, {22, kOk}}));
    EXPECT_EQ(CountTrace("[ERROR] List Motion DSP QUE FULLE ERROR"), 2u);
}

// The DSP takes the item only after the driver has given up on it (four attempts
// without an acknowledge): the item runs once, and the driver never posts it again.
TEST_F(ListedEngine, UnacknowledgedItemIsNeverPostedAgain) {
    Knob("ack_delay_ms", "1000");
    QueueMoves(4, 31, 1);
    ASSERT_TRUE(h.Until([this] { return peer.Total() == 0; }));
    EXPECT_EQ(CountTrace("[ERROR] List Motion DSP Imd Reply Timeout"), 4u);
    EXPECT_EQ(peer.Queued(4), 0u);
    ASSERT_TRUE(h.Until([this] { return !Moves().empty(); }));  // the late take
    Knob("ack_delay_ms", "0");
    ASSERT_EQ(h.Request({DF_SX_STOP, 0}).Word(0), static_cast<int32_t>(kOk));  // all the DSP had is taken
    EXPECT_EQ(Moves(), (MoveList{{31, kOk}}));
}

TEST_F(ListedEngine, FailedCopyDropsTheItemWithItsTrace) {
    Suspend(9);
    kx::PoolFailNth(3, kVexaTag);  // the router's capture, the item, then the copy
    QueueMoves(9, 1, 1);
    kx::PoolClearFaults();
    EXPECT_EQ(peer.Queued(9), 0u);
    EXPECT_EQ(peer.Total(), 0);
    EXPECT_EQ(peer.Step(9), 1u);  // the counter advanced for the dropped item
    EXPECT_EQ(CountTrace("Memory Allocation failed in [VexaKORDDevice::_EnqueueListedCommand]"), 1u);
}

// A raw client is not bound by the library's flow control: a list takes at most
// 65,536 items, later ones get the allocation-failure outcome (success, nothing
// queued, the trace line, the step counter not advanced), and an item costs the
// pool its 20-byte record and the copy of the words the replay reads.
TEST_F(ListedEngine, AListTakesAtMost65536Items) {
    Suspend(6);
    const kx::PoolUsage before = kx::PoolUsageOf(kVexaTag);
    const TListedMotionCommand block = Block(1, {0, 10});
    const uint32_t word = DF_LM_FLAG | (6u << DF_LM_IDX_SHIFT) | DF_SX_MOVE;
    for (uint32_t k = 0; k < kLmMaxItemsPerList; ++k) ASSERT_EQ(Queue(6, DF_SX_MOVE, block).dispatch, kx::STATUS_SUCCESS);
    const kx::PoolUsage full = kx::PoolUsageOf(kVexaTag);
    EXPECT_LE((full.bytes - before.bytes) / kLmMaxItemsPerList, 200u);
    EXPECT_EQ(peer.Queued(6), kLmMaxItemsPerList);
    kx::ClearTraceCapture();
    for (int k = 0; k < 10; ++k) {
        const Outcome o = h.Request({word, Addr(&block)});
        EXPECT_EQ(o.dispatch, kx::STATUS_SUCCESS);
        EXPECT_EQ(o.information, 0u);
    }
    EXPECT_EQ(peer.Queued(6), kLmMaxItemsPerList);
    EXPECT_EQ(peer.Total(), static_cast<int32_t>(kLmMaxItemsPerList));
    EXPECT_EQ(peer.Step(6), static_cast<uint16_t>(kLmMaxItemsPerList));
    EXPECT_EQ(kx::PoolUsageOf(kVexaTag).bytes, full.bytes);
    EXPECT_EQ(CountTrace("Memory Allocation failed in [VexaKORDDevice::_EnqueueListedCommand]"), 10u);
    ASSERT_EQ(h.Request({DF_LM_END, 6}).dispatch, kx::STATUS_SUCCESS);
    EXPECT_EQ(peer.Queued(6), 0u);
    EXPECT_EQ(kx::PoolUsageOf(kVexaTag).bytes, before.bytes);
}

TEST_F(ListedEngine, StopEmptiesTheLists) {
    Suspend(7);
    QueueMoves(7, 1, 5);
    ASSERT_EQ(peer.Total(), 5);
    ASSERT_EQ(h.Stop(), kx::STATUS_SUCCESS);
    EXPECT_EQ(peer.Total(), 0);
    EXPECT_EQ(peer.Queued(7), 0u);
}

TEST_F(ListedEngine, QueuesFromSeveralThreadsAllRun) {
    constexpr uint32_t kThreads = 4, kPerThread = 50;
    const uint64_t before = h.Board().CommandsTaken();
    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < kThreads; ++t)
        threads.emplace_back([this, t] {
            kx::InProcessContext caller;  // each thread calls as this process
            kx::ProcessContextScope scope(&caller);
            for (uint32_t k = 0; k < kPerThread; ++k) {
                const TListedMotionCommand block = Block(k, {static_cast<int32_t>(t), 1});
                Queue(8 + t, DF_SX_MOVE, block);
            }
        });
    for (std::thread& t : threads) t.join();
    ASSERT_TRUE(h.Until([this] { return Drained(); }));
    EXPECT_EQ(h.Board().CommandsTaken() - before, kThreads * kPerThread);
}

TEST_F(ListedEngine, ReplayBuildsTheRecordOfEachId) {
    TListedMotionCommand block{};
    block.SeqId = 9;
    for (int k = 0; k < LM_PARAM_WORDS; ++k) block.nParam[k] = 1000 + k;
    auto at = [&block](int k) { return Addr(&block.nParam[k]); };
    const struct {
        uint32_t id;
        std::vector<DF_SLOT> record;
    } cases[] = {
        {DF_CFG_SET_SPEEDPATTERN, {DF_CFG_SET_SPEEDPATTERN, 1000, 1001, 1002, 1003, 1004, 1005, 1006}},
        {DF_SX_MOVE, {DF_SX_MOVE, 1000, 1001, 9}},
        {DF_SX_MOVE_TO, {DF_SX_MOVE_TO, 1000, 1001, 9}},
        {DF_MX_MOVE, {DF_MX_MOVE, 1000, 1001, at(2), 9}},
        {DF_IX_MAP_AXES, {DF_IX_MAP_AXES, 1000, 1001, 1002}},
        {DF_IX_UNMAP_AXES, {DF_IX_UNMAP_AXES, 1000}},
        {DF_IX_SET_SPEEDPATTERN, {DF_IX_SET_SPEEDPATTERN, 1000, 1001, 1002, 1003, 1004, 1005, 1006, 1007}},
        {DF_IX_LINE, {DF_IX_LINE, 1000, at(1), 9}},
        {DF_IX_ARCA_TO, {DF_IX_ARCA_TO, 1000, 1001, 1002, 1003, 9}},
        {DF_IX_ARC3P_TO, {DF_IX_ARC3P_TO, 1000, 1001, 1002, 1003, 1004, 1005, 9}},
        {DF_SX_RSEARCH, {DF_SX_RSEARCH, 1000, 1001, 9}},
        {DF_SX_VMOVE_START, {}},
    };
    for (const auto& c : cases) {
        DF_SLOT record[16] = {};
        const size_t n = peer.BuildListedRecord(c.id, block, record, std::size(record));
        EXPECT_EQ(std::vector<DF_SLOT>(record, record + n), c.record) << std::hex << c.id;
    }
    EXPECT_EQ(CountTrace("DF_IX_ARC3P(Listed Motion)"), 2u);
}

}  // namespace
}  // namespace vexa

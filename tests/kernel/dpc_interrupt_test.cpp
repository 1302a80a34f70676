// DPCs and interrupts: bus line -> ISR at device level under the lock -> DPC.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "bugcheck_recorder.h"
#include "fake_bus.h"
#include "fifo_grant.h"
#include "kernel/kernel.h"
#include "proc_entries.h"

using namespace kx;

namespace {

// This bound is passed to every event wait in this file, so a run that never arrives fails its
// wait instead of hanging the test.
constexpr int64_t kSafety = 10 * 1000 * 1000;

// The test and DpcRoutineOf share this probe. The release event starts set, so the routine runs
// straight through unless a test resets it first to hold the DPC thread inside the routine.
struct DpcProbe {
    std::atomic<int> runs{0};
    std::atomic<KIRQL> level{PASSIVE_LEVEL};
    Event entered{EventType::Notification, false};
    Event release{EventType::Notification, true};
    Event ran{EventType::Synchronization, false};
    void* argument = nullptr;
};

// The routine records the IRQL it runs at and its first argument, then signals entered. It spins
// until release is set, and only then counts the run and signals ran, so a test can keep the DPC
// thread busy while it queues another DPC.
void DpcRoutineOf(Dpc&, void* context, void* argument1, void*) {
    auto* probe = static_cast<DpcProbe*>(context);
    probe->level = CurrentIrql();
    probe->argument = argument1;
    probe->entered.Set();
    while (!probe->release.ReadState()) StallExecution(50);
    probe->runs++;
    probe->ran.Set();
}

}  // namespace

// The blocker keeps the DPC thread busy so that the second DPC stays queued. Queue returns true
// only when the DPC was not yet queued, and a repeat keeps &marker as the argument. After the
// blocker is released, Flush returns only once the DPC has run, which the test checks with a run
// count of 1.
TEST(Dpc, QueuedAtMostOnceAndRunsAtDispatchLevel) {
    DpcProbe probe;
    probe.release.Reset();
    Dpc blocker(&DpcRoutineOf, &probe);  // holds the DPC thread so the next one stays queued
    blocker.Queue();
    ASSERT_EQ(probe.entered.Wait(kSafety), STATUS_SUCCESS);

    DpcProbe second;
    Dpc dpc(&DpcRoutineOf, &second);
    int marker;
    EXPECT_TRUE(dpc.Queue(&marker));
    EXPECT_FALSE(dpc.Queue(nullptr));  // already queued: the first arguments stay
    EXPECT_TRUE(dpc.IsQueued());
    probe.release.Set();
    dpc.Flush();
    EXPECT_FALSE(dpc.IsQueued());
    EXPECT_EQ(second.runs.load(), 1);
    EXPECT_EQ(second.argument, &marker);
    EXPECT_EQ(second.level.load(), DISPATCH_LEVEL);
    EXPECT_TRUE(dpc.Queue());  // queued again after it ran
    // FlushQueuedDpcs drains the second queuing, which brings the run count to 2.
    FlushQueuedDpcs();
    EXPECT_EQ(second.runs.load(), 2);
}

// Because the blocker holds the DPC thread, the queued DPC has not started. Remove returns true
// only for the call that takes the queued run back, and the DPC then never runs.
TEST(Dpc, RemoveTakesAQueuedRunBack) {
    DpcProbe probe;
    probe.release.Reset();
    Dpc blocker(&DpcRoutineOf, &probe);
    blocker.Queue();
    ASSERT_EQ(probe.entered.Wait(kSafety), STATUS_SUCCESS);
    DpcProbe second;
    Dpc dpc(&DpcRoutineOf, &second);
    dpc.Queue();
    EXPECT_TRUE(dpc.Remove());
    EXPECT_FALSE(dpc.Remove());
    probe.release.Set();
    FlushQueuedDpcs();
    EXPECT_EQ(second.runs.load(), 0);
}

namespace {

// A Board holds everything one interrupting device needs. Isr claims an assertion only when mine
// is true, and wrongContext latches if Isr ever ran at the wrong level or without the board's
// lock.
struct Board {
    Interrupt interrupt;
    InterruptSpinLock lock;
    Dpc dpc;
    DpcProbe probe;
    std::atomic<bool> mine{true};
    std::atomic<int> isrRuns{0};
    std::atomic<bool> wrongContext{false};
    Event isrRan{EventType::Synchronization, false};
};

// Isr counts and signals every call, even one it declines. When mine is false it returns false
// without queuing the DPC, which tells a shared line to offer the assertion to the next ISR.
bool Isr(Interrupt& interrupt, void* context) {
    auto* board = static_cast<Board*>(context);
    if (CurrentIrql() != interrupt.Level() || !board->lock.IsOwnedByCurrentThread()) board->wrongContext = true;
    board->isrRuns++;
    board->isrRan.Set();
    if (!board->mine) return false;
    board->dpc.Queue();
    return true;
}

}  // namespace

TEST(Interrupt, TheLineRunsTheIsrAtDeviceLevelWhichQueuesTheDpc) {
    FakeBus bus;
    PhysicalDevice pdo(bus);
    ResourceList translated = pdo.TranslatedResources();
    const ResourceDescriptor* line = translated.Find(ResourceKind::Interrupt, 0);
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->affinity, 1u);

    Board board;
    board.dpc.Initialize(&DpcRoutineOf, &board.probe);
    ASSERT_EQ(board.interrupt.Initialize(line->level, line->vector, line->affinity), STATUS_SUCCESS);
    // Initialize alone installs no bus sink; only Connect does.
    EXPECT_FALSE(bus.HasSink());
    ASSERT_EQ(board.interrupt.Connect(&Isr, &board, &board.lock, static_cast<KIRQL>(line->level)), STATUS_SUCCESS);
    EXPECT_TRUE(bus.HasSink());
    EXPECT_EQ(board.interrupt.Level(), FakeBus::kLevel);

    // The sink calls the ISR, which queues the DPC, so a successful wait on ran proves the whole
    // chain from line to ISR to DPC.
    bus.AssertLine();
    ASSERT_EQ(board.probe.ran.Wait(kSafety), STATUS_SUCCESS);
    EXPECT_EQ(board.probe.level.load(), DISPATCH_LEVEL);
    EXPECT_FALSE(board.wrongContext.load());

    // SynchronizeExecution runs at the ISR's level under the same lock.
    struct Sync {
        Board* board;
        bool ok;
    } sync{&board, false};
    EXPECT_TRUE(board.interrupt.SynchronizeExecution(
        [](void* c) {
            auto* s = static_cast<Sync*>(c);
            s->ok = CurrentIrql() == FakeBus::kLevel && s->board->lock.IsOwnedByCurrentThread();
            return true;
        },
        &sync));
    EXPECT_TRUE(sync.ok);

    // After Disconnect the bus has no sink. FlushQueuedDpcs drains anything still pending before
    // the ISR count is compared.
    board.interrupt.Disconnect();
    EXPECT_FALSE(bus.HasSink());
    int runs = board.isrRuns.load();
    bus.AssertLine();  // no sink: nothing reaches the ISR
    FlushQueuedDpcs();
    EXPECT_EQ(board.isrRuns.load(), runs);
}

// The processor thread, which serves interrupts, takes SCHED_FIFO where this process
// may, as the board's cycle that raises them does. It starts with the first connected
// interrupt at the latest.
TEST(Interrupt, TheProcessorThreadRunsWithRealTimeMeansWhereTheSystemGrantsThem) {
    FakeBus bus;
    PhysicalDevice pdo(bus);
    ResourceList translated = pdo.TranslatedResources();
    const ResourceDescriptor* line = translated.Find(ResourceKind::Interrupt, 0);
    ASSERT_NE(line, nullptr);
    Board board;
    board.dpc.Initialize(&DpcRoutineOf, &board.probe);
    ASSERT_EQ(board.interrupt.Initialize(line->level, line->vector, line->affinity), STATUS_SUCCESS);
    ASSERT_EQ(board.interrupt.Connect(&Isr, &board, &board.lock, static_cast<KIRQL>(line->level)), STATUS_SUCCESS);
    // The expected policy is SCHED_FIFO only where SystemGrantsFifo reports that the process may
    // take it; otherwise it is SCHED_OTHER. A thread id of -1 means no thread is named "processor"
    // yet, so the loop keeps polling.
    const int expected = testdrv::SystemGrantsFifo() ? SCHED_FIFO : SCHED_OTHER;
    int policy = -1;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end) {  // the thread names itself, then asks
        const pid_t thread = testdrv::ThreadNamed(::getpid(), "processor");
        policy = thread == -1 ? -1 : testdrv::ThreadPolicy(::getpid(), thread);
        if (policy == expected) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(policy, expected);
    board.interrupt.Disconnect();
}

// Two functions sharing a vector: each assertion is offered to the ISRs in turn until one claims it.
TEST(Interrupt, ASharedLineGoesOnToTheNextIsrWhenOneSaysNotMine) {
    // The two buses have different memory bases, but both boards are initialized with
    // FakeBus::kVector at kLevel, so they share one vector. Board a declines: its ISR must have
    // run, but its DPC never does.
    FakeBus busA(0xF0000000), busB(0xF1000000);
    PhysicalDevice pdoA(busA), pdoB(busB);
    Board a, b;
    a.mine = false;
    a.dpc.Initialize(&DpcRoutineOf, &a.probe);
    b.dpc.Initialize(&DpcRoutineOf, &b.probe);
    for (Board* board : {&a, &b}) {
        ASSERT_EQ(board->interrupt.Initialize(FakeBus::kLevel, FakeBus::kVector, 1), STATUS_SUCCESS);
        ASSERT_EQ(board->interrupt.Connect(&Isr, board, &board->lock), STATUS_SUCCESS);
    }
    busB.AssertLine();
    ASSERT_EQ(b.probe.ran.Wait(kSafety), STATUS_SUCCESS);
    EXPECT_GE(a.isrRuns.load(), 1);
    EXPECT_EQ(a.probe.runs.load(), 0);
    // Board a still listens on the shared vector after b disconnects, so both buses lose their
    // sink only after a disconnects as well.
    b.interrupt.Disconnect();
    EXPECT_TRUE(busA.HasSink());  // a still listens on the line
    a.interrupt.Disconnect();
    EXPECT_FALSE(busA.HasSink());
    EXPECT_FALSE(busB.HasSink());
}

// Connect before Initialize fails with STATUS_INVALID_DEVICE_STATE. An affinity of 0 is reported
// back as 1, and a null lock is rejected with STATUS_INVALID_PARAMETER, leaving the interrupt
// unconnected.
TEST(Interrupt, ConnectNeedsAnInitialisedObjectAndALock) {
    Board board;
    EXPECT_EQ(board.interrupt.Connect(&Isr, &board, &board.lock), STATUS_INVALID_DEVICE_STATE);
    board.interrupt.Initialize(3, 99, 0);
    EXPECT_EQ(board.interrupt.Affinity(), 1u);
    EXPECT_EQ(board.interrupt.Connect(&Isr, &board, nullptr), STATUS_INVALID_PARAMETER);
    EXPECT_FALSE(board.interrupt.IsConnected());
}

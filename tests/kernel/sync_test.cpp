// IRQL, spin locks, events and delays on one thread.
#include <gtest/gtest.h>

#include "bugcheck_recorder.h"
#include "kernel/kernel.h"

using namespace kx;

TEST(SpinLock, RaisesToDispatchAndRestoresTheCallersLevel) {
    SpinLock lock;
    for (KIRQL start : {PASSIVE_LEVEL, APC_LEVEL, DISPATCH_LEVEL}) {
        IrqlScope at(start);
        KIRQL old = lock.Acquire();
        EXPECT_EQ(old, start);
        EXPECT_EQ(CurrentIrql(), DISPATCH_LEVEL);
        EXPECT_TRUE(lock.IsOwnedByCurrentThread());
        lock.Release(old);
        EXPECT_EQ(CurrentIrql(), start);
        EXPECT_FALSE(lock.IsOwnedByCurrentThread());
    }
}

TEST(SpinLock, RecursionIsDetectedAndTheOuterHoldSurvives) {
    BugCheckRecorder bugs;
    SpinLock lock;
    KIRQL outer = lock.Acquire();
    KIRQL inner = lock.Acquire();
    EXPECT_TRUE(bugs.TakeOnly(BugCheckCode::SpinLockRecursion));
    lock.Release(inner);  // the refused acquire's release gives nothing up
    EXPECT_TRUE(lock.IsOwnedByCurrentThread());
    EXPECT_EQ(CurrentIrql(), DISPATCH_LEVEL);
    lock.Release(outer);
    EXPECT_EQ(CurrentIrql(), PASSIVE_LEVEL);
    EXPECT_TRUE(bugs.None());
}

TEST(SpinLock, ReleaseByANonOwnerAndAcquireAboveDispatchAreDetected) {
    BugCheckRecorder bugs;
    SpinLock lock;
    lock.Release(PASSIVE_LEVEL);
    EXPECT_TRUE(bugs.TakeOnly(BugCheckCode::SpinLockNotOwned));
    {
        IrqlScope device(DEVICE_LEVEL_LOW);
        KIRQL old = lock.Acquire();
        EXPECT_TRUE(bugs.TakeOnly(BugCheckCode::IrqlBadTransition));
        EXPECT_EQ(CurrentIrql(), DEVICE_LEVEL_LOW);
        lock.Release(old);
    }
    EXPECT_EQ(CurrentIrql(), PASSIVE_LEVEL);
}

TEST(InterruptSpinLock, RaisesToItsLevel) {
    InterruptSpinLock lock;
    lock.SetLevel(12);
    KIRQL old = lock.Acquire();
    EXPECT_EQ(CurrentIrql(), 12);
    lock.Release(old);
    EXPECT_EQ(CurrentIrql(), PASSIVE_LEVEL);
}

TEST(Irql, LoweringAboveTheCurrentLevelIsDetected) {
    BugCheckRecorder bugs;
    LowerIrql(DISPATCH_LEVEL);
    EXPECT_TRUE(bugs.TakeOnly(BugCheckCode::IrqlBadTransition));
    EXPECT_EQ(CurrentIrql(), PASSIVE_LEVEL);
}

// Every blocking operation at DISPATCH_LEVEL is a detected bug and returns at once.
TEST(Irql, BlockingAtDispatchLevelIsDetected) {
    BugCheckRecorder bugs;
    Event never(EventType::Notification, false);
    SystemThread thread;
    Timer timer;
    IrqlScope dispatch(DISPATCH_LEVEL);
    EXPECT_EQ(never.Wait(), STATUS_UNSUCCESSFUL);
    EXPECT_TRUE(bugs.TakeOnly(BugCheckCode::IrqlNotLessOrEqual));
    EXPECT_EQ(never.Wait(1000), STATUS_UNSUCCESSFUL);
    EXPECT_TRUE(bugs.TakeOnly(BugCheckCode::IrqlNotLessOrEqual));
    DelayExecution(1000000);
    EXPECT_TRUE(bugs.TakeOnly(BugCheckCode::IrqlNotLessOrEqual));
    EXPECT_EQ(thread.Wait(), STATUS_UNSUCCESSFUL);
    EXPECT_TRUE(bugs.TakeOnly(BugCheckCode::IrqlNotLessOrEqual));
    timer.CancelAndWait();
    EXPECT_TRUE(bugs.TakeOnly(BugCheckCode::IrqlNotLessOrEqual));
    // A zero time-out poll and a stall are allowed.
    EXPECT_EQ(never.Wait(0), STATUS_TIMEOUT);
    StallExecution(10);
    EXPECT_TRUE(bugs.None());
}

TEST(Event, NotificationStaysSetSynchronizationResetsOnAWait) {
    Event notification(EventType::Notification, false);
    EXPECT_FALSE(notification.Set());
    EXPECT_EQ(notification.Wait(0), STATUS_SUCCESS);
    EXPECT_EQ(notification.Wait(0), STATUS_SUCCESS);
    EXPECT_TRUE(notification.Reset());
    EXPECT_EQ(notification.Wait(1000), STATUS_TIMEOUT);

    Event synchronization(EventType::Synchronization, true);
    EXPECT_EQ(synchronization.Wait(0), STATUS_SUCCESS);
    EXPECT_FALSE(synchronization.ReadState());
    EXPECT_EQ(synchronization.Wait(0), STATUS_TIMEOUT);
}

TEST(Status, Win32CodesTheHostReports) {
    struct Case {
        NTSTATUS status;
        uint32_t win32;
    } cases[] = {
        {STATUS_SUCCESS, 0},          {STATUS_INVALID_PARAMETER, 87},       {STATUS_CANCELLED, 995},
        {STATUS_INVALID_DEVICE_REQUEST, 1}, {STATUS_ACCESS_VIOLATION, 998}, {STATUS_INSUFFICIENT_RESOURCES, 1450},
        {STATUS_NOT_IMPLEMENTED, 1},  {STATUS_DEVICE_NOT_CONNECTED, 1167},
    };
    for (const Case& c : cases) EXPECT_EQ(StatusToWin32(c.status), c.win32) << std::hex << c.status;
    EXPECT_TRUE(NT_SUCCESS(STATUS_PENDING));
    EXPECT_FALSE(NT_SUCCESS(STATUS_UNSUCCESSFUL));
}

// A wait for any of several events: the first signalled one in the list's order ends
// it (a synchronisation event is reset by that), a set while it sleeps wakes it, and
// the time-out and the poll behave as a single event's wait (a set while it sleeps:
// thread_test.cpp).
TEST(Event, WaitForAnyEndsWithTheFirstSignalledEvent) {
    Event stop(EventType::Notification, false);
    Event item(EventType::Synchronization, false);
    size_t which = 9;
    EXPECT_EQ(WaitForAnyEvent({&stop, &item}, 0, &which), STATUS_TIMEOUT);
    EXPECT_EQ(WaitForAnyEvent({&stop, &item}, 1000, &which), STATUS_TIMEOUT);
    EXPECT_EQ(which, 9u);

    item.Set();
    EXPECT_EQ(WaitForAnyEvent({&stop, &item}, kWaitForever, &which), STATUS_SUCCESS);
    EXPECT_EQ(which, 1u);
    EXPECT_FALSE(item.ReadState());  // reset by the wait that it ended

    item.Set();
    stop.Set();
    EXPECT_EQ(WaitForAnyEvent({&stop, &item}, 0, &which), STATUS_SUCCESS);
    EXPECT_EQ(which, 0u);
    EXPECT_TRUE(stop.ReadState());  // a notification event stays set
    EXPECT_TRUE(item.ReadState());  // and the later one is left as it was

}

TEST(Event, WaitForAnyAtDispatchLevelOnlyPolls) {
    BugCheckRecorder bugs;
    Event event(EventType::Notification, false);
    IrqlScope raised(DISPATCH_LEVEL);
    EXPECT_EQ(WaitForAnyEvent({&event}, 0), STATUS_TIMEOUT);
    EXPECT_TRUE(bugs.None());
    EXPECT_EQ(WaitForAnyEvent({&event}, 1000), STATUS_UNSUCCESSFUL);
    EXPECT_FALSE(bugs.None());
}

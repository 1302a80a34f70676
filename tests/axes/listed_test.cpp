// Listed motion through the library: lists started, suspended, resumed and ended,
// moves queued on their axes, item ids and their parameters, and the lines of
// queued moves.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../support/tied_child.h"
#include "axes_fixture.h"
#include "core/wdm_mgr.h"

namespace {

enum LmState { kRunning = 0, kSuspended = 1, kSeqId = 2, kReady = 3, kRoom = 4, kPendingTotal = 5 };

class ListedTest : public AxesTest {
protected:
    int State(int list, int selector, int board = kBoard) {
        int value = -1;
        EXPECT_EQ(LmxGetStates(board, list, selector, &value), 0);
        return value;
    }
    // Suspends the list and waits until the DSP no longer takes its items.
    void Suspend(int list) {
        ASSERT_EQ(LmxSuspend(kBoard, list, 0), 0);
        ASSERT_TRUE(Eventually([&] { return State(list, kReady) == 0; }));
    }
    int SeqId(int list) {
        int id = -1;
        EXPECT_EQ(LmxGetSeqId(kBoard, list, &id), 0);
        return id;
    }

    // Axis 1 moves 1 pulse/s, 50 with the boards' fast motion: an item of 100 lasts 2 s.
    void SlowAxis1() { ASSERT_EQ(CfgSetSpeedPattern(kBoard, 1, 0, 1.0, 0.0, 0.0, 0.0, 0.0), 0); }
    // Returns once the board has run `cycles` more cycles of its own: the servo of
    // the spare axis 3, switched with that delay, shows the switch only then.
    void RunBoardCycles(int cycles) {
        Knob("servo_on_cycles", std::to_string(cycles));
        int on = -1;
        ASSERT_EQ(GnGetServoOn(kBoard, 3, &on), 0);
        ASSERT_EQ(SwitchServo(3, on == 1 ? 0 : 1), 0);
    }
    // Waits until the axis is at rest, checks over 300 more cycles of the board that
    // it stays there, and gives its command count.
    int RestingCount(int axis) {
        EXPECT_TRUE(Eventually([&] {
            int done = 0;
            return SxIsDone(kBoard, axis, &done) == 0 && done == 1;
        }));
        const int rest = Count(axis);
        RunBoardCycles(300);
        EXPECT_EQ(Count(axis), rest) << "axis " << axis;
        EXPECT_EQ(Count(axis, 1), rest) << "axis " << axis;
        return rest;
    }
};

// A move on an axis of a started list is queued and returns at once; it runs when
// the DSP is ready for the list. A move on another axis runs at once.
TEST_F(ListedTest, QueuedMoveRunsWhenTheListIsReady) {
    Start();
    for (int axis = 0; axis < 3; ++axis) ServoOn(axis);
    TakeLines();
    ASSERT_EQ(LmxStart(kBoard, 2, 0, 0x5), 0);
    EXPECT_EQ(g_bLmxStarted, 1);
    EXPECT_EQ(TakeLines(),
              (std::vector<std::string>{"LmxStart (2,0,0x00000005) - - + -", "LmxStart (2,0,0x00000005) 0 0 - -"}));
    Suspend(2);
    EXPECT_EQ(State(2, kSuspended), 1);

    g_bHomeStarted = 1;
    TakeLines();
    ASSERT_EQ(SxMove(kBoard, 2, 1000.0, 0), 0);
    EXPECT_TRUE(Logged("[Listed Motion]SxMove (2,1000.0,0) 0 0 - -"));
    EXPECT_EQ(g_bHomeStarted, 0);
    ASSERT_EQ(SxMoveTo(kBoard, 0, -40.0, 1), 0);
    EXPECT_TRUE(Logged("[Listed Motion]SxMoveTo (0,-40.0,1) 0 0 - -"));
    EXPECT_EQ(State(2, kPendingTotal), 2);
    EXPECT_EQ(State(2, kRoom), 998);
    EXPECT_EQ(Count(2), 0);
    EXPECT_EQ(Count(0), 0);

    ASSERT_EQ(SxMove(kBoard, 1, 30.0, 1), 0);  // not in the list
    EXPECT_EQ(Count(1), 30);

    ASSERT_EQ(LmxResume(kBoard, 2, 0), 0);
    EXPECT_TRUE(Eventually([&] { return Count(2) == 1000 && Count(0) == -40; }));
    EXPECT_TRUE(Eventually([&] { return State(2, kPendingTotal) == 0; }));

    TakeLines();
    EXPECT_EQ(LmxEnd(kBoard, 2), 0);
    EXPECT_EQ(TakeLines(), (std::vector<std::string>{"LmxEnd (2) - - + -", "LmxEnd (2) 0 0 - -"}));
    EXPECT_EQ(g_bLmxStarted, 0);
    // Ended: moves run at once again, and the list cannot be ended twice.
    ASSERT_TRUE(Eventually([&] {
        int done = 0;
        return SxIsDone(kBoard, 2, &done) == 0 && done == 1;
    }));
    ASSERT_EQ(SxMove(kBoard, 2, 1.0, 1), 0);
    EXPECT_EQ(Count(2), 1001);
    EXPECT_EQ(LmxEnd(kBoard, 2), -1168);
    int value = 5;
    EXPECT_EQ(LmxGetStates(kBoard, 2, kRunning, &value), -1168);
    EXPECT_EQ(value, 0);
}

// Ending a suspended list drops its items; the pending total keeps those of the
// other lists.
TEST_F(ListedTest, EndDropsOnlyItsOwnItems) {
    Start();
    ServoOn(0);
    ServoOn(1);
    ASSERT_EQ(LmxStart(kBoard, 4, 0, 0x1), 0);
    ASSERT_EQ(LmxStart(kBoard, 5, 0, 0x2), 0);
    Suspend(4);
    Suspend(5);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(SxMove(kBoard, 0, 10.0, 0), 0);
    for (int i = 0; i < 2; ++i) ASSERT_EQ(SxMove(kBoard, 1, 10.0, 0), 0);
    EXPECT_EQ(State(5, kPendingTotal), 5);
    ASSERT_EQ(LmxEnd(kBoard, 4), 0);
    EXPECT_EQ(State(5, kPendingTotal), 2);
    EXPECT_EQ(State(5, kRoom), 998);
    ASSERT_EQ(LmxResume(kBoard, 5, 0), 0);
    EXPECT_TRUE(Eventually([&] { return Count(1) == 20; }));
    EXPECT_EQ(Count(0), 0);
    EXPECT_EQ(LmxEnd(kBoard, 5), 0);
}

// An emergency stop holds the queued motion of its axis: the list is held as a
// suspended one, so the items still queued do not move the axis until the list is
// resumed; a held list that is ended runs none of them.
TEST_F(ListedTest, EmergencyStopHoldsQueuedMotionUntilResumedOrEnded) {
    Start();
    ServoOn(1);
    ServoOn(3);
    SlowAxis1();
    ASSERT_EQ(LmxStart(kBoard, 4, 0, 0x2), 0);
    for (int i = 0; i < 30; ++i) ASSERT_EQ(SxMove(kBoard, 1, 100.0, 1), 0);
    ASSERT_TRUE(Eventually([&] { return Count(1) > 0; }));
    ASSERT_EQ(GnSetEmergency(kBoard, 1, 0, 1), 0);
    const int held = RestingCount(1);
    EXPECT_LT(held, 3000);
    EXPECT_EQ(State(4, kSuspended), 1);
    EXPECT_EQ(State(4, kReady), 0);
    ASSERT_EQ(GnSetEmergency(kBoard, 1, 0, 0), 0);  // clears the flag; the list stays held
    EXPECT_EQ(RestingCount(1), held);

    // Resumed, the rest runs: the item that waited, then the next.
    const int pending = State(4, kPendingTotal);
    ASSERT_EQ(LmxResume(kBoard, 4, 0), 0);
    EXPECT_EQ(State(4, kSuspended), 0);
    ASSERT_TRUE(Eventually([&] { return Count(1) > held + 100; }));
    EXPECT_LT(State(4, kPendingTotal), pending);

    ASSERT_EQ(SxStopEmg(kBoard, 1), 0);
    const int again = RestingCount(1);
    EXPECT_EQ(State(4, kSuspended), 1);
    EXPECT_GT(State(4, kPendingTotal), 0);
    ASSERT_EQ(LmxEnd(kBoard, 4), 0);
    EXPECT_EQ(RestingCount(1), again);
    ASSERT_EQ(SxMove(kBoard, 1, 5.0, 1), 0);  // the axis is no list's: it moves at once
    EXPECT_EQ(Count(1), again + 5);
}

// The stop holds the list whichever process queued its items: here their owner was
// killed, so no other process could end its list, and this one's stop keeps the axis
// where it stopped. A start and end of the list from here then drops the items.
TEST_F(ListedTest, EmergencyStopHoldsTheItemsOfAKilledOwner) {
    Start();
    ServoOn(1);
    ServoOn(3);
    SlowAxis1();
    struct Owner {
        pid_t pid = -1;
        void Kill() {
            if (pid > 0) ::kill(pid, SIGKILL), ::waitpid(pid, nullptr, 0);
            pid = -1;
        }
        ~Owner() { Kill(); }
    } owner;
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    owner.pid = testdrv::ForkTiedChild([&] {
        char queued = GnLoadDevice(nullptr, nullptr, nullptr) == 0 && LmxStart(kBoard, 4, 0, 0x2) == 0;
        for (int i = 0; queued && i < 30; ++i) queued = SxMove(kBoard, 1, 100.0, 1) == 0;
        (void)!::write(ready[1], &queued, 1);
        for (;;) ::pause();
    });
    ASSERT_GT(owner.pid, 0);
    ::close(ready[1]);
    char queued = 0;
    ASSERT_EQ(::read(ready[0], &queued, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(queued, 1);
    ASSERT_TRUE(Eventually([&] { return Count(1) > 0; }));
    owner.Kill();

    auto driverState = [](int selector) {
        int value = -1;
        EXPECT_EQ(g_WdmMgr.SendRequest(0, DF_LM_GET_STATES, 4, selector, &value), 0);
        return value;
    };
    EXPECT_EQ(LmxEnd(kBoard, 4), -1168);  // not this process's list
    ASSERT_EQ(GnSetEmergency(kBoard, 1, 0, 1), 0);
    const int held = RestingCount(1);
    EXPECT_LT(held, 3000);
    EXPECT_EQ(driverState(kSuspended), 1);
    EXPECT_GT(driverState(kPendingTotal), 0);
    ASSERT_EQ(GnSetEmergency(kBoard, 1, 0, 0), 0);
    EXPECT_EQ(RestingCount(1), held);

    ASSERT_EQ(LmxStart(kBoard, 4, 0, 0x2), 0);
    EXPECT_EQ(State(4, kPendingTotal), 0);
    ASSERT_EQ(LmxEnd(kBoard, 4), 0);
    EXPECT_EQ(RestingCount(1), held);
}

// An axis in the masks of two lists is queued in the first.
TEST_F(ListedTest, FirstListOfTheAxisTakesTheMove) {
    Start();
    ServoOn(3);
    ASSERT_EQ(LmxStart(kBoard, 7, 0, 0x8), 0);
    ASSERT_EQ(LmxStart(kBoard, 3, 0, 0x8), 0);
    Suspend(3);
    ASSERT_EQ(SxMove(kBoard, 3, 5.0, 0), 0);
    EXPECT_EQ(State(3, kRoom), 999);
    EXPECT_EQ(State(7, kRoom), 1000);
    EXPECT_EQ(LmxEnd(kBoard, 3), 0);
    EXPECT_EQ(LmxEnd(kBoard, 7), 0);
}

// The lists are kept per board: a list started on one board leaves the same axis
// of another board to run at once.
TEST_F(ListedTest, ListsAreKeptPerBoard) {
    StartBoards({AxesBoardFile(1), AxesBoardFile(3)});
    ServoOn(0, 1);
    ServoOn(0, 3);
    ASSERT_EQ(LmxStart(1, 0, 0, 0x1), 0);
    ASSERT_EQ(LmxSuspend(1, 0, 0), 0);
    ASSERT_EQ(SxMove(3, 0, 50.0, 1), 0);
    EXPECT_EQ(Count(0, 0, 3), 50);
    int value = -1;
    EXPECT_EQ(LmxGetStates(3, 0, kPendingTotal, &value), -1168);
    EXPECT_EQ(LmxEnd(3, 0), -1168);
    EXPECT_EQ(LmxEnd(1, 0), 0);
}

// The parameters attached to an item id come back while the DSP runs that item.
TEST_F(ListedTest, RunningItemGivesBackItsParameters) {
    Start();
    ServoOn(3);
    ASSERT_EQ(LmxSetNextItemId(kBoard, 1, 10), 0);
    ASSERT_EQ(LmxSetNextItemParam(kBoard, 1, 1, 55), 0);
    ASSERT_EQ(LmxSetNextItemParam(kBoard, 1, 2, 66), 0);
    struct NextCase {
        int index, expected;
    };
    for (const NextCase& c : {NextCase{0, 0}, NextCase{1, 55}, NextCase{2, 66}, NextCase{3, 0}}) {
        int value = -1;
        EXPECT_EQ(LmxGetNextItemParam(kBoard, 1, c.index, &value), 0);
        EXPECT_EQ(value, c.expected) << c.index;
    }
    int id = -1;
    EXPECT_EQ(LmxGetNextItemId(kBoard, 1, &id), 0);
    EXPECT_EQ(id, 10);

    ASSERT_EQ(LmxStart(kBoard, 1, 0, 0x8), 0);
    ASSERT_EQ(SxMove(kBoard, 3, 100.0, 0), 0);
    ASSERT_TRUE(Eventually([&] { return SeqId(1) == 10; }));
    for (const NextCase& c : {NextCase{0, 0}, NextCase{1, 55}, NextCase{2, 66}}) {
        int value = -1;
        EXPECT_EQ(LmxGetRunItemParam(kBoard, 1, c.index, &value), 0);
        EXPECT_EQ(value, c.expected) << c.index;
    }
    // A running id without parameters gives -1.
    ASSERT_EQ(LmxSetSeqId(kBoard, 1, 77), 0);
    ASSERT_TRUE(Eventually([&] { return SeqId(1) == 77; }));
    int value = 0;
    EXPECT_EQ(LmxGetRunItemParam(kBoard, 1, 1, &value), 0);
    EXPECT_EQ(value, -1);

    // Item id 0 is an id like any other: the next item carries it.
    ASSERT_EQ(LmxSetNextItemId(kBoard, 1, 0), 0);
    EXPECT_EQ(LmxGetNextItemId(kBoard, 1, &id), 0);
    EXPECT_EQ(id, 0);
    ASSERT_EQ(SxMove(kBoard, 3, 100.0, 0), 0);
    EXPECT_TRUE(Eventually([&] { return SeqId(1) == 0; }));
    EXPECT_EQ(LmxEnd(kBoard, 1), 0);
}

// Starting a started list again adds the new axes to it: the settings of the axes of
// both starts are queued on the list.
TEST_F(ListedTest, SecondStartAddsItsAxesToTheList) {
    Start();
    ASSERT_EQ(LmxStart(kBoard, 2, 0, 0x1), 0);
    ASSERT_EQ(LmxStart(kBoard, 2, 0, 0x4), 0);
    Suspend(2);
    for (int axis : {0, 2}) ASSERT_EQ(CfgSetSpeedPattern(kBoard, axis, 1, 100.0, 200.0, 300.0, 5.0, 0.25), 0);
    ASSERT_EQ(CfgSetSpeedPattern(kBoard, 1, 1, 100.0, 200.0, 300.0, 5.0, 0.25), 0);  // not in the list
    EXPECT_EQ(State(2, kPendingTotal), 2);
    EXPECT_EQ(State(2, kRoom), 998);
    EXPECT_EQ(LmxEnd(kBoard, 2), 0);
}

// A start the driver did not carry out leaves the list as it was.
TEST_F(ListedTest, RefusedStartLeavesTheListEnded) {
    Start();
    ServoOn(0);
    CVexaKORDWdmMgr::SetBusyWindowForTest(30);
    Knob("queue_full", "1000000");
    EXPECT_EQ(LmxStart(kBoard, 6, 0, 0x1), -6);
    Knob("queue_full", "0");
    CVexaKORDWdmMgr::SetBusyWindowForTest(CVexaKORDWdmMgr::kResendWindowMs);
    EXPECT_EQ(g_bLmxStarted, 0);
    EXPECT_EQ(LmxEnd(kBoard, 6), -1168);
    ASSERT_EQ(SxMove(kBoard, 0, 3.0, 1), 0);  // runs at once
    EXPECT_EQ(Count(0), 3);
}

// Distances in the lines of queued moves and raised errors follow the magnitude
// rule: "%.1f" above 1.0 in magnitude, "%1.3f" from -1.0 to 1.0.
TEST_F(ListedTest, MagnitudeRuleOfTheLines) {
    Start();
    ServoOn(0);
    ASSERT_EQ(LmxStart(kBoard, 0, 0, 0x1), 0);
    Suspend(0);
    struct FormatCase {
        double value;
        const char* text;
    };
    for (const FormatCase& c : {FormatCase{1.5, "1.5"}, FormatCase{1.0001, "1.0"}, FormatCase{1.0, "1.000"},
                                FormatCase{-1.0, "-1.000"}, FormatCase{0.25, "0.250"}, FormatCase{-0.125, "-0.125"},
                                FormatCase{-2.5, "-2.5"}, FormatCase{123456.78, "123456.8"}}) {
        TakeLines();
        EXPECT_EQ(SxMove(kBoard, 0, c.value, 0), 0);
        EXPECT_TRUE(Logged(std::string("[Listed Motion]SxMove (0,") + c.text + ",0) 0 0 - -")) << c.text;
        EXPECT_EQ(SxMoveTo(kBoard, 0, c.value, 1), 0);
        EXPECT_TRUE(Logged(std::string("[Listed Motion]SxMoveTo (0,") + c.text + ",1) 0 0 - -")) << c.text;
        EXPECT_EQ(SxMove(kBoard, 0, c.value, 5), -87);
        EXPECT_TRUE(Logged(std::string("SxMove (0,") + c.text + ",5) -87 -87 - -")) << c.text;
    }
    EXPECT_EQ(LmxEnd(kBoard, 0), 0);
}

// Checks of the listed exports; LmxGetStates writes 0 before it refuses.
TEST_F(ListedTest, ArgumentChecks) {
    Start();
    struct CheckCase {
        const char* name;
        int (*call)();
        int expected;
    };
    const CheckCase cases[] = {
        {"StartList16", [] { return LmxStart(kBoard, 16, 0, 1); }, -87},
        {"StartEmptyMask", [] { return LmxStart(kBoard, 0, 0, 0); }, -87},
        {"StartBoard", [] { return LmxStart(5, 0, 0, 1); }, -1168},
        {"SuspendList", [] { return LmxSuspend(kBoard, -1, 0); }, -87},
        {"EndNeverStarted", [] { return LmxEnd(kBoard, 4); }, -1168},
        {"NegativeItemId", [] { return LmxSetNextItemId(kBoard, 0, -1); }, -87},
        {"ParamIndex", [] { return LmxSetNextItemParam(kBoard, 0, 4, 1); }, -87},
        {"NextParamNull", [] { return LmxGetNextItemParam(kBoard, 0, 0, nullptr); }, -87},
        {"RunParamIndex", [] { return LmxGetRunItemParam(kBoard, 0, -1, nullptr); }, -87},
        {"SeqIdNull", [] { return LmxGetSeqId(kBoard, 0, nullptr); }, -87},
        {"SeqModeBoard", [] { return LmxSetSeqMode(6, 1, 2); }, -1168},
        {"SeqMode", [] { return LmxSetSeqMode(kBoard, 1, 2); }, 0},
        {"StaPosAxis", [] {
             double pos = 0;
             return LmxGetRunItemStaPos(kBoard, 0, 32, &pos);
         }, -87},
    };
    for (const CheckCase& c : cases) EXPECT_EQ(c.call(), c.expected) << c.name;

    struct StatesCase {
        int board, list, selector, expected;
    };
    for (const StatesCase& c : {StatesCase{5, 0, 0, -1168}, StatesCase{kBoard, 16, 0, -87},
                                StatesCase{kBoard, 0, 6, -87}, StatesCase{kBoard, 0, 0, -1168}}) {
        int value = 9;
        EXPECT_EQ(LmxGetStates(c.board, c.list, c.selector, &value), c.expected);
        EXPECT_EQ(value, 0);
    }

    // The stubs leave their variables as they are, and print them.
    int mode = 42;
    double pos = 1.25;
    TakeLines();
    EXPECT_EQ(LmxGetSeqMode(kBoard, 3, &mode), 0);
    EXPECT_EQ(mode, 42);
    EXPECT_EQ(LmxGetRunItemTargPos(kBoard, 1, 2, &pos), 0);
    EXPECT_EQ(pos, 1.25);
    const auto lines = TakeLines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1], "LmxGetSeqMode (2,3,42) 0 0 - -");
    EXPECT_EQ(lines[3], "LmxGetRunItemTargPos (1,2,1.25) 0 0 - -");
}

}  // namespace

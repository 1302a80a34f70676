// The single-axis moves: conversion to pulses, the checks before anything is sent,
// a busy axis, the DSP's full queue, stops, the done flag and the correction.
#include <cmath>
#include <functional>
#include <limits>

#include "axes_fixture.h"
#include "core/wdm_mgr.h"
#include "platform/ui.h"

namespace {

// A blocking move ends at the target converted with the axis's unit ratio: the
// command and feedback counters both hold it when SxMove or SxMoveTo returns.
struct TargetCase {
    const char* name;
    double unitDist;
    bool absolute;
    double value;
    int waitMode;
    int expectedPulses;
};

// A case shows as its name wherever its value is printed (the test list too).
void PrintTo(const TargetCase& c, std::ostream* os) { *os << c.name; }

class BlockingMoveTest : public AxesTest, public ::testing::WithParamInterface<TargetCase> {};

TEST_P(BlockingMoveTest, EndsAtTheConvertedTarget) {
    const TargetCase& c = GetParam();
    Start();
    const int axis = 1;
    ServoOn(axis);
    g_EnvMgr.SetUnitDist(kBoard, axis, c.unitDist);
    g_bHomeStarted = 1;
    TakeLines();
    const int result = c.absolute ? SxMoveTo(kBoard, axis, c.value, c.waitMode) : SxMove(kBoard, axis, c.value, c.waitMode);
    ASSERT_EQ(result, 0);
    EXPECT_TRUE(TakeLines().empty());  // a successful move writes no line
    EXPECT_EQ(Count(axis, 0), c.expectedPulses);
    EXPECT_EQ(Count(axis, 1), c.expectedPulses);
    int done = -1;
    EXPECT_EQ(SxIsDone(kBoard, axis, &done), 0);
    EXPECT_EQ(done, 1);
    EXPECT_EQ(g_bHomeStarted, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Targets, BlockingMoveTest,
    ::testing::Values(TargetCase{"UnitRatio", 1000.0, false, 2.5, 0, 2500},
                      TargetCase{"TruncatedTowardZero", 1.0, false, -1.9, 1, -1},
                      TargetCase{"AbsoluteTarget", 0.5, true, -301.0, 1, -150},
                      TargetCase{"ZeroPulsesStillMove", 1000.0, false, 0.0004, 0, 0}),
    [](const ::testing::TestParamInfo<TargetCase>& info) { return std::string(info.param.name); });

// Checks that answer before anything is sent: the axis stays where it was.
struct RefusalCase {
    const char* name;
    const char* knobs;
    int emergencyAxis;  // -1: none
    std::function<int()> call;
    int expected;
    const char* line;  // "" when the call writes none
};

// A case shows as its name wherever its value is printed (the test list too).
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class MoveRefusalTest : public AxesTest, public ::testing::WithParamInterface<RefusalCase> {
protected:
    void TearDown() override {
        for (int axis = 0; axis < 4; ++axis) g_EnvMgr.SetEmergency(axis, 0);
        AxesTest::TearDown();
    }
};

TEST_P(MoveRefusalTest, NothingIsSent) {
    const RefusalCase& c = GetParam();
    Start(c.knobs);
    // Servo on where the drive allows it (an alarm or a drive that is not ready refuses).
    for (int axis = 0; axis < 4; ++axis) GnSetServoOn(kBoard, axis, 1);
    if (c.emergencyAxis >= 0) g_EnvMgr.SetEmergency(c.emergencyAxis, 1);
    TakeLines();
    EXPECT_EQ(c.call(), c.expected);
    const auto lines = TakeLines();
    if (*c.line) {
        EXPECT_NE(std::find(lines.begin(), lines.end(), c.line), lines.end()) << c.line;
    } else {
        EXPECT_TRUE(lines.empty()) << lines.front();
    }
    for (int axis = 0; axis < 4; ++axis) {
        EXPECT_EQ(Count(axis), 0) << "axis " << axis;
        int done = 0;
        EXPECT_EQ(SxIsDone(kBoard, axis, &done), 0);
        EXPECT_EQ(done, 1) << "axis " << axis;
    }
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Checks, MoveRefusalTest,
    ::testing::Values(
        RefusalCase{"Alarm", "raise_alarm = 0x2 5", -1, [] { return SxMove(kBoard, 1, 0.5, 0); }, -61,
                    "SxMove (1,0.5,0) -61 -61 - -"},
        RefusalCase{"NotReady", "not_ready = 0x4", -1, [] { return SxMoveTo(kBoard, 2, 3.0, 1); }, -62,
                    "SxMoveTo (2,3.0,1) -62 -62 - -"},
        RefusalCase{"AlarmBeforeNotReady", "raise_alarm = 0x8 5\nnot_ready = 0x8", -1,
                    [] { return SxMoveStart(kBoard, 3, -7.25); }, -61, "SxMoveStart (3,-7.2) -61 -61 - -"},
        RefusalCase{"VelocityMoveNotReady", "not_ready = 0x1", -1, [] { return SxVMoveStart(kBoard, 0, 1); }, -62,
                    "SxVMoveStart (0,1) -62 -62 - -"},
        // In emergency the axis's last error is the answer, before the wait mode is looked at.
        RefusalCase{"EmergencyGivesTheLastError", "raise_alarm = 0x2 -7", 1, [] { return SxMove(kBoard, 1, 1.0, 7); },
                    -7, ""},
        RefusalCase{"EmergencyWithoutError", "", 0, [] { return SxMoveToStart(kBoard, 0, 5.0); }, 0, ""},
        RefusalCase{"EmergencyVelocityMove", "", 3, [] { return SxVMoveStart(kBoard, 3, 0); }, 0, ""},
        RefusalCase{"WaitMode", "", -1, [] { return SxMove(kBoard, 0, 1.0, 7); }, -87,
                    "SxMove (0,1.000,7) -87 -87 - -"},
        RefusalCase{"Direction", "", -1, [] { return SxVMoveStart(kBoard, 0, 2); }, -87,
                    "SxVMoveStart (0,2) -87 -87 - -"},
        RefusalCase{"Axis", "", -1, [] { return SxMove(kBoard, 32, 1.0, 0); }, -87, "SxMove (32,1.000,0) -87 -87 - -"},
        RefusalCase{"Board", "", -1, [] { return SxMoveStart(9, 0, 2.0); }, -1168, "SxMoveStart (0,2.0) -1168 -1168 - -"},
        // A distance whose pulses do not fit 32 bits is refused, not sent as a move the other way.
        RefusalCase{"PulsesTooLarge", "", -1, [] { return SxMove(kBoard, 0, 3e9, 1); }, -87,
                    "SxMove (0,3000000000.0,1) -87 -87 - -"},
        RefusalCase{"PulsesTooSmall", "", -1, [] { return SxMoveToStart(kBoard, 0, -2147483649.0); }, -87,
                    "SxMoveToStart (0,-2147483649.0) -87 -87 - -"},
        RefusalCase{"NotANumber", "", -1, [] { return SxMoveStart(kBoard, 0, kNaN); }, -87,
                    "SxMoveStart (0,nan) -87 -87 - -"},
        RefusalCase{"CorrectionMode", "", -1, [] { return SxSetCorrection(kBoard, 0, 3, 1.0, 1.0, 0); }, -87,
                    "SxSetCorrection (0,3,1.00,1.00,0) -87 -87 - -"}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

TEST_F(AxesTest, FullScaleNegativePulsesStillFit) {
    Start();
    ServoOn(0);
    EXPECT_EQ(SxMoveToStart(kBoard, 0, -2147483648.0), 0);
    EXPECT_EQ(SxStopEmg(kBoard, 0), 0);
    EXPECT_EQ(SxWaitDone(kBoard, 0, 1), 0);
}

// A start on an axis that still moves is cancelled by the driver: −60 in the
// failed-start line, and no wait.
TEST_F(AxesTest, BusyAxisGivesMinus60) {
    Start();
    ServoOn(0);
    g_bHomeStarted = 1;
    ASSERT_EQ(SxMoveStart(kBoard, 0, 2e9), 0);
    EXPECT_EQ(g_bHomeStarted, 0);
    g_bHomeStarted = 1;
    TakeLines();
    EXPECT_EQ(SxMove(kBoard, 0, 5.0, 1), -60);
    EXPECT_TRUE(Logged("SxMove (0,5.0,1) -60 -60 - -"));
    EXPECT_EQ(SxMoveTo(kBoard, 0, 0.5, 0), -60);
    EXPECT_TRUE(Logged("SxMoveTo (0,0.500,0) -60 -60 - -"));
    EXPECT_EQ(SxVMoveStart(kBoard, 0, 1), -60);
    EXPECT_TRUE(Logged("SxVMoveStart (0,1) -60 -60 - -"));
    EXPECT_EQ(g_bHomeStarted, 1);  // failures leave it
    int done = -1;
    EXPECT_EQ(SxIsDone(kBoard, 0, &done), 0);
    EXPECT_EQ(done, 0);

    EXPECT_EQ(SxStopEmg(kBoard, 0), 0);
    EXPECT_EQ(SxWaitDone(kBoard, 0, 0), 0);
    const int stoppedAt = Count(0);
    EXPECT_LT(stoppedAt, 2000000000);  // stopped short of the target
    EXPECT_EQ(SxMove(kBoard, 0, 5.0, 1), 0);
    EXPECT_EQ(Count(0), stoppedAt + 5);
}

// The wait of wait mode 0 dispatches the thread's window messages (here a hot key
// that reaches the library's keyboard hook and beeps); wait mode 1 only sleeps.
TEST_F(AxesTest, WaitModeZeroDispatchesWindowMessages) {
    constexpr intptr_t kAltRepeat = (intptr_t{1} << 30) | (intptr_t{1} << 29) | 1;
    Start();
    ServoOn(0);
    plat::TakeBeepsForTest();
    plat::InjectKeyEvent(plat::kVkF11, kAltRepeat);
    ASSERT_EQ(SxMove(kBoard, 0, 10.0, 1), 0);
    EXPECT_TRUE(plat::TakeBeepsForTest().empty());
    ASSERT_EQ(SxMove(kBoard, 0, 10.0, 0), 0);
    EXPECT_EQ(plat::TakeBeepsForTest().size(), 1u);
    // The second press switches the console output off again.
    plat::InjectKeyEvent(plat::kVkF11, kAltRepeat);
    ASSERT_EQ(SxWaitDone(kBoard, 0, 0), 0);
    EXPECT_EQ(plat::TakeBeepsForTest().size(), 1u);
    g_Log.SetMode(LOG_MODE_DEBUGGER);
    g_Log.SetLevel(4);
}

TEST_F(AxesTest, DeceleratingStopEndsTheMotion) {
    Start();
    ServoOn(2);
    ASSERT_EQ(SxVMoveStart(kBoard, 2, 0), 0);
    EXPECT_EQ(SxStop(kBoard, 2), 0);
    EXPECT_EQ(SxWaitDone(kBoard, 2, 1), 0);
    int done = 0;
    EXPECT_EQ(SxIsDone(kBoard, 2, &done), 0);
    EXPECT_EQ(done, 1);
    EXPECT_EQ(SxStop(kBoard, 32), -87);
    EXPECT_TRUE(Logged("SxStop (32) -87 -87 - -"));
    EXPECT_EQ(SxIsDone(kBoard, 2, nullptr), -87);
    EXPECT_EQ(SxWaitDone(kBoard, 2, 2), -87);
    EXPECT_TRUE(Logged("SxWaitDone (2,2) -87 -87 - -"));
}

// While the DSP reports its queue full the transport resends; a queue that stays
// full past the window gives −6.
TEST_F(AxesTest, FullDspQueueIsResent) {
    Start();
    ServoOn(0);
    Knob("queue_full", "3");
    EXPECT_EQ(SxMove(kBoard, 0, 10.0, 1), 0);
    EXPECT_EQ(Count(0), 10);

    CVexaKORDWdmMgr::SetBusyWindowForTest(30);
    Knob("queue_full", "1000000");
    TakeLines();
    EXPECT_EQ(SxMoveStart(kBoard, 0, 5.0), -6);
    EXPECT_TRUE(Logged("SxMoveStart (0,5.0) -6 -6 - -"));
    Knob("queue_full", "0");
    CVexaKORDWdmMgr::SetBusyWindowForTest(CVexaKORDWdmMgr::kResendWindowMs);
    EXPECT_EQ(Count(0), 10);
}

TEST_F(AxesTest, CorrectionRoundTripsInUserUnits) {
    Start();
    g_EnvMgr.SetUnitDist(kBoard, 1, 10.0);
    g_EnvMgr.SetUnitSpeed(kBoard, 1, 4.0);
    TakeLines();
    ASSERT_EQ(SxSetCorrection(kBoard, 1, 2, 2.5, 100.0, 7), 0);
    auto lines = TakeLines();
    EXPECT_EQ(lines, (std::vector<std::string>{"SxSetCorrection (1,2,2.50,100.00,7) - - + -",
                                               "SxSetCorrection (1,2,2.50,100.00,7) 0 0 - -"}));
    int mode = -1, fourth = -1;
    double amount = 0, speed = 0;
    ASSERT_EQ(SxGetCorrection(kBoard, 1, &mode, &amount, &speed, &fourth), 0);
    EXPECT_EQ(mode, 2);
    EXPECT_EQ(amount, 2.5);
    EXPECT_EQ(speed, 100.0);
    EXPECT_EQ(fourth, 7);
    EXPECT_TRUE(Logged("SxGetCorrection (1,2,2.50,100.00,7) 0 0 - -"));
    EXPECT_EQ(SxGetCorrection(kBoard, 1, &mode, nullptr, &speed, &fourth), -87);
}

}  // namespace

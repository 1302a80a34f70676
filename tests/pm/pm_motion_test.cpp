// The PmSx and PmMx exports against trovan-host with the real driver over a
// simulated board: moves in user units ending on target, velocity moves and stops,
// options and corrections read back, two channels with their own units, the error
// state ending blocking moves and waits, and the refusals of library and driver.
#include <limits>
#include <string>
#include <vector>

#include "core/api_frame.h"
#include "core/env_mgr.h"
#include "core/wdm_mgr.h"
#include "platform/numeric.h"
#include "pm_host_test.h"
#include "trovan/trovan.h"

namespace {

class PmMotion : public PmHostTest {
protected:
    void SetUp() override {
        PmHostTest::SetUp();
        StartHost(kPmBoard, kOnePm);
    }
};

TEST_F(PmMotion, SingleChannelMovesEndOnTarget) {
    Units(0, 2.0, 1.0);
    ASSERT_EQ(PmSxMove(kBoard, kOnePm, 0, 1000.9, 1), 0);  // 2001.8 pulses: 2001
    ExpectRestAt(0, 2001);
    ASSERT_EQ(PmSxMoveTo(kBoard, kOnePm, 0, -250.5, 5), 0);  // wait mode 5 only sleeps
    ExpectRestAt(0, -501);
    double target = 0;
    ASSERT_EQ(PmSxGetTargetPos(kBoard, kOnePm, 0, &target), 0);
    EXPECT_DOUBLE_EQ(target, -250.5);

    ASSERT_EQ(PmSxMoveStart(kBoard, kOnePm, 0, -0.9), 0);  // -1.8 pulses: -1
    ASSERT_EQ(PmSxWaitDone(kBoard, kOnePm, 0), 0);
    ExpectRestAt(0, -502);
    ASSERT_EQ(PmSxMoveToStart(kBoard, kOnePm, 0, 100.0), 0);
    ASSERT_EQ(PmSxWaitDone(kBoard, kOnePm, 0), 0);
    ExpectRestAt(0, 200);
    int done = -1;
    ASSERT_EQ(PmSxIsDone(kBoard, kOnePm, 0, &done), 0);
    EXPECT_EQ(done, 1);

    // Velocity moves run until stopped, decelerating or at once.
    for (const bool emergency : {false, true}) {
        SCOPED_TRACE(emergency);
        ASSERT_EQ(PmSxVMoveStart(kBoard, kOnePm, 1, emergency ? 1 : 0), 0);
        ASSERT_EQ(PmSxIsDone(kBoard, kOnePm, 1, &done), 0);
        EXPECT_EQ(done, 0);
        ASSERT_EQ(emergency ? PmSxStopEmg(kBoard, kOnePm, 1) : PmSxStop(kBoard, kOnePm, 1, 0), 0);
        ASSERT_EQ(PmSxWaitDone(kBoard, kOnePm, 1), 0);
        EXPECT_EQ(Count(1, 1), Count(1, 0));
    }
}

TEST_F(PmMotion, OptionsAndCorrectionsReadBack) {
    Units(1, 4.0, 2.0);
    ASSERT_EQ(PmSxSetOptIniSpeed(kBoard, kOnePm, 1, 500.5), 0);  // 1001 pulses/s
    ASSERT_EQ(PmSxSetOptRdpOffset(kBoard, kOnePm, 1, -12.25), 0);  // -49 pulses
    ASSERT_EQ(PmSxSetCorrection(kBoard, kOnePm, 1, 2, 1000.0, 300.0, 15), 0);  // 4000 pulses, 600 pulses/s
    ASSERT_EQ(PmSxSetSpeedRatio(kBoard, kOnePm, 1, 1, 2, 3, 4), 0);
    ASSERT_EQ(PmSxSetOptSyncMode(kBoard, kOnePm, 1, 2, -7, 8), 0);
    ASSERT_EQ(PmSxSetOptSyncOut(kBoard, kOnePm, 1, 3, 5, 1), 0);

    double ini = 0, offset = 0, amount = 0, speed = 0;
    int mode = -1, fourth = -1;
    ASSERT_EQ(PmSxGetOptIniSpeed(kBoard, kOnePm, 1, &ini), 0);
    EXPECT_DOUBLE_EQ(ini, 500.5);
    ASSERT_EQ(PmSxGetOptRdpOffset(kBoard, kOnePm, 1, &offset), 0);
    EXPECT_DOUBLE_EQ(offset, -12.25);
    ASSERT_EQ(PmSxGetCorrection(kBoard, kOnePm, 1, &mode, &amount, &speed, &fourth), 0);
    EXPECT_EQ(mode, 2);
    EXPECT_DOUBLE_EQ(amount, 1000.0);
    EXPECT_DOUBLE_EQ(speed, 300.0);
    EXPECT_EQ(fourth, 15);
    int r[4] = {};
    ASSERT_EQ(PmSxGetSpeedRatio(kBoard, kOnePm, 1, &r[0], &r[1], &r[2], &r[3]), 0);
    EXPECT_EQ(std::vector<int>(r, r + 4), (std::vector<int>{1, 2, 3, 4}));
    ASSERT_EQ(PmSxGetOptSyncMode(kBoard, kOnePm, 1, &r[0], &r[1], &r[2]), 0);
    EXPECT_EQ(std::vector<int>(r, r + 3), (std::vector<int>{2, -7, 8}));
    ASSERT_EQ(PmSxGetOptSyncOut(kBoard, kOnePm, 1, &r[0], &r[1], &r[2]), 0);
    EXPECT_EQ(std::vector<int>(r, r + 3), (std::vector<int>{3, 5, 1}));
    // Channel 0 keeps its own.
    ASSERT_EQ(PmSxGetOptIniSpeed(kBoard, kOnePm, 0, &ini), 0);
    EXPECT_DOUBLE_EQ(ini, 0.0);
}

TEST_F(PmMotion, TwoChannelsMoveWithTheirOwnUnits) {
    Units(0, 2.0, 1.0);
    Units(1, 0.5, 1.0);
    const double relative[] = {100.0, -300.0};
    ASSERT_EQ(PmMxMove(kBoard, kOnePm, 2, 0b11, relative, 1), 0);
    ExpectRestAt(0, 200);
    ExpectRestAt(1, -150);
    const double absolute[] = {-10.0, 40.0};
    ASSERT_EQ(PmMxMoveTo(kBoard, kOnePm, 2, 0b11, absolute, 0), 0);
    ExpectRestAt(0, -20);
    ExpectRestAt(1, 20);

    // Count 1 with mask 2: the one value is channel 1's, in channel 1's unit.
    const double one[] = {400.0};
    ASSERT_EQ(PmMxMoveStart(kBoard, kOnePm, 1, 0b10, one), 0);
    ASSERT_EQ(PmMxWaitDone(kBoard, kOnePm, 1, 0b10), 0);
    ExpectRestAt(1, 220);
    ExpectRestAt(0, -20);
    ASSERT_EQ(PmMxMoveToStart(kBoard, kOnePm, 1, 0b01, one), 0);
    ASSERT_EQ(PmMxWaitDone(kBoard, kOnePm, 1, 0b01), 0);
    ExpectRestAt(0, 800);

    int done = -1;
    ASSERT_EQ(PmMxVMoveStart(kBoard, kOnePm, 2, 0b11, 0b10), 0);
    ASSERT_EQ(PmMxIsDone(kBoard, kOnePm, 2, 0b11, &done), 0);
    EXPECT_EQ(done, 0);
    // Direction bit 0 clear: channel 0 counts up; bit 1 set: channel 1 down.
    ASSERT_TRUE(Eventually([&] { return Count(0, 0) > 800 && Count(1, 0) < 220; }));
    ASSERT_EQ(PmMxStop(kBoard, kOnePm, 1, 0b01, 0), 0);
    ASSERT_EQ(PmMxWaitDone(kBoard, kOnePm, 1, 0b01), 0);
    ASSERT_EQ(PmMxStopEmg(kBoard, kOnePm, 1, 0b10), 0);
    ASSERT_EQ(PmMxWaitDone(kBoard, kOnePm, 2, 0b11), 0);
    EXPECT_EQ(Count(0, 1), Count(0, 0));
    EXPECT_EQ(Count(1, 1), Count(1, 0));
    ASSERT_EQ(PmMxIsDone(kBoard, kOnePm, 2, 0b11, &done), 0);
    EXPECT_EQ(done, 1);
    ASSERT_EQ(PmMxIsDone(kBoard, kOnePm, 0, 0, &done), 0);  // no channel: done at once
    EXPECT_EQ(done, 1);
}

// A soft limit stops channel 0 in an error state: the blocking moves and the waits
// end with -1; the other channel's motion is not an error.
TEST_F(PmMotion, ErrorStateEndsBlockingMovesAndWaitsWithMinusOne) {
    ASSERT_EQ(api::ConvertDriverStatus(
                  g_WdmMgr.SendRequest(dev_, DF_NETIO_PM_CFG_SET_SOFT_LIMIT, kOnePm, 0, 1, -1000, 1000)),
              0);
    EXPECT_EQ(PmSxMove(kBoard, kOnePm, 0, 5000.0, 1), API_ERR_PM_MOTION_ERROR);
    EXPECT_EQ(PmSxWaitDone(kBoard, kOnePm, 0), API_ERR_PM_MOTION_ERROR);
    int done = -1;
    ASSERT_EQ(PmSxIsDone(kBoard, kOnePm, 0, &done), 0);
    EXPECT_EQ(done, 0);
    EXPECT_EQ(PmSxMoveTo(kBoard, kOnePm, 0, 2000.0, 1), API_ERR_PM_MOTION_ERROR);

    const double values[] = {-5000.0, 300.0};
    EXPECT_EQ(PmMxMove(kBoard, kOnePm, 2, 0b11, values, 1), API_ERR_PM_MOTION_ERROR);
    EXPECT_EQ(PmMxWaitDone(kBoard, kOnePm, 2, 0b11), API_ERR_PM_MOTION_ERROR);
    ASSERT_EQ(PmMxIsDone(kBoard, kOnePm, 2, 0b11, &done), 0);
    EXPECT_EQ(done, 0);
    EXPECT_EQ(PmMxWaitDone(kBoard, kOnePm, 1, 0b10), 0);
    EXPECT_EQ(Count(1, 0), 300);

    // Within the limits the channel moves again.
    ASSERT_EQ(PmSxMoveTo(kBoard, kOnePm, 0, 500.0, 1), 0);
    ExpectRestAt(0, 500);
}

TEST_F(PmMotion, RefusalsOfLibraryAndDriver) {
    int i = 0;
    double d = 0;
    const double values[] = {1.0, 2.0, 3.0};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double nanSecond[] = {1.0, nan};
    const double tooFar[] = {1e12};
    ServoOn(kTwoPm, 0);  // channel 1 of that node stays off
    struct Case {
        const char* what;
        int result;
        int expected;
    };
    const Case cases[] = {
        // Channels.
        {"move, channel 2", PmSxMove(kBoard, kOnePm, 2, 1.0, 1), 10},
        {"start, channel -1", PmSxMoveStart(kBoard, kOnePm, -1, 1.0), 10},
        {"velocity, channel 2", PmSxVMoveStart(kBoard, kTwoPm, 2, 0), 10},
        {"stop, channel 2 of one module", PmSxStop(kBoard, kOnePm, 2, 0), DF_ERR_INVALID_CHANNEL},
        {"stop, channel 2 of two modules", PmSxStop(kBoard, kTwoPm, 2, 0), 0},
        {"target, channel 2", PmSxGetTargetPos(kBoard, kOnePm, 2, &d), DF_ERR_INVALID_CHANNEL},
        {"done, channel 4", PmSxIsDone(kBoard, kTwoPm, 4, &i), DF_ERR_INVALID_CHANNEL},
        {"initial speed, channel 2", PmSxSetOptIniSpeed(kBoard, kTwoPm, 2, 1.0), -87},
        {"correction, channel 2", PmSxGetCorrection(kBoard, kTwoPm, 2, &i, &d, &d, &i), -87},
        // Counts: the moves and the done and wait exports refuse them in the library,
        // the stops in the driver.
        {"move, count 3", PmMxMove(kBoard, kOnePm, 3, 0b11, values, 1), DF_ERR_INVALID_CHANNEL},
        {"start, count -1", PmMxMoveStart(kBoard, kOnePm, -1, 0b11, values), DF_ERR_INVALID_CHANNEL},
        {"move to, count 3", PmMxMoveToStart(kBoard, kOnePm, 3, 0b11, values), DF_ERR_INVALID_CHANNEL},
        {"done, count 3", PmMxIsDone(kBoard, kOnePm, 3, 0b11, &i), DF_ERR_INVALID_CHANNEL},
        {"wait, count -1", PmMxWaitDone(kBoard, kOnePm, -1, 0b01), DF_ERR_INVALID_CHANNEL},
        {"stop, count 3 of two modules", PmMxStop(kBoard, kTwoPm, 3, 0b11, 0), DF_ERR_INVALID_CHANNEL},
        {"stop, count 3 of one module", PmMxStopEmg(kBoard, kOnePm, 3, 0b11), DF_ERR_INVALID_CHANNEL},
        // Masks and the values that go with them.
        {"done, mask 4", PmMxIsDone(kBoard, kOnePm, 1, 4, &i), DF_ERR_INVALID_CHANNEL},
        {"wait, mask 4", PmMxWaitDone(kBoard, kOnePm, 1, 4), DF_ERR_INVALID_CHANNEL},
        {"emergency stop, mask 4", PmMxStopEmg(kBoard, kOnePm, 1, 4), DF_ERR_INVALID_CHANNEL},
        {"move, mask 4", PmMxMoveStart(kBoard, kOnePm, 1, 4, values), DF_ERR_INVALID_CHANNEL},
        {"velocity, direction mask 4", PmMxVMoveStart(kBoard, kOnePm, 2, 0b11, 4), DF_ERR_INVALID_CHANNEL},
        {"stop mode 2", PmMxStop(kBoard, kOnePm, 2, 0b11, 2), -87},
        {"single stop mode 2", PmSxStop(kBoard, kOnePm, 0, 2), DF_ERR_PARAM_RANGE},
        // Nodes, pointers, wait modes, drives.
        {"move, node 32", PmMxMove(kBoard, 32, 1, 1, values, 1), -87},
        {"start, node 32", PmMxMoveStart(kBoard, 32, 1, 1, values), 10},
        {"move, no values", PmMxMove(kBoard, kOnePm, 1, 1, nullptr, 1), -87},
        {"move, wait mode 2", PmMxMoveTo(kBoard, kOnePm, 1, 1, values, 2), -87},
        {"done, null", PmMxIsDone(kBoard, kOnePm, 1, 1, nullptr), 10},
        {"speed ratio, null third", PmSxGetSpeedRatio(kBoard, kOnePm, 0, &i, &i, nullptr, &i), 10},
        {"servo off", PmSxMove(kBoard, kTwoPm, 1, 1.0, 1), API_ERR_SERVO_NOT_READY},
        {"second channel's servo off", PmMxMoveStart(kBoard, kTwoPm, 2, 0b11, values), API_ERR_SERVO_NOT_READY},
        {"first channel only", PmMxMoveStart(kBoard, kTwoPm, 1, 0b01, values), 0},
        {"correction amount 4096 pulses", PmSxSetCorrection(kBoard, kOnePm, 0, 0, 4096.0, 0.0, 0), DF_ERR_PARAM_RANGE},
        {"unknown board", PmSxWaitDone(3, kOnePm, 0), -1168},
        // Values whose pulses are NaN or do not fit 32 bits.
        {"start, NaN", PmSxMoveStart(kBoard, kOnePm, 0, nan), -87},
        {"move, 2^31 pulses", PmSxMove(kBoard, kOnePm, 0, 2147483648.0, 1), -87},
        {"move to start, -2^31 - 1 pulses", PmSxMoveToStart(kBoard, kOnePm, 1, -2147483649.0), -87},
        {"move to, NaN, servo off", PmSxMoveTo(kBoard, kTwoPm, 1, nan, 1), -87},
        {"two-channel start, NaN second", PmMxMoveStart(kBoard, kOnePm, 2, 0b11, nanSecond), -87},
        {"two-channel move to, too far", PmMxMoveTo(kBoard, kOnePm, 1, 0b10, tooFar, 1), -87},
        {"initial speed, NaN", PmSxSetOptIniSpeed(kBoard, kOnePm, 0, nan), -87},
        {"RDP offset, too far", PmSxSetOptRdpOffset(kBoard, kOnePm, 0, tooFar[0]), -87},
        {"correction speed, NaN", PmSxSetCorrection(kBoard, kOnePm, 0, 0, 1.0, nan, 0), -87},
    };
    for (const Case& c : cases) EXPECT_EQ(c.result, c.expected) << c.what;
    // Nothing moved on the refusals.
    ExpectRestAt(0, 0);
    ExpectRestAt(1, 0);
}

// The lines of the two-channel moves by count, with their literal quirks, and the
// entry of the speed ratio setter.
TEST_F(PmMotion, LinesOfTheMoves) {
    CaptureLines("Pm");
    const double one[] = {40.9};
    const double two[] = {-3.5, 7.0};
    int done = 0;
    ASSERT_EQ(PmMxMove(kBoard, kOnePm, 1, 0b10, one, 1), 0);
    ASSERT_EQ(PmMxMoveTo(kBoard, kOnePm, 2, 0b11, two, 0), 0);
    ASSERT_EQ(PmMxMoveTo(kBoard, kOnePm, 1, 0b01, one, 1), 0);
    ASSERT_EQ(PmMxIsDone(kBoard, kOnePm, 3, 0b11, &done), DF_ERR_INVALID_CHANNEL);
    ASSERT_EQ(PmSxSetSpeedRatio(kBoard, kOnePm, 0, 1, 2, 3, 4), 0);
    ASSERT_EQ(PmSxMove(kBoard, kOnePm, 0, 2.5, 1), 0);
    const std::vector<std::string> expected = {
        "PmMxMove (5,1,0x00000002,[40],d) - - + -\n",
        "PmMxMove (5,1,0x00000002,[40],1) - - + -\n",
        "PmMxMove (5,1,0x00000002,[40]) 0 0 - -\n",
        "PmMxMoveTo (5,2,0x00000003,[-3,7],0) - - + -\n",
        "PmMxMoveTo (5,2,0x00000003,[-3,7],0) - - + -\n",
        "PmMxMoveTo (5,2,0x00000003,[-3,7],0) 0 0 - -\n",
        "PmMxMoveTo (5,1,0x       1,[40],d) - - + -\n",
        "PmMxMoveTo (5,1,0x       1,[40],d) - - + -\n",
        "PmMxMoveTo (5,1,0x00000001,[40],1) 0 0 - -\n",
        "PmMxIsDone (5,3,0x00000003," + plat::FormatPointer(&done) + ") -1010 -1010 - -\n",
        "PmSxSetSpeedRatio (5,0,1,2,3,4) - - + +\n",
        "PmSxSetSpeedRatio (5,0,1,2,3,4) 0 0 - -\n",
        "PmSxMove (5,0,2.500000,1) - - + -\n",
        "PmSxMove (5,0,2.500000,1) 0 0 - -\n",
    };
    EXPECT_EQ(Lines(), expected);
}

// A channel of a second pulse module has no unit entry: every pulse-module export
// that converts with a unit refuses it with -1010, the target position too.
TEST_F(PmMotion, ChannelsWithoutAUnitAreRefusedByEveryUnitExport) {
    double d = 0.5;
    EXPECT_EQ(PmSxGetTargetPos(kBoard, kTwoPm, 2, &d), DF_ERR_INVALID_CHANNEL);
    EXPECT_EQ(d, 0.5);
    EXPECT_EQ(PmStGetPosition(kBoard, kTwoPm, 2, 0, &d), DF_ERR_INVALID_CHANNEL);
    EXPECT_EQ(PmSxGetTargetPos(kBoard, kTwoPm, 1, &d), 0);  // a channel with a unit is read
}

}  // namespace

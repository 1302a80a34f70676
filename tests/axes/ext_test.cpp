// The axis extension exports and the rotary moves against trovan-host with the real
// driver over simulated boards: latch, absolute encoder, ring counter (linear and
// rotary), master and slave, alarm code, rotary setting, moves by angle and the
// rotary search, and the argument checks.
#include <functional>

#include "axes_fixture.h"

namespace {

class ExtTest : public AxesTest {
protected:
    // A fast speed pattern, set while the axis is linear with unit speed 1.
    void FastPattern(int axis) {
        ASSERT_EQ(CfgSetSpeedPattern(kBoard, axis, 2, 2.0e8, 2.0e9, 2.0e9, 0.0, 0.0), 0);
    }
    int Latched(int axis) {
        int latched = -1;
        EXPECT_EQ(LtcIsLatched(kBoard, axis, &latched), 0);
        return latched;
    }
};

TEST_F(ExtTest, LatchCapturesOnItsInputOnceArmed) {
    Start();
    ServoOn(1);
    ASSERT_EQ(SxMove(kBoard, 1, 500.0, 1), 0);
    // Not armed: the input changes nothing.
    Knob("latch", "0x2");
    ASSERT_TRUE(Eventually([&] { return Count(1, 1) == 500; }));
    EXPECT_EQ(Latched(1), 0);

    ASSERT_EQ(LtcSetConfig(kBoard, 1, 1, 2), 0);
    int first = -1, second = -1;
    EXPECT_EQ(LtcGetConfig(kBoard, 1, &first, &second), 0);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 2);
    EXPECT_EQ(Latched(1), 0);
    Knob("latch", "0x2");
    ASSERT_TRUE(Eventually([&] { return Latched(1) == 1; }));
    ASSERT_EQ(SxMove(kBoard, 1, 100.0, 1), 0);  // a latched axis keeps what it caught

    g_EnvMgr.SetUnitDist(kBoard, 1, 0.5);
    TakeLines();
    double position = 0.0;
    EXPECT_EQ(LtcReadLatch(kBoard, 1, 1, &position), 0);
    EXPECT_EQ(position, 1000.0);
    EXPECT_TRUE(Logged("LtcReadLatch (1, 1, 1000.000000) 0 0 - -"));
}

TEST_F(ExtTest, AbsoluteEncoderModeUpdateAndHome) {
    Start();
    ServoOn(2);
    int mode = -1;
    EXPECT_EQ(GnGetABSMode(kBoard, 2, &mode), 0);
    EXPECT_EQ(mode, 0);
    EXPECT_EQ(GnSetABSMode(kBoard, 2, 1), 0);
    EXPECT_EQ(GnGetABSMode(kBoard, 2, &mode), 0);
    EXPECT_EQ(mode, 1);
    EXPECT_EQ(GnABSUpdate(kBoard), 0);

    ASSERT_EQ(SxMove(kBoard, 2, 300000.0, 1), 0);
    EXPECT_EQ(GnSetABSHome(kBoard, 2), 0);
    int oneRev = -1, multiRev = -1;
    ASSERT_TRUE(Eventually([&] {
        StGetOneRevPos(kBoard, 2, &oneRev);
        StGetMultiRevCnt(kBoard, 2, &multiRev);
        return oneRev == 0 && multiRev == 0;
    }));
    // The encoder follows the feedback count from its new home.
    ASSERT_EQ(SxMove(kBoard, 2, 1000.0, 1), 0);
    ASSERT_TRUE(Eventually([&] { return StGetOneRevPos(kBoard, 2, &oneRev) == 0 && oneRev == 1000; }));
}

TEST_F(ExtTest, RingCounterLinearAndRotary) {
    Start();
    g_EnvMgr.SetUnitDist(kBoard, 1, 100.0);
    ASSERT_EQ(CfgSetRingCntr(kBoard, 1, 1, -5, 10), 0);
    int enable = -1, minimum = 0, maximum = 0;
    ASSERT_EQ(CfgGetRingCntr(kBoard, 1, &enable, &minimum, &maximum), 0);
    EXPECT_EQ(enable, 1);
    EXPECT_EQ(minimum, -5);
    EXPECT_EQ(maximum, 10);

    // On a rotary axis with 262,144 pulses per turn a maximum of 10 degrees is
    // 7,281,000 pulses, which reads back as 9.
    ASSERT_EQ(CfgSetRotateAxis(kBoard, 1, 1), 0);
    ASSERT_EQ(CfgSetRingCntr(kBoard, 1, 1, 0, 10), 0);
    ASSERT_EQ(CfgGetRingCntr(kBoard, 1, &enable, &minimum, &maximum), 0);
    EXPECT_EQ(minimum, 0);
    EXPECT_EQ(maximum, 9);
    // A bound whose pulses leave 32 bits is refused, not wrapped.
    EXPECT_EQ(CfgSetRingCntr(kBoard, 1, 1, 0, 3000), -87);
    // Pulses per turn of 0 are never taken from the settings block's writers.
    g_EnvMgr.SetRotateAxisPPR(kBoard, 1, 0);
    EXPECT_EQ(CfgSetRingCntr(kBoard, 1, 1, 0, 10), -87);
    EXPECT_EQ(CfgGetRingCntr(kBoard, 1, &enable, &minimum, &maximum), -87);
}

TEST_F(ExtTest, RingCounterWrapsTheCounts) {
    Start();
    ServoOn(0);
    ASSERT_EQ(CfgSetRingCntr(kBoard, 0, 1, 0, 999), 0);
    ASSERT_EQ(SxMove(kBoard, 0, 1500.0, 1), 0);
    EXPECT_EQ(Count(0, 0), 500);
    ASSERT_TRUE(Eventually([&] { return Count(0, 1) == 500; }));
    ASSERT_EQ(SxMove(kBoard, 0, -600.0, 1), 0);
    EXPECT_EQ(Count(0, 0), 900);
}

TEST_F(ExtTest, SlaveFollowsItsMasterWhileRegistered) {
    Start();
    ServoOn(1);
    ServoOn(3);
    int master = 0;
    EXPECT_EQ(MsGetMasterAxis(kBoard, 3, &master), 0);
    EXPECT_EQ(master, -1);
    TakeLines();
    ASSERT_EQ(MsRegisterSlave(kBoard, 3, 1), 0);
    EXPECT_EQ(TakeLines(), (std::vector<std::string>{"MsRegisterSlave (2, 3, 1) - - + -",
                                                     "MsRegisterSlave  (2, 3, 1) 0 0 - -"}));
    EXPECT_EQ(MsGetMasterAxis(kBoard, 3, &master), 0);
    EXPECT_EQ(master, 1);
    EXPECT_TRUE(Logged("MsGetMaterAxis  (2, 3, 1) 0 0 - -"));
    EXPECT_EQ(MsRegisterSlave(kBoard, 3, 2), DF_ERR_SLAVE_REGISTERED);
    EXPECT_EQ(MsRegisterSlave(kBoard, 1, 3), DF_ERR_SLAVE_CIRCULAR);
    EXPECT_EQ(MsRegisterSlave(kBoard, 4, 4), DF_ERR_SLAVE_IS_MASTER);
    EXPECT_TRUE(TakeLines().size() == 4u);  // entry and failed exit of each refusal above, none for -1092

    ASSERT_EQ(SxMove(kBoard, 1, 2000.0, 1), 0);
    ASSERT_TRUE(Eventually([&] { return Count(3, 0) == 2000; }));

    ASSERT_EQ(MsUnregisterSlave(kBoard, 3), 0);
    EXPECT_EQ(MsGetMasterAxis(kBoard, 3, &master), 0);
    EXPECT_EQ(master, -1);
    ASSERT_EQ(SxMove(kBoard, 1, 500.0, 1), 0);
    ASSERT_TRUE(Eventually([&] { return Count(1, 1) == 2500; }));
    EXPECT_EQ(Count(3, 0), 2000);
}

TEST_F(ExtTest, AlarmCodeOfAnAlarmedAxis) {
    Start("raise_alarm = 0x4 -9");
    int code = 1;
    ASSERT_TRUE(Eventually([&] { return GnGetAlarmCode(kBoard, 2, &code) == 0 && code == -9; }));
    EXPECT_EQ(GnGetAlarmCode(kBoard, 0, &code), 0);
    EXPECT_EQ(code, 0);
    ASSERT_EQ(GnSetAlarmRes(kBoard, 2), 0);
    ASSERT_TRUE(Eventually([&] { return GnGetAlarmCode(kBoard, 2, &code) == 0 && code == 0; }));
}

// A query whose reply the DSP withholds is given up by the driver: -5, never 0.
TEST_F(ExtTest, WithheldReplyGivesTheTimeOut) {
    Start();
    Knob("withhold_delayed_reply", "1");
    int rotary = 7, ppr = 7;
    g_EnvMgr.SetRotateAxisPPR(kBoard, 0, 1000);
    EXPECT_EQ(CfgGetRotateAxisInfo(kBoard, 0, &rotary, &ppr), API_ERR_DSP_REPLY_TIMEOUT);
    int stored = 0;
    g_EnvMgr.GetRotateAxisPPR(kBoard, 0, &stored);
    EXPECT_EQ(stored, 1000);  // a failed reply stores nothing
}

TEST_F(ExtTest, RotarySettingMirrorsIntoTheSettingsBlock) {
    StartBoards({AxesBoardFile(kBoard) + "[node 5]\nkind = servo\npulses_per_turn = 3600\n"});
    int rotary = -1, ppr = -1, stored = -1;
    ASSERT_EQ(CfgSetRotateAxis(kBoard, 5, 1), 0);
    g_EnvMgr.GetRotateAxis(kBoard, 5, &stored);
    EXPECT_EQ(stored, 1);
    ASSERT_EQ(CfgGetRotateAxisInfo(kBoard, 5, &rotary, &ppr), 0);
    EXPECT_EQ(rotary, 1);
    EXPECT_EQ(ppr, 3600);
    g_EnvMgr.GetRotateAxisPPR(kBoard, 5, &stored);
    EXPECT_EQ(stored, 3600);
    ASSERT_EQ(CfgGetRotateAxisInfo(kBoard, 1, &rotary, &ppr), 0);
    EXPECT_EQ(rotary, 0);
    EXPECT_EQ(ppr, 262144);
}

TEST_F(ExtTest, RotaryMovesInDegreesEndOnTarget) {
    Start();
    ServoOn(1);
    FastPattern(1);
    ASSERT_EQ(CfgSetRotateAxis(kBoard, 1, 1), 0);
    g_bHomeStarted = 1;
    ASSERT_EQ(SxRMoveStart(kBoard, 1, 90.0), 0);
    EXPECT_EQ(g_bHomeStarted, 1);  // the immediate forms leave the flag
    ASSERT_EQ(SxWaitDone(kBoard, 1, 1), 0);
    EXPECT_EQ(Count(1, 0), 65536000);  // 90 degrees x 262,144 / 360 x 1,000
    ASSERT_EQ(SxRMove(kBoard, 1, -45.0, 0), 0);
    EXPECT_EQ(g_bHomeStarted, 0);
    EXPECT_EQ(Count(1, 0), 32768000);
    ASSERT_EQ(SxRMoveTo(kBoard, 1, 10.0, 1), 0);
    EXPECT_EQ(Count(1, 0), 7281777);
    // The search goes the shorter way round: from 10 to 350 degrees is 20 degrees down.
    ASSERT_EQ(SxRSearch(kBoard, 1, 350.0, 1), 0);
    EXPECT_EQ(Count(1, 0), 7281777 - 14563555);
    // From -20 degrees 180 lies 160 degrees further down.
    ASSERT_EQ(SxRSearchStart(kBoard, 1, 180.0), 0);
    ASSERT_EQ(SxWaitDone(kBoard, 1, 1), 0);
    EXPECT_EQ(Count(1, 0), -131072000);

    // A linear axis takes the angle's integer part as pulses.
    ServoOn(2);
    ASSERT_EQ(SxRMove(kBoard, 2, 90.5, 1), 0);
    EXPECT_EQ(Count(2, 0), 90);
    ASSERT_EQ(SxRMoveToStart(kBoard, 2, -20.9), 0);
    ASSERT_EQ(SxWaitDone(kBoard, 2, 1), 0);
    EXPECT_EQ(Count(2, 0), -20);
}

TEST_F(ExtTest, RotaryMoveLines) {
    Start("raise_alarm = 0x1");
    ServoOn(1);
    TakeLines();
    EXPECT_EQ(SxRMove(kBoard, 0, 12.25, 1), API_ERR_AXIS_ALARM);
    EXPECT_EQ(SxRMoveStart(kBoard, 3, 1.0), API_ERR_SERVO_NOT_READY);
    EXPECT_EQ(SxRSearch(kBoard, 1, 1.0, 2), -87);
    EXPECT_EQ(TakeLines(), (std::vector<std::string>{"SxRMove (0,12.2,1) -61 -61 - -",
                                                     "SxRMoveStart (3,1.0) -62 -62 - -",
                                                     "SxRSearch (1,1.0,2) -87 -87 - -"}));
    // Queued on an active list: the listed line, no wait.
    ASSERT_EQ(LmxStart(kBoard, 2, 0, 0x2), 0);
    TakeLines();
    EXPECT_EQ(SxRMoveTo(kBoard, 1, 30.0, 1), 0);
    EXPECT_EQ(TakeLines(), (std::vector<std::string>{"[Listed Motion]SxRMoveTo (1,30.0,1) 0 0 - -"}));
    ASSERT_EQ(LmxEnd(kBoard, 2), 0);
}

// The argument checks, in the order the exports make them.
TEST_F(ExtTest, ArgumentChecks) {
    Start();
    int i = 0;
    double d = 0.0;
    struct Case {
        const char* name;
        std::function<int()> call;
        int expected;
    } const cases[] = {
        {"board not open", [&] { return LtcSetConfig(9, 0, 1, 0); }, -1168},
        {"axis", [&] { return LtcSetConfig(kBoard, 32, 1, 0); }, -87},
        {"first setting", [&] { return LtcSetConfig(kBoard, 0, 2, 0); }, -87},
        {"second setting", [&] { return LtcSetConfig(kBoard, 0, 1, 4); }, -87},
        {"latch config vars", [&] { return LtcGetConfig(kBoard, 0, &i, nullptr); }, -87},
        {"latched var", [&] { return LtcIsLatched(kBoard, 0, nullptr); }, -87},
        {"latch selector", [&] { return LtcReadLatch(kBoard, 0, 2, &d); }, -87},
        {"latch axis", [&] { return LtcReadLatch(kBoard, -1, 0, &d); }, -87},
        {"absolute mode", [&] { return GnSetABSMode(kBoard, 0, 2); }, -87},
        {"absolute mode var", [&] { return GnGetABSMode(kBoard, 0, nullptr); }, -87},
        {"absolute update board", [&] { return GnABSUpdate(9); }, -1168},
        {"absolute home axis", [&] { return GnSetABSHome(kBoard, 40); }, -87},
        {"ring axis", [&] { return CfgSetRingCntr(kBoard, 32, 1, 0, 1); }, -87},
        {"ring vars", [&] { return CfgGetRingCntr(kBoard, 0, &i, &i, nullptr); }, -87},
        {"master axis", [&] { return MsRegisterSlave(kBoard, 4, 40); }, -87},
        {"slave axis", [&] { return MsUnregisterSlave(kBoard, -1); }, -87},
        {"master var", [&] { return MsGetMasterAxis(kBoard, 0, nullptr); }, -87},
        {"alarm var", [&] { return GnGetAlarmCode(kBoard, 0, nullptr); }, -87},
        {"rotary flag", [&] { return CfgSetRotateAxis(kBoard, 0, 2); }, -87},
        {"rotary vars", [&] { return CfgGetRotateAxisInfo(kBoard, 0, nullptr, &i); }, -87},
        {"rotary move axis", [&] { return SxRMove(kBoard, 32, 1.0, 0); }, -87},
        {"rotary move board", [&] { return SxRMoveStart(9, 0, 1.0); }, -1168},
    };
    for (const Case& c : cases) EXPECT_EQ(c.call(), c.expected) << c.name;
}

}  // namespace

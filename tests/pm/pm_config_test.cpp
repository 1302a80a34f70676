// The PmCfg, PmHome, PmOverride, PmSt and PmLtc exports against trovan-host with
// the real driver over a simulated board: settings read back in user units, speed
// patterns with rates and times, homing of one channel and by mask, overrides of a
// moving channel, counters, status and latch, the refusals of library and driver,
// and the lines with their quirks.
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "core/api_frame.h"
#include "core/wdm_mgr.h"
#include "platform/numeric.h"
#include "pm_host_test.h"
#include "trovan/trovan.h"

namespace {

// Node kOnePm has channel 1's home sensor at 500; of node kTwoPm, channels 2 and 3
// exist for the driver, not for the units.
const std::string kConfigBoard =
    "board_id = 0\n"
    "motion_speedup = 20\n"
    "pm_latch = 6 0x1\n"
    "[node 0]\nkind = servo\n"
    "[node 5]\nkind = io\nmodule = PM 2\nmodule = DI 32\npm_home = 1 500\n"
    "[node 6]\nkind = io\nmodule = PM 2\nmodule = PM 2\n";

class PmConfig : public PmHostTest {
protected:
    void SetUp() override {
        PmHostTest::SetUp();
        // Every test here starts with the host on kConfigBoard and node kOnePm.
        StartHost(kConfigBoard, kOnePm);
    }
    // Reads counter source of one channel. The check is EXPECT rather than ASSERT so the helper
    // can return a value; a failed read leaves 0.
    int Count(int node, int channel, int source) {
        int count = 0;
        EXPECT_EQ(PmStGetCount(kBoard, node, channel, source, &count), 0);
        return count;
    }
    // The flag starts at -1, so a failed read gives false rather than a false success.
    bool Homed(int channel) {
        int flag = -1;
        EXPECT_EQ(PmHomeGetSuccess(kBoard, kOnePm, channel, &flag), 0);
        return flag == 1;
    }
    // The -1 start means a failed read never looks like the rest state 0.
    int State(int channel) {
        int state = -1;
        EXPECT_EQ(PmStReadMotionState(kBoard, kOnePm, channel, &state), 0);
        return state;
    }
    // ASSERT inside a void helper returns only from the helper; callers that must stop after a
    // failure need HasFatalFailure.
    static void Units(int node, int channel, double dist, double speed) {
        ASSERT_EQ(PmCfgSetUnitDist(kBoard, node, channel, dist), 0);
        ASSERT_EQ(PmCfgSetUnitSpeed(kBoard, node, channel, speed), 0);
    }
    // The speed pattern in pulses, as the DSP holds it.
    std::vector<int> DspPattern(int channel) {
        int v[4] = {};
        EXPECT_EQ(api::ConvertDriverStatus(
                      g_WdmMgr.PmCfgGetSpeedPatternRequest(dev_, kOnePm, channel, &v[0], &v[1], &v[2], &v[3])),
                  0);
        return {v, v + 4};
    }
    // Same as DspPattern, but for the five values of the homing pattern.
    std::vector<int> DspHomePattern(int channel) {
        int v[5] = {};
        EXPECT_EQ(api::ConvertDriverStatus(g_WdmMgr.PmHomeGetSpeedPatternRequest(dev_, kOnePm, channel, &v[0], &v[1],
                                                                                 &v[2], &v[3], &v[4])),
                  0);
        return {v, v + 5};
    }
};

// Each plain setting comes back from its getter; the two channels keep their own.
TEST_F(PmConfig, PlainSettingsReadBack) {
    struct Case {
        const char* what;
        std::function<int(int channel, int value)> set;
        std::function<int(int channel, int* value)> get;
        int value;
    };
    // Each value differs from channel 0's, which is not set, so the check on channel 0 below shows
    // that each channel keeps its own setting.
    const Case cases[] = {
        {"MIO property 23", [](int c, int v) { return PmCfgSetMioProperty(kBoard, kOnePm, c, 23, v); },
         [](int c, int* v) { return PmCfgGetMioProperty(kBoard, kOnePm, c, 23, v); }, 1000000},
        {"filter", [](int c, int v) { return PmCfgSetFilter(kBoard, kOnePm, c, v); },
         [](int c, int* v) { return PmCfgGetFilter(kBoard, kOnePm, c, v); }, 1},
        {"filter b", [](int c, int v) { return PmCfgSetFilterAB(kBoard, kOnePm, c, 0, v); },
         [](int c, int* v) { return PmCfgGetFilterAB(kBoard, kOnePm, c, 1, v); }, 1},
        {"output mode", [](int c, int v) { return PmCfgSetOutMode(kBoard, kOnePm, c, v); },
         [](int c, int* v) { return PmCfgGetOutMode(kBoard, kOnePm, c, v); }, 9},
        {"control mode", [](int c, int v) { return PmCfgSetCtrlMode(kBoard, kOnePm, c, v); },
         [](int c, int* v) { return PmCfgGetCtrlMode(kBoard, kOnePm, c, v); }, 2},
        {"in/out ratio", [](int c, int v) { return PmCfgSetInOutRatio(kBoard, kOnePm, c, v); },
         [](int c, int* v) { return PmCfgGetInOutRatio(kBoard, kOnePm, c, v); }, -3},
        {"speed range", [](int c, int v) { return PmCfgSetSpeedRange(kBoard, kOnePm, c, v); },
         [](int c, int* v) { return PmCfgGetSpeedRange(kBoard, kOnePm, c, v); }, 70000},
        {"velocity correction", [](int c, int v) { return PmCfgSetVelCorrRatio(kBoard, kOnePm, c, v); },
         [](int c, int* v) { return PmCfgGetVelCorrRatio(kBoard, kOnePm, c, v); }, 42},
        {"position-clear mode", [](int c, int v) { return PmHomeSetPosClrMode(kBoard, kOnePm, c, v); },
         [](int c, int* v) { return PmHomeGetPosClrMode(kBoard, kOnePm, c, v); }, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The value is set and read on channel 1, then channel 0 is read and must differ.
        ASSERT_EQ(c.set(1, c.value), 0);
        // -99 is a sentinel, so a getter that writes nothing cannot pass.
        int value = -99;
        ASSERT_EQ(c.get(1, &value), 0);
        EXPECT_EQ(value, c.value);
        ASSERT_EQ(c.get(0, &value), 0);
        EXPECT_NE(value, c.value);
    }
    int mode = -1, logic = -1;
    // InMode returns two values, mode and logic, through separate pointers.
    ASSERT_EQ(PmCfgSetInMode(kBoard, kOnePm, 0, 4, 1), 0);
    ASSERT_EQ(PmCfgGetInMode(kBoard, kOnePm, 0, &mode, &logic), 0);
    EXPECT_EQ(mode, 4);
    EXPECT_EQ(logic, 1);
    // The sequence mode takes no channel.
    ASSERT_EQ(PmCfgSetSeqMode(kBoard, kOnePm, 1), 0);
    ASSERT_EQ(PmCfgGetSeqMode(kBoard, kOnePm, &mode), 0);
    EXPECT_EQ(mode, 1);
    // The success flag is read from the cyclic data, which shows it from the next cycle.
    ASSERT_EQ(PmHomeSetSuccess(kBoard, kOnePm, 1, 1), 0);
    EXPECT_TRUE(Eventually([&] { return Homed(1); }));
    // Channel 0's flag was never set.
    EXPECT_FALSE(Homed(0));
}

// The units live in the library; every conversion of the family goes through them.
TEST_F(PmConfig, SettingsInUserUnitsRoundTrip) {
    // Reads the ratios back exactly, then sets unit distance 100 for channel 0, which the distance
    // checks below depend on.
    Units(kOnePm, 0, 0.001, 1000.0);
    double unit = 0;
    ASSERT_EQ(PmCfgGetUnitDist(kBoard, kOnePm, 0, &unit), 0);
    EXPECT_EQ(unit, 0.001);
    ASSERT_EQ(PmCfgGetUnitSpeed(kBoard, kOnePm, 0, &unit), 0);
    EXPECT_EQ(unit, 1000.0);
    Units(kOnePm, 0, 100.0, 1000.0);

    // A ratio that is no finite number is refused as 0 is, and the stored one stays;
    // a negative or very small one is taken.
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Both setters have the same signature, so they can be looped over as function pointers. Each
    // non-finite ratio returns 10, the same result a ratio of 0 gets in the refusals test.
    for (const auto set : {PmCfgSetUnitDist, PmCfgSetUnitSpeed}) {
        for (const double bad : {nan, inf, -inf}) EXPECT_EQ(set(kBoard, kOnePm, 1, bad), 10) << bad;
    }
    // Channel 1's stored ratio is still finite after the refusals.
    ASSERT_EQ(PmCfgGetUnitDist(kBoard, kOnePm, 1, &unit), 0);
    EXPECT_TRUE(std::isfinite(unit)) << unit;
    ASSERT_EQ(PmCfgGetUnitSpeed(kBoard, kOnePm, 1, &unit), 0);
    EXPECT_TRUE(std::isfinite(unit)) << unit;
    // A negative distance ratio and a very small speed ratio are both accepted and stored as
    // given.
    Units(kOnePm, 1, -0.5, 1e-300);
    ASSERT_EQ(PmCfgGetUnitSpeed(kBoard, kOnePm, 1, &unit), 0);
    EXPECT_EQ(unit, 1e-300);

    // Speed pattern: user speed units × 1000 in the DSP, and back.
    ASSERT_EQ(PmCfgSetSpeedPattern(kBoard, kOnePm, 0, 1, 1.5, 20.0, 40.0), 0);
    // At unit speed 1000: 1.5 becomes 1500, 20 becomes 20000 and 40 becomes 40000. The mode passes
    // unchanged.
    EXPECT_EQ(DspPattern(0), (std::vector<int>{1, 1500, 20000, 40000}));
    int mode = -1;
    double w = 0, a = 0, d = 0, r = 0;
    ASSERT_EQ(PmCfgGetSpeedPattern(kBoard, kOnePm, 0, &mode, &w, &a, &d), 0);
    EXPECT_EQ(mode, 1);
    EXPECT_DOUBLE_EQ(w, 1.5);
    EXPECT_DOUBLE_EQ(a, 20.0);
    EXPECT_DOUBLE_EQ(d, 40.0);

    // Times: rate = |work| / time.
    Units(kOnePm, 1, 1.0, 1.0);
    ASSERT_EQ(PmCfgSetSpeedPattern_T(kBoard, kOnePm, 1, 2, 1000.0, 0.5, 0.25), 0);
    EXPECT_EQ(DspPattern(1), (std::vector<int>{2, 1000, 2000, 4000}));
    ASSERT_EQ(PmCfgGetSpeedPattern_T(kBoard, kOnePm, 1, &mode, &w, &a, &d), 0);
    EXPECT_EQ(mode, 2);
    EXPECT_DOUBLE_EQ(w, 1000.0);
    EXPECT_DOUBLE_EQ(a, 0.5);
    EXPECT_DOUBLE_EQ(d, 0.25);
    // Work 100 with times 0.1 and 0.2 gives 1000 and 500; the last value, 10, passes to the DSP
    // unchanged.
    ASSERT_EQ(PmHomeSetSpeedPattern_T(kBoard, kOnePm, 1, 1, 100.0, 0.1, 0.2, 10.0), 0);
    EXPECT_EQ(DspHomePattern(1), (std::vector<int>{1, 100, 1000, 500, 10}));
    ASSERT_EQ(PmHomeGetSpeedPattern_T(kBoard, kOnePm, 1, &mode, &w, &a, &d, &r), 0);
    EXPECT_DOUBLE_EQ(a, 0.1);
    EXPECT_DOUBLE_EQ(d, 0.2);
    EXPECT_DOUBLE_EQ(r, 10.0);

    // Homing speeds at unit speed 1000; a negative speed is passed on.
    ASSERT_EQ(PmHomeSetSpeedPattern(kBoard, kOnePm, 0, 0, -2.5, 10.0, 20.0, 0.5), 0);
    EXPECT_EQ(DspHomePattern(0), (std::vector<int>{0, -2500, 10000, 20000, 500}));
    ASSERT_EQ(PmHomeGetSpeedPattern(kBoard, kOnePm, 0, &mode, &w, &a, &d, &r), 0);
    EXPECT_EQ(std::vector<double>({w, a, d, r}), (std::vector<double>{-2.5, 10.0, 20.0, 0.5}));

    // Distances at unit distance 100.
    int enable = -1;
    double lower = 0, upper = 0;
    // The limits go through unit distance 100 and read back as the same user values.
    ASSERT_EQ(PmCfgSetSoftLimit(kBoard, kOnePm, 0, 1, -12.5, 30.0), 0);
    ASSERT_EQ(PmCfgGetSoftLimit(kBoard, kOnePm, 0, &enable, &lower, &upper), 0);
    EXPECT_EQ(enable, 1);
    EXPECT_DOUBLE_EQ(lower, -12.5);
    EXPECT_DOUBLE_EQ(upper, 30.0);
    int maximum = -1;
    // The maximum is scaled by unit distance, as the refusal of 3000000 at unit 1000 in the
    // refusals test shows, and reads back as 50.
    ASSERT_EQ(PmCfgSetRingCntr(kBoard, kOnePm, 0, 1, 1, 50), 0);
    ASSERT_EQ(PmCfgGetRingCntr(kBoard, kOnePm, 0, 1, &enable, &maximum), 0);
    EXPECT_EQ(enable, 1);
    EXPECT_EQ(maximum, 50);
    ASSERT_EQ(PmCfgGetRingCntr(kBoard, kOnePm, 0, 0, &enable, &maximum), 0);  // counter 0 untouched
    EXPECT_EQ(enable, 0);
    int m = -1, fa = -1, fb = -1, escape = -1;
    double offset = 0;
    // Mode, the two flags and escape are stored as given; the offset goes through the distance
    // unit and back.
    ASSERT_EQ(PmHomeSetConfig(kBoard, kOnePm, 0, 12, 1, 15, 3, 1.5), 0);
    ASSERT_EQ(PmHomeGetConfig(kBoard, kOnePm, 0, &m, &fa, &fb, &escape, &offset), 0);
    EXPECT_EQ(std::vector<int>({m, fa, fb, escape}), (std::vector<int>{12, 1, 15, 3}));
    EXPECT_DOUBLE_EQ(offset, 1.5);

    // Position 12.5 is 1250 pulses on the count ids.
    ASSERT_EQ(PmStSetPosition(kBoard, kOnePm, 0, 0, 12.5), 0);
    EXPECT_TRUE(Eventually([&] { return Count(kOnePm, 0, 0) == 1250; }));  // shown from the next cycle
    double position = 0;
    ASSERT_EQ(PmStGetPosition(kBoard, kOnePm, 0, 0, &position), 0);
    EXPECT_DOUBLE_EQ(position, 12.5);
}

// Homing of one channel and by mask: each runs to its home sensor (channel 0's at 0,
// channel 1's at 500 by the board file), latches there and ends with both counters
// 0 and the success flag set.
TEST_F(PmConfig, HomingOfOneChannelAndByMask) {
    // Channel 1 gets unit distance 10, so -100 is -1000 pulses and its sensor at 500 pulses reads
    // as 50 units.
    Units(kOnePm, 1, 10.0, 1.0);
    ASSERT_EQ(PmSxMoveTo(kBoard, kOnePm, 0, 3000.0, 1), 0);
    ASSERT_EQ(PmSxMoveTo(kBoard, kOnePm, 1, -100.0, 1), 0);  // -1000 pulses
    ASSERT_FALSE(Homed(0));
    // Homing channel 0 alone must leave channel 1's count where the move left it.
    ASSERT_EQ(PmHomeMoveStart(kBoard, kOnePm, 0), 0);
    ASSERT_TRUE(Eventually([&] { return Homed(0) && State(0) == 0; }));
    EXPECT_EQ(Count(kOnePm, 0, 0), 0);
    EXPECT_EQ(Count(kOnePm, 0, 1), 0);
    EXPECT_EQ(Count(kOnePm, 1, 0), -1000);  // the other channel stayed

    // Clearing channel 0's flag and moving it away lets the wait below see the flag set again by
    // the mask homing, not left over from the first homing.
    ASSERT_EQ(PmHomeSetSuccess(kBoard, kOnePm, 0, 0), 0);
    ASSERT_EQ(PmSxMoveTo(kBoard, kOnePm, 0, -400.0, 1), 0);
    ASSERT_FALSE(Homed(0));
    ASSERT_FALSE(Homed(1));
    // Count 2 with mask 0b11 homes both channels together.
    ASSERT_EQ(PmHomeMoveAllStart(kBoard, kOnePm, 2, 0b11), 0);
    ASSERT_TRUE(Eventually([&] { return Homed(0) && Homed(1) && State(0) == 0 && State(1) == 0; }));
    for (const int channel : {0, 1}) {
        SCOPED_TRACE(channel);
        EXPECT_EQ(Count(kOnePm, channel, 0), 0);
        EXPECT_EQ(Count(kOnePm, channel, 1), 0);
    }
    // Channel 1 latched its counters on its sensor: 500 pulses, 50 user units.
    int latched = -1;
    ASSERT_EQ(PmLtcIsLatched(kBoard, kOnePm, 1, &latched), 0);
    EXPECT_EQ(latched, 1);
    double at = 0;
    // 500 pulses ÷ unit 10 = 50.
    ASSERT_EQ(PmLtcReadLatch(kBoard, kOnePm, 1, 0, &at), 0);
    EXPECT_DOUBLE_EQ(at, 50.0);
    ASSERT_EQ(PmLtcIsLatched(kBoard, kOnePm, 1, &latched), 0);
    EXPECT_EQ(latched, 0);  // reading the latch clears the flag
}

// A move's distance, target and speed changed while it runs.
TEST_F(PmConfig, OverridesOfAMovingChannel) {
    // The channel first moves to 1000, so the later distance override counts from there: 1000 +
    // 50000 = 51000.
    ASSERT_EQ(PmSxMoveTo(kBoard, kOnePm, 0, 1000.0, 1), 0);
    int taken = -1;
    // Distance: measured from where the move started.
    ASSERT_EQ(PmSxMoveStart(kBoard, kOnePm, 0, 1.0e8), 0);
    // Flag 0 only changes a running move; taken reports whether one was changed.
    ASSERT_EQ(PmOverrideMove(kBoard, kOnePm, 0, 50000.0, 0, &taken), 0);
    EXPECT_EQ(taken, 1);
    ASSERT_EQ(PmSxWaitDone(kBoard, kOnePm, 0), 0);
    EXPECT_EQ(Count(kOnePm, 0, 0), 51000);
    // Target.
    ASSERT_EQ(PmSxMoveStart(kBoard, kOnePm, 0, -1.0e8), 0);
    ASSERT_EQ(PmOverrideMoveTo(kBoard, kOnePm, 0, 0.0, 0, &taken), 0);
    EXPECT_EQ(taken, 1);
    ASSERT_EQ(PmSxWaitDone(kBoard, kOnePm, 0), 0);
    EXPECT_EQ(Count(kOnePm, 0, 0), 0);
    // Idle: nothing to override unless the flag starts the move.
    ASSERT_EQ(PmOverrideMoveTo(kBoard, kOnePm, 0, 300.0, 0, &taken), 0);
    EXPECT_EQ(taken, 0);
    ASSERT_EQ(PmOverrideMoveTo(kBoard, kOnePm, 0, 300.0, 1, &taken), 0);
    EXPECT_EQ(taken, 1);
    EXPECT_TRUE(Eventually([&] { return Count(kOnePm, 0, 0) == 300 && State(0) == 0; }));

    // Speed: the running moves take the present pattern, one channel or by mask.
    Units(kOnePm, 0, 1.0, 10.0);
    auto speedOf = [&](int channel) {
        double speed = -1;
        EXPECT_EQ(PmStGetSpeed(kBoard, kOnePm, channel, 0, &speed), 0);
        return speed;
    };
    // Both channels run at constant speed, channel 0 with argument 0 and channel 1 with argument
    // 1.
    ASSERT_EQ(PmSxVMoveStart(kBoard, kOnePm, 0, 0), 0);
    ASSERT_EQ(PmSxVMoveStart(kBoard, kOnePm, 1, 1), 0);
    ASSERT_TRUE(Eventually([&] { return speedOf(0) == 1000.0; }));  // 10000 pulses/s ÷ 10
    ASSERT_EQ(PmCfgSetSpeedPattern(kBoard, kOnePm, 0, 0, 300.0, 0.0, 0.0), 0);
    // Setting the pattern alone does not change a running move.
    EXPECT_EQ(speedOf(0), 1000.0);  // not before the override
    ASSERT_EQ(PmOverrideSpeedSet(kBoard, kOnePm, 0), 0);
    ASSERT_TRUE(Eventually([&] { return speedOf(0) == 300.0; }));
    ASSERT_EQ(PmCfgSetSpeedPattern(kBoard, kOnePm, 0, 0, 200.0, 0.0, 0.0), 0);
    ASSERT_EQ(PmCfgSetSpeedPattern(kBoard, kOnePm, 1, 0, 4000.0, 0.0, 0.0), 0);
    // Mask 0b11 applies the present pattern of both channels in one call.
    ASSERT_EQ(PmOverrideSpeedSetAll(kBoard, kOnePm, 0b11), 0);
    ASSERT_TRUE(Eventually([&] { return speedOf(0) == 200.0 && speedOf(1) == 4000.0; }));
    // The emergency stops end both constant-speed moves, which would otherwise keep running.
    ASSERT_EQ(PmSxStopEmg(kBoard, kOnePm, 0), 0);
    ASSERT_EQ(PmSxStopEmg(kBoard, kOnePm, 1), 0);
}

// Motion state, MIO status, speed and counters as the status exports read them;
// ring counters wrap, soft limits stop the channel in the error state, in which
// the speed reads 0; the latch knob latches and the read clears the flag.
TEST_F(PmConfig, StatusReaders) {
    int state = -1, mio = -1;
    ASSERT_EQ(PmStReadMIOStatus(kBoard, kOnePm, 0, &mio), 0);
    EXPECT_EQ(mio & 0x2, 0);
    // Channel 0's servo was turned on by the fixture, which the comment on 0x4 relies on.
    EXPECT_NE(mio & 0x4, 0);  // servo on
    EXPECT_EQ(State(0), 0);
    ASSERT_EQ(PmSxVMoveStart(kBoard, kOnePm, 0, 0), 0);
    // The state is nonzero while the channel moves.
    EXPECT_NE(State(0), 0);
    double speed = -1;
    ASSERT_EQ(PmStGetSpeed(kBoard, kOnePm, 0, 1, &speed), 0);
    EXPECT_EQ(speed, 0.0);  // source 1
    // Stops the constant move and returns channel 0 to 0, so the soft-limit check below starts
    // from 0.
    ASSERT_EQ(PmSxStopEmg(kBoard, kOnePm, 0), 0);
    ASSERT_EQ(PmSxMoveTo(kBoard, kOnePm, 0, 0.0, 1), 0);

    // Counter 0 of channel 1 wraps within 0 to 1000.
    ASSERT_EQ(PmCfgSetRingCntr(kBoard, kOnePm, 1, 0, 1, 1000), 0);
    ASSERT_EQ(PmSxMove(kBoard, kOnePm, 1, 2500.0, 1), 0);
    EXPECT_EQ(Count(kOnePm, 1, 0), 2500 % 1001);
    EXPECT_EQ(Count(kOnePm, 1, 1), 2500);

    // An enabled soft limit stops the channel at the limit, in the error state.
    ASSERT_EQ(PmCfgSetSoftLimit(kBoard, kOnePm, 0, 1, -100.0, 700.0), 0);
    // The move stops at the limit 700 and returns API_ERR_PM_MOTION_ERROR; with channel 0's units
    // in force, the count 700 below shows that each unit is one pulse here.
    ASSERT_EQ(PmSxMove(kBoard, kOnePm, 0, 5000.0, 1), API_ERR_PM_MOTION_ERROR);
    ASSERT_EQ(PmStReadMotionState(kBoard, kOnePm, 0, &state), 0);
    EXPECT_EQ(state & 0xF, 0xF);
    EXPECT_NE(state, 0xF);  // the full state behind it
    EXPECT_EQ(Count(kOnePm, 0, 0), 700);
    ASSERT_EQ(PmStGetSpeed(kBoard, kOnePm, 0, 0, &speed), 0);
    EXPECT_EQ(speed, 0.0);

    // Node 6 latched channel 0 at power-up (pm_latch); reading clears it.
    int latched = -1;
    ASSERT_EQ(PmLtcIsLatched(kBoard, kTwoPm, 0, &latched), 0);
    EXPECT_EQ(latched, 1);
    ASSERT_EQ(PmLtcIsLatched(kBoard, kTwoPm, 1, &latched), 0);
    EXPECT_EQ(latched, 0);
    double at = -1;
    // The latched value of source 1 reads 0.
    ASSERT_EQ(PmLtcReadLatch(kBoard, kTwoPm, 0, 1, &at), 0);
    EXPECT_EQ(at, 0.0);
    ASSERT_EQ(PmLtcIsLatched(kBoard, kTwoPm, 0, &latched), 0);
    EXPECT_EQ(latched, 0);
}

TEST_F(PmConfig, RefusalsOfLibraryAndDriver) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    int i = 0;
    double d = 0;
    // Unit distance 1000 on channel 0 makes the 3e6 distances below overflow.
    ASSERT_EQ(PmCfgSetUnitDist(kBoard, kOnePm, 0, 1000.0), 0);
    // With only channel 0 on, the homing starts on channel 1 of kTwoPm are refused for the servo.
    ServoOn(kTwoPm, 0);  // channel 1 of that node stays off
    struct Case {
        const char* what;
        int result;
        int expected;
    };
    // Every call runs in order while the array is built and keeps its result; the loop below only
    // compares. The checks after the loop then show that none of the refused calls changed a
    // setting. "limit 3e6 at 1000": 3e6 × 1000 = 3e9, which exceeds 2147483647. In "count, channel
    // 2 of two modules" the driver accepts channel 2 on a node with two PM modules.
    const Case cases[] = {
        // The frame.
        {"unknown board", PmCfgSetFilter(3, 40, 9, 0), -1168},
        {"node 32", PmCfgGetFilter(kBoard, 32, 0, &i), 10},
        {"null value", PmCfgGetMioProperty(kBoard, kOnePm, 0, 1, nullptr), 10},
        {"null logic", PmCfgGetInMode(kBoard, kOnePm, 0, &i, nullptr), 10},
        {"null fourth", PmHomeGetConfig(kBoard, kOnePm, 0, &i, &i, &i, nullptr, &d), 10},
        {"null latch", PmLtcReadLatch(kBoard, kOnePm, 0, 0, nullptr), 10},
        // Units.
        {"unit channel 2", PmCfgSetUnitDist(kBoard, kOnePm, 2, 1.0), DF_ERR_INVALID_CHANNEL},
        {"unit channel -1", PmCfgGetUnitSpeed(kBoard, kOnePm, -1, &d), DF_ERR_INVALID_CHANNEL},
        {"unit 0", PmCfgSetUnitSpeed(kBoard, kOnePm, 0, 0.0), 10},
        {"unit read, null", PmCfgGetUnitDist(kBoard, kOnePm, 0, nullptr), 10},
        // Library value checks.
        {"pattern mode 3", PmCfgSetSpeedPattern(kBoard, kOnePm, 0, 3, 1.0, 1.0, 1.0), -87},
        {"pattern work 0", PmCfgSetSpeedPattern(kBoard, kOnePm, 0, 0, 0.0, 1.0, 1.0), -87},
        {"pattern acc -1", PmCfgSetSpeedPattern(kBoard, kOnePm, 0, 0, 1.0, -1.0, 1.0), -87},
        {"limits crossed", PmCfgSetSoftLimit(kBoard, kOnePm, 0, 1, 10.0, 5.0), -87},
        {"limits, channel 2", PmCfgSetSoftLimit(kBoard, kOnePm, 2, 1, 0.0, 5.0), 10},
        {"ring, channel 2", PmCfgGetRingCntr(kBoard, kOnePm, 2, 0, &i, &i), 10},
        {"ring enable 2", PmCfgSetRingCntr(kBoard, kOnePm, 0, 0, 2, 10), -87},
        {"homing mode 13", PmHomeSetConfig(kBoard, kOnePm, 0, 13, 0, 0, 0, 0.0), 10},
        {"homing a 2", PmHomeSetConfig(kBoard, kOnePm, 0, 0, 2, 0, 0, 0.0), 10},
        {"homing channel 2", PmHomeSetConfig(kBoard, kOnePm, 2, 0, 0, 0, 0, 0.0), 10},
        {"homing pattern mode 3", PmHomeSetSpeedPattern(kBoard, kOnePm, 0, 3, 1.0, 1.0, 1.0, 1.0), -87},
        {"home start, channel 2", PmHomeMoveStart(kBoard, kTwoPm, 2), 10},
        {"override of nothing", PmOverrideMove(kBoard, kOnePm, 0, 0.0004, 0, &i), -87},
        // Conversions outside 32 bits or of a NaN.
        {"pattern work NaN", PmCfgSetSpeedPattern(kBoard, kOnePm, 0, 0, nan, 1.0, 1.0), -87},
        {"pattern time 0", PmCfgSetSpeedPattern_T(kBoard, kOnePm, 0, 0, 100.0, 0.0, 1.0), -87},
        {"homing time 0", PmHomeSetSpeedPattern_T(kBoard, kOnePm, 0, 0, 100.0, 1.0, 0.0, 1.0), -87},
        {"limit 3e6 at 1000", PmCfgSetSoftLimit(kBoard, kOnePm, 0, 1, 0.0, 3.0e6), -87},
        {"ring maximum 3e6", PmCfgSetRingCntr(kBoard, kOnePm, 0, 0, 1, 3000000), -87},
        {"homing offset NaN", PmHomeSetConfig(kBoard, kOnePm, 0, 0, 0, 0, 0, nan), -87},
        {"escape 3e6", PmHomeSetConfig(kBoard, kOnePm, 0, 0, 0, 0, 3000000, 0.0), -87},
        {"override target NaN", PmOverrideMoveTo(kBoard, kOnePm, 0, nan, 0, &i), -87},
        {"position 3e6", PmStSetPosition(kBoard, kOnePm, 0, 0, 3.0e6), -87},
        // A channel without units: refused before any unit is read, also where the
        // driver knows the channel.
        {"pattern, channel 2", PmCfgSetSpeedPattern(kBoard, kTwoPm, 2, 0, 1.0, 1.0, 1.0), DF_ERR_INVALID_CHANNEL},
        {"pattern read, channel 2", PmCfgGetSpeedPattern(kBoard, kTwoPm, 2, &i, &d, &d, &d), DF_ERR_INVALID_CHANNEL},
        {"pattern by times, channel 3", PmCfgSetSpeedPattern_T(kBoard, kTwoPm, 3, 0, 1.0, 1.0, 1.0),
         DF_ERR_INVALID_CHANNEL},
        {"pattern times read, channel -1", PmCfgGetSpeedPattern_T(kBoard, kTwoPm, -1, &i, &d, &d, &d),
         DF_ERR_INVALID_CHANNEL},
        {"homing config read, channel 2", PmHomeGetConfig(kBoard, kTwoPm, 2, &i, &i, &i, &i, &d),
         DF_ERR_INVALID_CHANNEL},
        {"homing pattern, channel 2", PmHomeSetSpeedPattern(kBoard, kTwoPm, 2, 0, 1.0, 1.0, 1.0, 1.0),
         DF_ERR_INVALID_CHANNEL},
        {"homing pattern read, channel 3", PmHomeGetSpeedPattern(kBoard, kTwoPm, 3, &i, &d, &d, &d, &d),
         DF_ERR_INVALID_CHANNEL},
        {"homing times, channel 2", PmHomeSetSpeedPattern_T(kBoard, kTwoPm, 2, 0, 1.0, 1.0, 1.0, 1.0),
         DF_ERR_INVALID_CHANNEL},
        {"homing times read, channel 2", PmHomeGetSpeedPattern_T(kBoard, kTwoPm, 2, &i, &d, &d, &d, &d),
         DF_ERR_INVALID_CHANNEL},
        {"override, channel 2", PmOverrideMove(kBoard, kTwoPm, 2, 1.0, 0, &i), DF_ERR_INVALID_CHANNEL},
        {"override to, channel 2", PmOverrideMoveTo(kBoard, kTwoPm, 2, 1.0, 0, &i), DF_ERR_INVALID_CHANNEL},
        {"set position, channel 2", PmStSetPosition(kBoard, kTwoPm, 2, 0, 1.0), DF_ERR_INVALID_CHANNEL},
        {"position, channel 2", PmStGetPosition(kBoard, kTwoPm, 2, 0, &d), DF_ERR_INVALID_CHANNEL},
        {"speed, channel 3", PmStGetSpeed(kBoard, kTwoPm, 3, 0, &d), DF_ERR_INVALID_CHANNEL},
        {"latch, channel 2", PmLtcReadLatch(kBoard, kTwoPm, 2, 0, &d), DF_ERR_INVALID_CHANNEL},
        // The driver's checks.
        {"count, channel 2 of two modules", PmStGetCount(kBoard, kTwoPm, 2, 0, &i), 0},
        {"count, channel 2 of one module", PmStGetCount(kBoard, kOnePm, 2, 0, &i), DF_ERR_INVALID_CHANNEL},
        {"MIO property 24 value 8", PmCfgSetMioProperty(kBoard, kOnePm, 0, 24, 8), DF_ERR_PARAM_RANGE},
        {"MIO property 30", PmCfgGetMioProperty(kBoard, kOnePm, 0, 30, &i), DF_ERR_PARAM_RANGE},
        {"homing b 16", PmHomeSetConfig(kBoard, kOnePm, 0, 0, 0, 16, 0, 0.0), DF_ERR_PARAM_RANGE},
        {"homing acc -1", PmHomeSetSpeedPattern(kBoard, kOnePm, 0, 0, 1.0, -1.0, 1.0, 1.0), DF_ERR_PARAM_RANGE},
        {"sequence mode 2", PmCfgSetSeqMode(kBoard, kOnePm, 2), DF_ERR_PARAM_RANGE},
        {"latch source 4", PmLtcReadLatch(kBoard, kOnePm, 0, 4, &d), DF_ERR_PARAM_RANGE},
        {"count source 4", PmStSetCount(kBoard, kOnePm, 0, 4, 0), DF_ERR_PARAM_RANGE},
        {"override flag 2", PmOverrideMove(kBoard, kOnePm, 0, 1.0, 2, &i), DF_ERR_PARAM_RANGE},
        {"speed override mask 4", PmOverrideSpeedSetAll(kBoard, kOnePm, 4), DF_ERR_INVALID_CHANNEL},
        {"home all, count 3", PmHomeMoveAllStart(kBoard, kOnePm, 3, 0b11), DF_ERR_PARAM_RANGE},
        {"home all, mask 4", PmHomeMoveAllStart(kBoard, kOnePm, 1, 4), DF_ERR_INVALID_CHANNEL},
        {"node 0 is a servo", PmCfgSetFilter(kBoard, 0, 0, 0), DF_ERR_NOT_NETIO_NODE},
        {"node 9 is absent", PmCfgGetSeqMode(kBoard, 9, &i), DF_ERR_NODE_NOT_PRESENT},
        // The starts' reads.
        {"home, servo off", PmHomeMoveStart(kBoard, kTwoPm, 1), API_ERR_SERVO_NOT_READY},
        {"home all, second channel off", PmHomeMoveAllStart(kBoard, kTwoPm, 2, 0b11), API_ERR_SERVO_NOT_READY},
    };
    // The label of each case names the call that failed.
    for (const Case& c : cases) EXPECT_EQ(c.result, c.expected) << c.what;
    // Nothing was set by the refusals.
    int mode = -1;
    double w = 0, a = 0, dec = 0;
    ASSERT_EQ(PmCfgGetSpeedPattern(kBoard, kOnePm, 0, &mode, &w, &a, &dec), 0);
    // The pattern still reads as before the refusals, so no refused pattern call stored anything.
    EXPECT_EQ(mode, 2);
    EXPECT_DOUBLE_EQ(w, 10000.0);
    EXPECT_EQ(Count(kOnePm, 0, 0), 0);
    int flag = -1;
    // The refused homing starts on kTwoPm left its channel 0 flag at 0.
    ASSERT_EQ(PmHomeGetSuccess(kBoard, kTwoPm, 0, &flag), 0);
    EXPECT_EQ(flag, 0);
}

// After GnUnloadDevice the board table is kept: the unit exports, which keep to the
// shared settings block, store and read their ratios as with the board loaded, and
// so does GnGetEmergency; what reaches the board fails with -4319, and a board that
// was never loaded gives -1168.
TEST_F(PmConfig, UnitExportsKeepToTheSettingsBlockAfterAnUnload) {
    // Every case below runs after the unload.
    ASSERT_EQ(GnUnloadDevice(), 0);
    double dist = 0, speed = 0, pmDist = 0, pmSpeed = 0;
    int decel = -1, on = -1, ratio = 0;
    struct Case {
        const char* what;
        int result;
        int expected;
    };
    const Case cases[] = {
        {"CfgSetUnitDist", CfgSetUnitDist(kBoard, 0, 1.5), 0},
        {"CfgGetUnitDist", CfgGetUnitDist(kBoard, 0, &dist), 0},
        {"CfgSetUnitSpeed", CfgSetUnitSpeed(kBoard, 0, 2.5), 0},
        {"CfgGetUnitSpeed", CfgGetUnitSpeed(kBoard, 0, &speed), 0},
        {"CfgSetUnitDist 0", CfgSetUnitDist(kBoard, 0, 0.0), 10},
        {"PmCfgSetUnitDist", PmCfgSetUnitDist(kBoard, kOnePm, 0, 3.5), 0},
        {"PmCfgGetUnitDist", PmCfgGetUnitDist(kBoard, kOnePm, 0, &pmDist), 0},
        {"PmCfgSetUnitSpeed", PmCfgSetUnitSpeed(kBoard, kOnePm, 1, 4.5), 0},
        {"PmCfgGetUnitSpeed", PmCfgGetUnitSpeed(kBoard, kOnePm, 1, &pmSpeed), 0},
        {"PmCfgSetUnitDist channel 2", PmCfgSetUnitDist(kBoard, kOnePm, 2, 1.0), DF_ERR_INVALID_CHANNEL},
        {"GnGetEmergency", GnGetEmergency(kBoard, 0, &decel, &on), 0},
        {"GnSetServoOn", GnSetServoOn(kBoard, 0, 1), -4319},
        {"CfgSetMioProperty", CfgSetMioProperty(kBoard, 0, 0, 0), -4319},
        {"PmCfgGetInOutRatio", PmCfgGetInOutRatio(kBoard, kOnePm, 0, &ratio), -4319},
        {"CfgSetUnitDist, board never loaded", CfgSetUnitDist(9, 0, 1.0), -1168},
    };
    // The values read below show that the unit setters stored their ratios even with the board
    // unloaded.
    for (const Case& c : cases) EXPECT_EQ(c.result, c.expected) << c.what;
    EXPECT_EQ(dist, 1.5);
    EXPECT_EQ(speed, 2.5);
    EXPECT_EQ(pmDist, 3.5);
    EXPECT_EQ(pmSpeed, 4.5);
    EXPECT_EQ(on, 0);
}

// The lines with their literal quirks.
TEST_F(PmConfig, Lines) {
    // From here every export whose name starts with "Pm" writes lines that Lines() returns in
    // order.
    CaptureLines("Pm");
    int i = 0;
    double d = 0;
    // In the expected lines, most calls give two lines: an entry line with the arguments, where a
    // getter shows its pointer as sixteen hex digits, and an exit line with the result twice and
    // the value read. Some lines leave out the board argument; PmHomeSetPosClrMode has no space
    // before its marks; PmCfgSetSpeedPattern_T is logged under PmCfgSetSpeedPattern. The refused
    // PmCfgSetFilter has only an entry line, the refused PmHomeMoveStart only an exit line, and
    // the channel-2 refusals show -1010 in their lines.
    ASSERT_EQ(PmCfgSetUnitDist(kBoard, kOnePm, 2, 1.0), DF_ERR_INVALID_CHANNEL);
    ASSERT_EQ(PmCfgSetUnitDist(kBoard, kOnePm, 1, 2.0), 0);
    ASSERT_EQ(PmCfgGetUnitDist(kBoard, kOnePm, 1, &d), 0);
    ASSERT_EQ(PmCfgSetVelCorrRatio(kBoard, kOnePm, 1, 7), 0);
    ASSERT_EQ(PmHomeSetPosClrMode(kBoard, kOnePm, 1, 1), 0);
    ASSERT_EQ(PmCfgSetSpeedPattern_T(kBoard, kOnePm, 1, 1, 100.0, 0.5, 0.25), 0);
    ASSERT_EQ(PmCfgGetFilter(kBoard, kOnePm, 2, &i), DF_ERR_INVALID_CHANNEL);
    ASSERT_EQ(PmCfgSetFilter(kBoard, kOnePm, 2, 1), DF_ERR_INVALID_CHANNEL);
    ASSERT_EQ(PmHomeMoveStart(kBoard, kTwoPm, 1), API_ERR_SERVO_NOT_READY);
    // Count 0 with mask 0 is accepted, and its line shows the mask as 0x00000000.
    ASSERT_EQ(PmHomeMoveAllStart(kBoard, kOnePm, 0, 0), 0);
    ASSERT_EQ(PmStSetPosition(kBoard, kOnePm, 1, 0, 2.5), 0);
    // The raw driver request writes no Pm line, so the wait does not disturb the expected lines.
    // 2.5 × unit distance 2 = 5 pulses, so PmStGetCount's exit line reads 5.
    ASSERT_TRUE(Eventually([&] {
        int count = 0;
        return g_WdmMgr.SendRequest(dev_, DF_NETIO_PM_ST_GET_COUNT, kOnePm, 1, 0, &count) == 0 && count == 5;
    }));
    ASSERT_EQ(PmStGetCount(kBoard, kOnePm, 1, 0, &i), 0);
    // p is i's address as the getters' entry lines show it.
    const std::string p = plat::FormatPointer(&i);
    const std::vector<std::string> expected = {
        "PmCfgSetUnitDist (0,5,2,1.000000) -1010 -1010 - -\n",
        "PmCfgSetUnitDist (0,5,1,2.000000) - - + -\n",
        "PmCfgSetUnitDist (0,5,1,2.000000) 0 0 - -\n",
        "PmCfgGetUnitDist (0,5,1," + plat::FormatPointer(&d) + ") - - + -\n",
        "PmCfgGetUnitDist (0,5,1,2.000000) 0 0 - -\n",
        "PmCfgSetVelCorrRatio (5,1,7) - - + +\n",
        "PmCfgSetVelCorrRatio (5,1,7) 0 0 - -\n",
        "PmHomeSetPosClrMode (5,1,1)- - + +\n",
        "PmHomeSetPosClrMode (5,1,1) 0 0 - -\n",
        "PmCfgSetSpeedPattern (5,1,1,100.000000,0.500000,0.250000) - - + -\n",
        "PmCfgSetSpeedPattern (5,1,1,100.000000,0.500000,0.250000) 0 0 - -\n",
        "PmCfgGetFilter (5,2," + p + ") - - + -\n",
        "PmCfgGetFilter (5,2," + p + ") -1010 -1010 - -\n",
        "PmCfgSetFilter (5,2,1) - - + -\n",
        "PmHomeMoveStart (0,6,1) -62 -62 - -\n",
        "PmHomeMoveAllStart (5,0,0x00000000) - - + -\n",
        "PmHomeMoveAllStart (5,0,0x00000000) 0 0 - -\n",
        "PmStSetPosition (5,1,0,2.500000) - - + -\n",
        "PmStSetPosition (5,1,0,2.500000) 0 0 - -\n",
        "PmStGetCount (5,1,0," + p + ") - - + -\n",
        "PmStGetCount (5,1,0,5) 0 0 - -\n",
    };
    EXPECT_EQ(Lines(), expected);
}

}  // namespace

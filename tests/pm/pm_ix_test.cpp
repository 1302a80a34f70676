// The PmIx exports against trovan-host with the real driver over a simulated board:
// a channel pair interpolated on lines and every arc form in user units with a unit
// ratio of its own per channel, the recorded masks choosing the channels, stops,
// done and wait, the speed patterns in pulses, the refusals of library and driver,
// and the lines.
#include <functional>
#include <limits>

#include "pm_host_test.h"

#include "core/api_frame.h"
#include "platform/numeric.h"

namespace {

constexpr int32_t kNotStarted = 0x50000004;  // the DSP's answer to a start its channels did not take

class PmIx : public PmHostTest {
protected:
    void SetUp() override {
        PmHostTest::SetUp();
        StartHost(kPmBoard, kOnePm);
        if (HasFatalFailure()) return;
        Units(0, 2.0, 1.0);
        Units(1, 0.5, 1.0);
        for (int map = 0; map < 18; ++map) ASSERT_EQ(PmIxUnMapAxes(kBoard, kOnePm, map), 0);
        ASSERT_EQ(PmIxMapAxes(kBoard, kOnePm, 3, 0b11), 0);
    }
    // What the driver answers a map number: 0, or its refusal of maps outside 0 to 17.
    static int MapIsValid(int map) { return map >= 0 && map < 18 ? 0 : DF_ERR_INVALID_PM_IX_MAP; }
    // Waits for the end of the map's move; both channels rest at the pulses given,
    // an arc's end within a pulse.
    void ExpectEnd(int x, int y, int tolerance = 0) {
        ASSERT_EQ(PmIxWaitDone(kBoard, kOnePm, 3), 0);
        for (const auto& [channel, pulses] : {std::pair{0, x}, std::pair{1, y}}) {
            EXPECT_NEAR(Count(channel, 0), pulses, tolerance) << "channel " << channel;
            EXPECT_EQ(Count(channel, 1), Count(channel, 0)) << "channel " << channel;
        }
    }
};

// X in channel 0's unit (2 pulses), Y in channel 1's (0.5 pulses); pulses in the comments.
TEST_F(PmIx, LinesAndArcsEndWhereTheGeometrySays) {
    const double line[] = {1000.0, -2000.0};
    ASSERT_EQ(PmIxLineStart(kBoard, kOnePm, 3, line), 0);
    ExpectEnd(2000, -1000);
    // Centre (-1000, 0) from (2000, -1000), 90 degrees counter-clockwise.
    ASSERT_EQ(PmIxArcAStart(kBoard, kOnePm, 3, -500.0, 0.0, 90.9), 0);
    ExpectEnd(1000, 0, 1);
    // Centre (1000, -1000), end (2000, -1000), clockwise.
    ASSERT_EQ(PmIxArcPToStart(kBoard, kOnePm, 3, 500.0, -2000.0, 1000.0, -2000.0, 0), 0);
    ExpectEnd(2000, -1000);
    // Centre (-1000, 0) and end (-1000, 1000) from the start, counter-clockwise.
    ASSERT_EQ(PmIxArcPStart(kBoard, kOnePm, 3, -500.0, 0.0, -500.0, 2000.0, 1), 0);
    ExpectEnd(1000, 0);
    // Centre (1000, -1000), -90 degrees: clockwise.
    ASSERT_EQ(PmIxArcAToStart(kBoard, kOnePm, 3, 500.0, -2000.0, -90.0), 0);
    ExpectEnd(2000, -1000, 1);
    // Through (1000, 0) and (0, -1000), given from the start; 180 degrees.
    ASSERT_EQ(PmIxArc3PStart(kBoard, kOnePm, 3, -500.0, 2000.0, -1000.0, 0.0, 180.0), 0);
    ExpectEnd(0, -1000, 1);
    // Through (1000, -2000) and (2000, -1000), absolute; 180 degrees.
    ASSERT_EQ(PmIxArc3PToStart(kBoard, kOnePm, 3, 500.0, -4000.0, 1000.0, -2000.0, 180.0), 0);
    ExpectEnd(2000, -1000, 1);
    const double home[] = {0.0, 0.0};
    ASSERT_EQ(PmIxLineToStart(kBoard, kOnePm, 3, home), 0);
    ExpectEnd(0, 0);
    int done = -1;
    ASSERT_EQ(PmIxIsDone(kBoard, kOnePm, 3, &done), 0);
    EXPECT_EQ(done, 1);
}

// The recorded mask chooses which channels a line pre-checks and converts.
TEST_F(PmIx, RecordedMasksChooseTheChannels) {
    // Mask 2: the first value is channel 1's, in channel 1's unit.
    ASSERT_EQ(PmIxMapAxes(kBoard, kOnePm, 5, 0b10), 0);
    const double values[] = {100.0, 999.0};
    ASSERT_EQ(PmIxLineStart(kBoard, kOnePm, 5, values), 0);
    ASSERT_EQ(PmIxWaitDone(kBoard, kOnePm, 5), 0);
    EXPECT_EQ(Count(0, 0), 0);
    EXPECT_EQ(Count(1, 0), 50);
    // A map this process never defined (mask 0): channel 0 twice, both values in its
    // unit; the DSP has no channels in it and does not take the start.
    EXPECT_EQ(PmIxLineStart(kBoard, kOnePm, 6, values), kNotStarted);
    // Mask 1 checks channel 0 twice: channel 1 may be off.
    ASSERT_EQ(SwitchServo(kOnePm, 1, 0), 0);
    EXPECT_EQ(PmIxLineStart(kBoard, kOnePm, 3, values), API_ERR_SERVO_NOT_READY);
    EXPECT_EQ(PmIxArcAStart(kBoard, kOnePm, 3, 10.0, 0.0, 90.0), API_ERR_SERVO_NOT_READY);
    ASSERT_EQ(PmIxMapAxes(kBoard, kOnePm, 7, 0b01), 0);
    ASSERT_EQ(PmIxLineStart(kBoard, kOnePm, 7, values), 0);
    ASSERT_EQ(PmIxWaitDone(kBoard, kOnePm, 7), 0);
    EXPECT_EQ(Count(0, 0), 200);
    // A mask the driver refuses is recorded all the same; unmapping clears it.
    EXPECT_EQ(PmIxMapAxes(kBoard, kOnePm, 7, 4), DF_ERR_INVALID_CHANNEL);
    ASSERT_EQ(PmIxUnMapAxes(kBoard, kOnePm, 7), 0);
    EXPECT_EQ(PmIxLineStart(kBoard, kOnePm, 7, values), kNotStarted);
    EXPECT_EQ(Count(0, 0), 200);
}

TEST_F(PmIx, StopsDoneAndWait) {
    ASSERT_EQ(PmIxSetSpeedPattern(kBoard, kOnePm, 3, 1, 2, 5000.0, 50000.0, 50000.0), 0);
    // 6,000,000 and 8,000,000 pulses: far more than a test runs.
    const double far[] = {3000000.0, 16000000.0};
    for (const bool emergency : {false, true}) {
        SCOPED_TRACE(emergency);
        ASSERT_EQ(PmIxLineStart(kBoard, kOnePm, 3, far), 0);
        int done = -1;
        ASSERT_EQ(PmIxIsDone(kBoard, kOnePm, 3, &done), 0);  // busy from the start on
        EXPECT_EQ(done, 0);
        ASSERT_TRUE(Eventually([&] { return Count(1, 0) > 2000; }));
        ASSERT_EQ(emergency ? PmIxStopEmg(kBoard, kOnePm, 3) : PmIxStop(kBoard, kOnePm, 3), 0);
        ASSERT_EQ(PmIxWaitDone(kBoard, kOnePm, 3), 0);
        // Stopped short, on the path.
        const int x = Count(0, 0);
        const int y = Count(1, 0);
        EXPECT_LT(y, 8000000);
        EXPECT_NEAR(x * 4.0, y * 3.0, 8.0);
        EXPECT_EQ(Count(0, 1), x);
        ASSERT_EQ(PmIxIsDone(kBoard, kOnePm, 3, &done), 0);
        EXPECT_EQ(done, 1);
        const double back[] = {0.0, 0.0};
        ASSERT_EQ(PmIxLineToStart(kBoard, kOnePm, 3, back), 0);
        ExpectEnd(0, 0);
    }
    // A soft limit stops channel 0 in an error state: the wait gives -1, the done
    // query 0; the map's other channel ends with it.
    ASSERT_EQ(api::ConvertDriverStatus(
                  g_WdmMgr.SendRequest(dev_, DF_NETIO_PM_CFG_SET_SOFT_LIMIT, kOnePm, 0, 1, -1000, 1000)),
              0);
    const double beyond[] = {5000.0, 100.0};
    ASSERT_EQ(PmIxLineStart(kBoard, kOnePm, 3, beyond), 0);
    EXPECT_EQ(PmIxWaitDone(kBoard, kOnePm, 3), API_ERR_PM_MOTION_ERROR);
    int done = -1;
    ASSERT_EQ(PmIxIsDone(kBoard, kOnePm, 3, &done), 0);
    EXPECT_EQ(done, 0);
    EXPECT_EQ(Count(0, 0), 1000);
}

TEST_F(PmIx, SpeedPatternsInPulsesAndCorrectionModes) {
    int mode = -1, speedMode = -1;
    double speed = 0, acc = 0, dec = 0;
    ASSERT_EQ(PmIxSetSpeedPattern(kBoard, kOnePm, 3, 1, 2, 5000.9, 40000.0, 30000.0), 0);
    ASSERT_EQ(PmIxGetSpeedPattern(kBoard, kOnePm, 3, &mode, &speedMode, &speed, &acc, &dec), 0);
    EXPECT_EQ(mode, 1);
    EXPECT_EQ(speedMode, 2);
    EXPECT_DOUBLE_EQ(speed, 5000.0);  // no unit: truncated pulses
    EXPECT_DOUBLE_EQ(acc, 40000.0);
    EXPECT_DOUBLE_EQ(dec, 30000.0);
    // Times: 1000 / 0.5 s and 1000 / 0.25 s.
    ASSERT_EQ(PmIxSetSpeedPattern_T(kBoard, kOnePm, 3, 0, 1, 1000.0, 0.5, 0.25), 0);
    ASSERT_EQ(PmIxGetSpeedPattern(kBoard, kOnePm, 3, &mode, &speedMode, &speed, &acc, &dec), 0);
    EXPECT_EQ(std::vector<double>({speed, acc, dec}), (std::vector<double>{1000.0, 2000.0, 4000.0}));
    ASSERT_EQ(PmIxGetSpeedPattern_T(kBoard, kOnePm, 3, &mode, &speedMode, &speed, &acc, &dec), 0);
    EXPECT_EQ(mode, 0);
    EXPECT_EQ(speedMode, 1);
    EXPECT_DOUBLE_EQ(acc, 0.5);
    EXPECT_DOUBLE_EQ(dec, 0.25);

    int a = -1, b = -1;
    ASSERT_EQ(PmIxSetVelCorrMode(kBoard, kOnePm, 3, 2, 1), 0);
    ASSERT_EQ(PmIxGetVelCorrMode(kBoard, kOnePm, 3, &a, &b), 0);
    EXPECT_EQ(a, 2);
    EXPECT_EQ(b, 1);
    ASSERT_EQ(PmIxGetVelCorrMode(kBoard, kOnePm, 4, &a, &b), 0);
    EXPECT_EQ(a + b, 0);
}

TEST_F(PmIx, RefusalsOfLibraryAndDriver) {
    int i = 0;
    double d = 0;
    const double values[] = {1.0, 2.0};
    struct Case {
        const char* what;
        int result;
        int expected;
    };
    const Case cases[] = {
        // Maps: the driver refuses them, the done and wait exports themselves.
        {"line, map 18", PmIxLineStart(kBoard, kOnePm, 18, values), DF_ERR_INVALID_PM_IX_MAP},
        {"arc, map -1", PmIxArcAStart(kBoard, kOnePm, -1, 1.0, 0.0, 90.0), DF_ERR_INVALID_PM_IX_MAP},
        {"map 18", PmIxMapAxes(kBoard, kOnePm, 18, 3), DF_ERR_INVALID_PM_IX_MAP},
        {"stop, map 18", PmIxStop(kBoard, kOnePm, 18), DF_ERR_INVALID_PM_IX_MAP},
        {"done, map 18", PmIxIsDone(kBoard, kOnePm, 18, &i), DF_ERR_INVALID_PM_IX_MAP},
        {"wait, map -1", PmIxWaitDone(kBoard, kOnePm, -1), DF_ERR_INVALID_PM_IX_MAP},
        {"done, map 18, null", PmIxIsDone(kBoard, kOnePm, 18, nullptr), DF_ERR_INVALID_PM_IX_MAP},
        // Nodes and boards.
        {"node 32", PmIxLineStart(kBoard, 32, 3, values), 10},
        {"node -1, done", PmIxIsDone(kBoard, -1, 3, &i), 10},
        {"servo node", PmIxStop(kBoard, 0, 3), DF_ERR_NOT_NETIO_NODE},
        {"absent node", PmIxMapAxes(kBoard, 9, 3, 3), DF_ERR_NODE_NOT_PRESENT},
        {"unknown board", PmIxMapAxes(3, 32, 18, 4), -1168},
        // Masks and pointers.
        {"mask 4", PmIxMapAxes(kBoard, kOnePm, 8, 4), DF_ERR_INVALID_CHANNEL},
        {"no values", PmIxLineToStart(kBoard, kOnePm, 3, nullptr), 10},
        {"done, null", PmIxIsDone(kBoard, kOnePm, 3, nullptr), 10},
        {"pattern, null speed", PmIxGetSpeedPattern(kBoard, kOnePm, 3, &i, &i, nullptr, &d, &d), 10},
        {"correction, null b", PmIxGetVelCorrMode(kBoard, kOnePm, 3, &i, nullptr), 10},
        // Values: the library's checks, and the driver's where the library has none.
        {"pattern mode 2", PmIxSetSpeedPattern(kBoard, kOnePm, 3, 2, 0, 1.0, 1.0, 1.0), 10},
        {"pattern speed mode 3", PmIxSetSpeedPattern(kBoard, kOnePm, 3, 1, 3, 1.0, 1.0, 1.0), -87},
        {"pattern negative dec", PmIxSetSpeedPattern(kBoard, kOnePm, 3, 1, 2, 1.0, 1.0, -1.0), DF_ERR_PARAM_RANGE},
        {"times, mode 2", PmIxSetSpeedPattern_T(kBoard, kOnePm, 3, 2, 0, 1.0, 1.0, 1.0), DF_ERR_PARAM_RANGE},
        {"times, speed mode 3", PmIxSetSpeedPattern_T(kBoard, kOnePm, 3, 1, 3, 1.0, 1.0, 1.0), DF_ERR_PARAM_RANGE},
        {"times, speed -1000", PmIxSetSpeedPattern_T(kBoard, kOnePm, 3, 1, 2, -1000.0, 0.5, 0.5), DF_ERR_PARAM_RANGE},
        {"times, time 0", PmIxSetSpeedPattern_T(kBoard, kOnePm, 3, 1, 2, 1000.0, 0.0, 0.5), DF_ERR_PARAM_RANGE},
        {"correction a 3", PmIxSetVelCorrMode(kBoard, kOnePm, 3, 3, 0), DF_ERR_PARAM_RANGE},
        {"arc direction 2", PmIxArcPStart(kBoard, kOnePm, 3, 1.0, 0.0, 2.0, 0.0, 2), DF_ERR_PARAM_RANGE},
        {"arc to direction -1", PmIxArcPToStart(kBoard, kOnePm, 3, 1.0, 0.0, 2.0, 0.0, -1), DF_ERR_PARAM_RANGE},
        // Drives: node 6's channel 1 is off.
        {"servo off", PmIxLineStart(kBoard, kTwoPm, 3, values), API_ERR_SERVO_NOT_READY},
    };
    for (const Case& c : cases) EXPECT_EQ(c.result, c.expected) << c.what;
    // Nothing moved on the refusals.
    ExpectRestAt(0, 0);
    ExpectRestAt(1, 0);
}

// The library records maps 0 to 17 only; any other map counts as mask 0, whose
// list is channel 0 twice, where mask 2's is channel 1, then channel 0. With
// channel 1 off, a start on map 18 or -1 passes the library's pre-check however
// that map was defined, and the driver refuses the map (-1013); on maps 0 and 17,
// defined alike, the pre-check of channel 1 refuses it (-62).
TEST_F(PmIx, MapsOutsideTheLibrarysTableCountAsMaskZero) {
    const double values[] = {100.0, 40.0};
    for (const int map : {-1, 0, 17, 18}) ASSERT_EQ(PmIxMapAxes(kBoard, kOnePm, map, 0b10), MapIsValid(map));
    ASSERT_EQ(PmGnSetServoOn(kBoard, kOnePm, 1, 0), 0);
    ASSERT_TRUE(Eventually([&] {
        int on = 1;
        return PmGnGetServoOn(kBoard, kOnePm, 1, &on) == 0 && on == 0;
    }));
    for (const int map : {-1, 0, 17, 18}) {
        SCOPED_TRACE(map);
        const int expected = MapIsValid(map) == 0 ? int(API_ERR_SERVO_NOT_READY) : int(DF_ERR_INVALID_PM_IX_MAP);
        EXPECT_EQ(PmIxLineStart(kBoard, kOnePm, map, values), expected);
        EXPECT_EQ(PmIxArcAStart(kBoard, kOnePm, map, 10.0, 0.0, 90.0), expected);
    }
    ExpectRestAt(0, 0);
    ExpectRestAt(1, 0);
}

TEST_F(PmIx, LinesOfTheExports) {
    CaptureLines("PmIx");
    ASSERT_EQ(PmIxMapAxes(kBoard, kOnePm, 9, 0b10), 0);
    const double values[] = {40.9, -7.5};
    ASSERT_EQ(PmIxLineStart(kBoard, kOnePm, 3, values), 0);
    ASSERT_EQ(PmIxWaitDone(kBoard, kOnePm, 3), 0);
    ASSERT_EQ(PmIxLineToStart(kBoard, kOnePm, 9, values), 0);
    ASSERT_EQ(PmIxWaitDone(kBoard, kOnePm, 9), 0);
    ASSERT_EQ(PmIxArcAStart(kBoard, kOnePm, 3, -1.5, 2.5, 30.7), 0);
    ASSERT_EQ(PmIxStopEmg(kBoard, kOnePm, 3), 0);
    ASSERT_EQ(PmIxSetVelCorrMode(kBoard, kOnePm, 3, 1, 2), 0);
    ASSERT_EQ(PmIxSetSpeedPattern_T(kBoard, kOnePm, 3, 1, 2, 1000.0, 0.5, 0.25), 0);
    ASSERT_EQ(PmIxWaitDone(kBoard, kOnePm, 18), DF_ERR_INVALID_PM_IX_MAP);
    ASSERT_EQ(PmIxArcPStart(kBoard, kOnePm, 3, 1.0, 0.0, 2.0, 0.0, 2), DF_ERR_PARAM_RANGE);
    ASSERT_EQ(SwitchServo(kOnePm, 1, 0), 0);
    ASSERT_EQ(PmIxArc3PToStart(kBoard, kOnePm, 3, 1.0, 2.0, 3.0, 4.0, 90.0), API_ERR_SERVO_NOT_READY);
    const std::vector<std::string> expected = {
        "PmIxMapAxes (5,9,0x00000002) - - + -\n",
        "PmIxMapAxes (5,9,0x00000002) 0 0 - -\n",
        "PmIxLineStart (5,3,[40,-7]) - - + -\n",
        "PmIxLineStart (5,3,[40,-7]) 0 0 - -\n",
        "PmIxWaitDone (5,3) - - + -\n",
        "PmIxWaitDone (5,3) 0 0 - -\n",
        "PmIxLineToStart (5,9,[40]) - - + -\n",
        "PmIxLineToStart (5,9,[40]) 0 0 - -\n",
        "PmIxWaitDone (5,9) - - + -\n",
        "PmIxWaitDone (5,9) 0 0 - -\n",
        "PmIxArcAStart (5,3,-1,2,30) - - + -\n",
        "PmIxArcAStart (5,3,-1,2,30) 0 0 - -\n",
        "PmIxStopEmg (5,3) - - + -\n",
        "PmIxStopEmg (5,3) 0 0 - -\n",
        "PmIxSetVelCorrMode (5,3,1,2,0) - - + -\n",
        "PmIxSetVelCorrMode (5,3,1,2,0) 0 0 - -\n",
        "PmIxSetSpeedPattern (5,3,1,2,1000,2000,4000) - - + -\n",
        "PmIxSetSpeedPattern (5,3,1,2,1000,2000,4000) 0 0 - -\n",
        "PmIxWaitDone (5,18) -1013 -1013 - -\n",
        "PmIxArcPStart (5,3,1,0,2,0,2) - - + -\n",
        "PmIxArcPStart (5,3,1,0,2,0,2) -1011 -1011 - -\n",
        "PmIxArc3PToStart (5,3,1,2,3,4,90) - - + -\n",
        "PmIxArc3PToStart (0,5,1) -62 -62 - -\n",
    };
    EXPECT_EQ(Lines(), expected);
}

// An end angle is converted as every other value is: one that is NaN or whose
// integer part leaves 32 bits is refused with -87 and nothing is started.
TEST_F(PmIx, EndAnglesThatDoNotFitAreRefused) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::pair<const char*, std::function<int(double)>> arcs[] = {
        {"PmIxArcAStart", [](double a) { return PmIxArcAStart(kBoard, kOnePm, 3, 10.0, 0.0, a); }},
        {"PmIxArcAToStart", [](double a) { return PmIxArcAToStart(kBoard, kOnePm, 3, 10.0, 0.0, a); }},
        {"PmIxArc3PStart", [](double a) { return PmIxArc3PStart(kBoard, kOnePm, 3, 1.0, 1.0, 2.0, 0.0, a); }},
        {"PmIxArc3PToStart", [](double a) { return PmIxArc3PToStart(kBoard, kOnePm, 3, 1.0, 1.0, 2.0, 0.0, a); }},
    };
    for (const auto& [name, arc] : arcs)
        for (double angle : {nan, 2147483648.0, -2147483649.0}) EXPECT_EQ(arc(angle), -87) << name << " " << angle;
    ExpectEnd(0, 0);
}

}  // namespace

// Interpolated motion through the library, the real driver and the simulated
// board: maps and their registry, speed patterns, lines and arcs ending where the
// geometry says, waits, stops, queued items, helix and spline limits, and the
// driver's own refusals.
#include <cmath>
#include <functional>
#include <limits>

#include "axes_fixture.h"
#include "core/wdm_mgr.h"
#include "motion/ix_mgr.h"

namespace {

constexpr int kDev = 0;  // the one board's device index
const double kLine[2] = {100, 200};
const double kPoint[2] = {10, 10};
const double kNaN = std::numeric_limits<double>::quiet_NaN();
int g_var = 0;
double g_dvar = 0;

class IxTest : public AxesTest {
protected:
    void SetUp() override {
        AxesTest::SetUp();
        g_IxMgr.ResetForTest();
    }
    void TearDown() override {
        for (int axis = 0; axis < 4; ++axis) g_EnvMgr.SetEmergency(axis, 0);
        AxesTest::TearDown();
    }
    // Board with every drive on and map 1 = axes {0, 3} (X = 0, Y = 3).
    void StartWithMap(const std::string& knobs = "") {
        Start(knobs);
        for (int axis = 0; axis < 4; ++axis) ServoOn(axis);
        ASSERT_EQ(IxMapAxes(kBoard, 1, 0x9, 0), 0);
    }
    int Done(int map) {
        int done = -1;
        EXPECT_EQ(IxIsDone(kBoard, map, &done), 0);
        return done;
    }
};

TEST_F(IxTest, MapsRegisterRedefineAndRemove) {
    Start();
    TakeLines();
    ASSERT_EQ(IxMapAxes(kBoard, 5, 0x8, 1), 0);
    EXPECT_EQ(TakeLines(), (std::vector<std::string>{"IxMapAxes (5,0x8,1) - - + -", "IxMapAxes (5,0x8,1) 0 0 - -"}));
    ASSERT_EQ(IxMapAxes(kBoard, 2, 0xC, 0), 0);
    int map = -1;
    ASSERT_EQ(IxGetMapIndex(kBoard, 3, &map), 0);
    EXPECT_EQ(map, 5);
    // A redefinition replaces the mask and moves the map to the end of the registry.
    ASSERT_EQ(IxMapAxes(kBoard, 5, 0x9, 0), 0);
    ASSERT_EQ(IxGetMapIndex(kBoard, 3, &map), 0);
    EXPECT_EQ(map, 2);
    int mask = 0;
    EXPECT_EQ(g_IxMgr.GetMapMask(kDev, 5, &mask), 1);
    EXPECT_EQ(mask, 0x9);

    // While a list is started, a removal of a map outside every list goes to list 0.
    g_bLmxStarted = 1;
    ASSERT_EQ(IxUnMapAxes(kBoard, 2), 0);
    g_bLmxStarted = 0;
    EXPECT_EQ(IxGetMapIndex(kBoard, 2, &map), -1168);
    EXPECT_EQ(IxUnMapAxes(kBoard, 2), -1168);  // sent, then not found
    // A mask with an axis that is no servo axis of the board registers nothing.
    TakeLines();
    EXPECT_EQ(IxMapAxes(kBoard, 7, 0x13, 0), -87);
    EXPECT_TRUE(Logged("IxMapAxes (7,0x13,0) -87 -87 - -"));
    EXPECT_EQ(g_IxMgr.IsAtomMapRegistered(kDev, 7), 0);
}

TEST_F(IxTest, MovesWriteTheirLines) {
    StartWithMap();
    ASSERT_EQ(IxMapAxes(kBoard, 3, 0x6, 0), 0);
    TakeLines();
    const double d[2] = {0.5, 12.5};
    ASSERT_EQ(IxLine(kBoard, 3, d, 1), 0);
    EXPECT_EQ(TakeLines(), (std::vector<std::string>{"IxLine (3,[0.500,12.5],1) - - + -", "IxLine (3,[0.500,12.5],1) 0 0 - -"}));
    ASSERT_EQ(IxLineToStart(kBoard, 3, d), 0);
    ASSERT_EQ(IxWaitDone(kBoard, 3, 1), 0);
    TakeLines();
    ASSERT_EQ(IxArc3PStart(kBoard, 3, kPoint, kPoint, 90.9), 0);
    EXPECT_EQ(TakeLines(), (std::vector<std::string>{"IxArc3PStart (3,10.0,10.0,10.0,10.0,90,0) - - + -",
                                                     "IxArc3PStart (3,10.0,10.0,10.0,10.0,90,0) - - + -"}));
    ASSERT_EQ(IxStopEmg(kBoard, 3), 0);
    TakeLines();
    EXPECT_EQ(IxLineStart(kBoard, 8, d), -1168);
    EXPECT_TRUE(Logged("IxLineStart () -1168 -1168 - -"));
    EXPECT_EQ(IxArcAStart(kBoard, 8, 1, 2, 3), -1168);
    EXPECT_TRUE(Logged("IxArcAStart (8,1.0,2.0,3.0) - -"));
}

TEST_F(IxTest, SpeedPatternsReadBackAndConvertTimes) {
    Start();
    ASSERT_EQ(IxMapAxes(kBoard, 3, 0x3, 0), 0);
    int isVector = -1, mode = -1;
    double v[5] = {};
    ASSERT_EQ(IxGetSpeedPattern(kBoard, 3, &isVector, &mode, &v[0], &v[1], &v[2], &v[3], &v[4]), 0);
    EXPECT_EQ((std::vector<double>{double(isVector), double(mode), v[0], v[1], v[2], v[3], v[4]}),
              (std::vector<double>{0, 2, 0, 0, 400000, 400000, 400000}));

    ASSERT_EQ(IxSetSpeedPattern(kBoard, 3, 1, 1, 10.9, 20.2, 1000.7, 3000.0, 4000.0), 0);
    ASSERT_EQ(IxGetSpeedPattern(kBoard, 3, &isVector, &mode, &v[0], &v[1], &v[2], &v[3], &v[4]), 0);
    EXPECT_EQ((std::vector<double>{double(isVector), double(mode), v[0], v[1], v[2], v[3], v[4]}),
              (std::vector<double>{1, 1, 10, 20, 1000, 3000, 4000}));
    // Times: |1000 - 10| / 3000 and |1000 - 20| / 4000 in integer division.
    ASSERT_EQ(IxGetSpeedPattern_T(kBoard, 3, &isVector, &mode, &v[0], &v[1], &v[2], &v[3], &v[4]), 0);
    EXPECT_EQ(v[3], 0.0);
    EXPECT_EQ(v[4], 0.0);
    ASSERT_EQ(IxSetSpeedPattern_T(kBoard, 3, 0, 2, 0, 0, 1000, 0.5, 0.25), 0);
    ASSERT_EQ(IxGetSpeedPattern(kBoard, 3, &isVector, &mode, &v[0], &v[1], &v[2], &v[3], &v[4]), 0);
    EXPECT_EQ(v[3], 2000);
    EXPECT_EQ(v[4], 4000);

    // A stored rate of 0 gives an infinite time, and NaN when the speeds are equal.
    ASSERT_EQ(IxSetSpeedPattern(kBoard, 3, 0, 0, 0, 500, 500, 0, 0), 0);
    ASSERT_EQ(IxGetSpeedPattern_T(kBoard, 3, &isVector, &mode, &v[0], &v[1], &v[2], &v[3], &v[4]), 0);
    EXPECT_TRUE(std::isinf(v[3]) && v[3] > 0);
    EXPECT_TRUE(std::isnan(v[4]));

    // The order rule, after truncation: 999.9 < 1000 gives -12, no line, nothing set.
    TakeLines();
    EXPECT_EQ(IxSetSpeedPattern(kBoard, 3, 0, 2, 1000, 0, 999.9, 1, 1), -12);
    EXPECT_EQ(IxSetSpeedPattern(kBoard, 3, 0, 2, 0, 1000.5, 999.9, 1, 1), -12);
    EXPECT_EQ(TakeLines().size(), 2u);  // the two entry lines only
    EXPECT_EQ(IxSetSpeedPattern(kBoard, 3, 0, 2, 1000, 1000, 1000.9, 1, 1), 0);
    EXPECT_EQ(IxSetSpeedPattern_T(kBoard, 3, 0, 2, 0, 0, 1000, 0.0, 1), -87);  // zero time
}

// Argument checks: each case returns its code before anything moves.
struct CheckCase {
    const char* name;
    std::function<int()> call;
    int expected;
};

// A case shows as its name wherever its value is printed (the test list too).
void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

class IxCheckTest : public IxTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(IxCheckTest, RefusedBeforeAnythingMoves) {
    StartWithMap();
    EXPECT_EQ(GetParam().call(), GetParam().expected);
    EXPECT_EQ(Count(0), 0);
    EXPECT_EQ(Count(3), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Checks, IxCheckTest,
    ::testing::Values(
        CheckCase{"MapAxesBoard", [] { return IxMapAxes(9, 0, 1, 0); }, -1168},
        CheckCase{"MapAxesMap", [] { return IxMapAxes(kBoard, 16, 1, 0); }, -87},
        CheckCase{"MapAxesZeroMask", [] { return IxMapAxes(kBoard, 0, 0, 0); }, -87},
        CheckCase{"MapAxesMode", [] { return IxMapAxes(kBoard, 0, 1, 4); }, -87},
        CheckCase{"UnMapMap", [] { return IxUnMapAxes(kBoard, -1); }, -87},
        CheckCase{"SpeedVector", [] { return IxSetSpeedPattern(kBoard, 1, 2, 0, 0, 0, 1, 1, 1); }, -87},
        CheckCase{"SpeedMode", [] { return IxSetSpeedPattern(kBoard, 1, 0, 3, 0, 0, 1, 1, 1); }, -87},
        CheckCase{"SpeedNegative", [] { return IxSetSpeedPattern(kBoard, 1, 0, 0, 0, 0, 1, -1, 1); }, -87},
        CheckCase{"SpeedTooLarge", [] { return IxSetSpeedPattern(kBoard, 1, 0, 0, 0, 0, 3e9, 1, 1); }, -87},
        CheckCase{"SpeedUnregistered", [] { return IxSetSpeedPattern(kBoard, 4, 0, 0, 0, 0, 1, 1, 1); }, -1168},
        CheckCase{"GetSpeedNull",
                  [] { return IxGetSpeedPattern(kBoard, 1, &g_var, &g_var, &g_dvar, &g_dvar, nullptr, &g_dvar, &g_dvar); },
                  -87},
        CheckCase{"MapIndexAxis", [] { return IxGetMapIndex(kBoard, 32, &g_var); }, -87},
        CheckCase{"MapIndexNone", [] { return IxGetMapIndex(kBoard, 1, &g_var); }, -1168},
        CheckCase{"LineMap", [] { return IxLine(kBoard, 16, kLine, 0); }, -87},
        CheckCase{"LineNull", [] { return IxLineStart(kBoard, 1, nullptr); }, -87},
        CheckCase{"LineWaitMode", [] { return IxLineTo(kBoard, 1, kLine, 2); }, -87},
        CheckCase{"LineUnregistered", [] { return IxLine(kBoard, 3, kLine, 0); }, -1168},
        CheckCase{"LineNotANumber", [] {
                      const double bad[2] = {kNaN, 0};
                      return IxLineStart(kBoard, 1, bad);
                  }, -87},
        CheckCase{"ArcWaitMode", [] { return IxArcA(kBoard, 1, 1, 1, 90, 5); }, -87},
        CheckCase{"ArcUnregistered", [] { return IxArcAToStart(kBoard, 6, 1, 1, 90); }, -1168},
        CheckCase{"ArcDirection", [] { return IxArcPStart(kBoard, 1, 1, 1, 2, 2, 2); }, -87},
        CheckCase{"Arc3PNullSecond", [] { return IxArc3P(kBoard, 1, nullptr, kPoint, 90, 0); }, -87},
        CheckCase{"Arc3PNullThird", [] { return IxArc3PToStart(kBoard, 1, kPoint, nullptr, 90); }, -87},
        CheckCase{"IsDoneMap", [] { return IxIsDone(kBoard, 16, &g_var); }, -87},
        CheckCase{"IsDoneNull", [] { return IxIsDone(kBoard, 1, nullptr); }, -87},
        // The registry is asked before the wait mode.
        CheckCase{"WaitDoneUnregisteredFirst", [] { return IxWaitDone(kBoard, 2, 2); }, -1168},
        CheckCase{"WaitDoneMode", [] { return IxWaitDone(kBoard, 1, 2); }, -87},
        CheckCase{"StopWait", [] { return IxStop(kBoard, 1, 2, 0); }, -87},
        CheckCase{"StopEmgUnregistered", [] { return IxStopEmg(kBoard, 0); }, -1168},
        CheckCase{"HelixMap", [] {
                      const int values[3] = {0, 0, 0};
                      return IxHelOnceStart(kBoard, 16, values, 0);
                  }, -87},
        CheckCase{"HelixNull", [] { return IxHelOnceStart(kBoard, 1, nullptr, 0); }, -87},
        CheckCase{"SplineUnregistered", [] { return IxSplineStart(kBoard, 2, kLine, 1, 0); }, -1},
        CheckCase{"SplineCount", [] { return IxSplineStart(kBoard, 1, kLine, 21, 0); }, -87},
        CheckCase{"SplineNull", [] { return IxSplineStart(kBoard, 1, nullptr, 0, 0); }, -87}),
    [](const ::testing::TestParamInfo<CheckCase>& info) { return std::string(info.param.name); });

// Every form ends where its geometry says; X is axis 0, Y axis 3 (unit 10 on X).
struct PathCase {
    const char* name;
    std::function<int()> move;
    int x;
    int y;
};

// A case shows as its name wherever its value is printed (the test list too).
void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

class IxPathTest : public IxTest, public ::testing::WithParamInterface<PathCase> {};

TEST_P(IxPathTest, EndsWhereTheGeometrySays) {
    StartWithMap();
    g_EnvMgr.SetUnitDist(kBoard, 0, 10.0);
    // Start at (1000, 0).
    const double start[2] = {100, 0};
    ASSERT_EQ(IxLineTo(kBoard, 1, start, 1), 0);
    ASSERT_EQ(Count(0), 1000);
    g_bHomeStarted = 1;
    ASSERT_EQ(GetParam().move(), 0);
    ASSERT_EQ(IxWaitDone(kBoard, 1, 1), 0);
    EXPECT_NEAR(Count(0), GetParam().x, 1);
    EXPECT_NEAR(Count(3), GetParam().y, 1);
    EXPECT_EQ(Count(1) + Count(2), 0);  // not in the map
    EXPECT_EQ(g_bHomeStarted, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, IxPathTest,
    ::testing::Values(
        PathCase{"Line", [] {
                     const double d[2] = {-50.05, 333};  // -500.4999...: -500 pulses
                     return IxLine(kBoard, 1, d, 0);
                 }, 500, 333},
        PathCase{"LineToStart", [] {
                     const double p[2] = {-20, -7};
                     return IxLineToStart(kBoard, 1, p);
                 }, -200, -7},
        // Centre 1000 to the left: a quarter turn counter-clockwise reaches (0, 1000).
        PathCase{"ArcAngle", [] { return IxArcA(kBoard, 1, -100, 0, 90.9, 0); }, 0, 1000},
        PathCase{"ArcAngleClockwise", [] { return IxArcAStart(kBoard, 1, -100, 0, -180); }, -1000, 0},
        PathCase{"ArcAngleTo", [] { return IxArcAToStart(kBoard, 1, 0, 0, 270); }, 0, -1000},
        // Centre (0, 0), end (0, 1000), both relative to the start, clockwise.
        PathCase{"ArcEndClockwise", [] { return IxArcP(kBoard, 1, -100, 0, -100, 1000, 0, 1); }, 0, 1000},
        PathCase{"ArcEndTo", [] { return IxArcPToStart(kBoard, 1, 0, 0, -100, 0, 1); }, -1000, 0},
        // Through (0, 1000) and (-1000, 0), given relative to the start: half a turn
        // counter-clockwise ends on the third point.
        PathCase{"ThreePoints", [] {
                     const double second[2] = {-100, 1000};  // (0, 1000)
                     const double third[2] = {-200, 0};      // (-1000, 0)
                     return IxArc3P(kBoard, 1, second, third, 180, 1);
                 }, -1000, 0},
        PathCase{"ThreePointsTo", [] {
                     const double second[2] = {0, -1000};
                     const double third[2] = {-100, 0};
                     return IxArc3PToStart(kBoard, 1, second, third, 90);
                 }, 0, -1000}),
    [](const ::testing::TestParamInfo<PathCase>& info) { return std::string(info.param.name); });

TEST_F(IxTest, StartReturnsWhileTheMapMovesAndStopsEndOnThePath) {
    StartWithMap();
    const double far[2] = {2e8, 1e8};
    ASSERT_EQ(IxLineStart(kBoard, 1, far), 0);
    EXPECT_EQ(Done(1), 0);
    EXPECT_EQ(IxLineStart(kBoard, 1, far), -60);  // the map is busy
    ASSERT_TRUE(Eventually([&] { return Count(0) > 1000; }));
    TakeLines();
    ASSERT_EQ(IxStop(kBoard, 1, 1, 1), 0);
    EXPECT_TRUE(Logged("IxStop (1,1,1) 0 0 - -"));
    EXPECT_EQ(Done(1), 1);
    const int x = Count(0), y = Count(3);
    EXPECT_LT(x, 200000000);
    EXPECT_NEAR(x, 2.0 * y, 2);

    ASSERT_EQ(IxLineStart(kBoard, 1, far), 0);
    ASSERT_TRUE(Eventually([&] { return Count(0) > x + 1000; }));
    ASSERT_EQ(IxStopEmg(kBoard, 1), 0);
    ASSERT_EQ(IxWaitDone(kBoard, 1, 0), 0);
    EXPECT_NEAR(Count(0) - x, 2.0 * (Count(3) - y), 2);
}

TEST_F(IxTest, BlockingMovesQueueOnAnActiveList) {
    StartWithMap();
    ASSERT_EQ(LmxStart(kBoard, 4, 0, 0x8), 0);
    ASSERT_EQ(LmxSuspend(kBoard, 4, 0), 0);
    ASSERT_TRUE(Eventually([&] {
        int ready = -1;
        return LmxGetStates(kBoard, 4, 3, &ready) == 0 && ready == 0;
    }));
    ASSERT_EQ(LmxSetNextItemId(kBoard, 4, 77), 0);
    g_bHomeStarted = 1;
    TakeLines();
    const double d[2] = {30, 40};
    ASSERT_EQ(IxLine(kBoard, 1, d, 0), 0);  // queued: returns at once
    EXPECT_TRUE(Logged("IxLine (1,[30.0,40.0],0) 0 0 - -"));
    EXPECT_EQ(g_bHomeStarted, 0);
    ASSERT_EQ(IxSetSpeedPattern(kBoard, 1, 1, 2, 0, 0, 1000, 100000, 100000), 0);
    ASSERT_EQ(IxArcA(kBoard, 1, 0, 40, 90, 1), 0);  // centre (30, 80): to (70, 80)
    EXPECT_EQ(Count(0), 0);

    ASSERT_EQ(LmxResume(kBoard, 4, 0), 0);
    ASSERT_TRUE(Eventually([&] {
        int id = -1;
        return LmxGetSeqId(kBoard, 4, &id) == 0 && id == 77;  // a queued line shows its item id
    }));
    ASSERT_TRUE(Eventually([&] { return std::abs(Count(0) - 70) <= 1 && std::abs(Count(3) - 80) <= 1; }));
    ASSERT_EQ(IxWaitDone(kBoard, 1, 1), 0);
    int isVector = 0, mode = 0;
    double v[5];
    ASSERT_EQ(IxGetSpeedPattern(kBoard, 1, &isVector, &mode, &v[0], &v[1], &v[2], &v[3], &v[4]), 0);
    EXPECT_EQ(v[2], 1000);
    EXPECT_EQ(LmxEnd(kBoard, 4), 0);
}

TEST_F(IxTest, HelixAndSplineStartsAndTheirLimits) {
    StartWithMap();
    ASSERT_EQ(IxMapAxes(kBoard, 2, 0x7, 0), 0);  // axes 0, 1, 2
    const int helix[3] = {-1000, 0, 500};
    g_bHomeStarted = 1;
    // Slowed down, the helix lasts some hundred cycles of the board: longer than a
    // starved test ever pauses between its two calls.
    Knob("motion_speedup", "1");
    ASSERT_EQ(IxHelOnceStart(kBoard, 2, helix, 360), 0);
    EXPECT_EQ(g_bHomeStarted, 0);
    // The busy map's refusal reaches the caller.
    EXPECT_EQ(IxHelOnceStart(kBoard, 2, helix, 360), -60);
    Knob("motion_speedup", "50");
    ASSERT_EQ(IxWaitDone(kBoard, 2, 1), 0);
    EXPECT_NEAR(Count(0), 0, 1);
    EXPECT_NEAR(Count(1), 0, 1);
    EXPECT_EQ(Count(2), 500);
    // A map this process never defined is sent without the drive tests.
    EXPECT_EQ(IxHelOnceStart(kBoard, 9, helix, 90), 0);
    // A DSP that never takes the command: -5 reaches the caller.
    Knob("ignore_doorbell", "1");
    g_bHomeStarted = 1;
    EXPECT_EQ(IxHelOnceStart(kBoard, 9, helix, 90), -5);
    EXPECT_EQ(g_bHomeStarted, 1);
    Knob("ignore_doorbell", "0");

    // An axis of the map in emergency holds the helix.
    g_EnvMgr.SetEmergency(1, 1);
    EXPECT_EQ(IxHelOnceStart(kBoard, 2, helix, 90), 0);  // no last error: 0, and nothing moves
    EXPECT_EQ(Done(2), 1);
    EXPECT_EQ(Count(2), 500);
    g_EnvMgr.SetEmergency(1, 0);

    // Spline of map 1 (X = axis 0, Y = axis 3) through 20 points, in pulses.
    double points[40];
    for (int k = 0; k < 20; ++k) {
        points[2 * k] = 100.5 * (k + 1);
        points[2 * k + 1] = k % 2 ? -94.7 : 94.7;
    }
    ASSERT_EQ(IxSplineStart(kBoard, 1, points, 20, 0), 0);
    ASSERT_EQ(IxWaitDone(kBoard, 1, 1), 0);
    EXPECT_EQ(Count(0), 2010);
    EXPECT_EQ(Count(3), -94);  // truncated toward zero
    ASSERT_EQ(IxSplineStart(kBoard, 1, points, 0, 0), 0);  // no points: nothing moves
    ASSERT_EQ(IxWaitDone(kBoard, 1, 1), 0);
    EXPECT_EQ(Count(0), 2010);
    EXPECT_EQ(Count(3), -94);
}

TEST_F(IxTest, DrivesAreTestedOnTheMoveAxes) {
    Start("not_ready = 0x2");
    for (int axis : {0, 2, 3}) ServoOn(axis);
    ASSERT_EQ(IxMapAxes(kBoard, 4, 0xB, 0), 0);  // axes 0, 1, 3; its arcs use 0 and 3
    ASSERT_EQ(IxMapAxes(kBoard, 5, 0x3, 0), 0);  // axes 0, 1
    TakeLines();
    const double d[3] = {1, 1, 1};
    EXPECT_EQ(IxLine(kBoard, 4, d, 0), -62);
    EXPECT_TRUE(Logged("IxLine (2) -62 -62 - -"));
    EXPECT_EQ(IxArcAStart(kBoard, 4, 10, 0, 90), 0);  // axis 1 is no arc axis of map 4
    ASSERT_EQ(IxWaitDone(kBoard, 4, 1), 0);
    const int y = Count(3);
    EXPECT_NE(y, 0);
    // The emergency test covers every axis of the map: axis 1 holds the arc.
    g_EnvMgr.SetEmergency(1, 1);
    EXPECT_EQ(IxArcAStart(kBoard, 4, 10, 0, 90), 0);  // its last error: none
    ASSERT_EQ(IxWaitDone(kBoard, 4, 1), 0);
    EXPECT_EQ(Count(3), y);
    g_EnvMgr.SetEmergency(1, 0);
    TakeLines();
    EXPECT_EQ(IxArc3PTo(kBoard, 5, kPoint, kPoint, 90, 0), -62);
    EXPECT_EQ(TakeLines().size(), 1u);  // the entry line only
    EXPECT_EQ(IxArc3PStart(kBoard, 5, kPoint, kPoint, 90), -62);
    EXPECT_TRUE(Logged("IxArc3PStart (2) -62 -62 - -"));
}

// What the driver refuses on its own, whatever the library sends.
TEST_F(IxTest, DriverRefusesMapsAndCountsOutOfRange) {
    StartWithMap();
    EXPECT_EQ(g_WdmMgr.SendRequest(kDev, DF_IX_MAP_AXES, 16, 1, 0), DF_ERR_PARAM_RANGE);
    // A well-formed line (all 32 positions), so that the map is what is refused.
    const int positions[32] = {};
    EXPECT_EQ(g_WdmMgr.IxLineStartRequest(kDev, 16, positions), DF_ERR_PARAM_RANGE);
    EXPECT_EQ(g_WdmMgr.IxLineToStartRequest(kDev, 16, positions), DF_ERR_PARAM_RANGE);
    EXPECT_EQ(g_WdmMgr.SendRequest(kDev, DF_IX_STOP, 99), DF_ERR_PARAM_RANGE);
    // The helical move by function id carries the request word where the map goes.
    EXPECT_EQ(g_WdmMgr.SendRequest(kDev, DF_IX_HELONCE, 1, 0, 0, 0), DF_ERR_PARAM_RANGE);
    int32_t points[42] = {};
    EXPECT_EQ(g_WdmMgr.SendRequest(kDev, DF_IX_SPLINE, 1, points, 21, 0), DF_ERR_PARAM_RANGE);
    EXPECT_EQ(g_WdmMgr.SendRequest(kDev, DF_IX_ARC3P_START, 1, nullptr, points, 0), DF_ERR_NULL_POINTER);
    // A query for a map outside 0 to 15 writes nothing.
    int done = 7;
    EXPECT_EQ(g_WdmMgr.SendRequest(kDev, DF_IX_IS_DONE, 16, &done), 0);
    EXPECT_EQ(done, 7);
    EXPECT_EQ(Count(0), 0);
}

// A line clears the homing-started flag on every way out but its own returns: an
// access violation on the caller's positions, caught by the frame, as well.
TEST_F(IxTest, LinesClearTheHomingFlagAfterAnAccessViolation) {
    StartWithMap();
    const double* const bad = reinterpret_cast<const double*>(0x10);
    const std::pair<const char*, std::function<int()>> lines[] = {
        {"IxLine", [&] { return IxLine(kBoard, 1, bad, 1); }},
        {"IxLineStart", [&] { return IxLineStart(kBoard, 1, bad); }},
        {"IxLineTo", [&] { return IxLineTo(kBoard, 1, bad, 1); }},
        {"IxLineToStart", [&] { return IxLineToStart(kBoard, 1, bad); }},
    };
    for (const auto& [name, line] : lines) {
        g_bHomeStarted = 1;
        EXPECT_EQ(line(), static_cast<int>(0xC0000005u)) << name;
        EXPECT_EQ(g_bHomeStarted, 0) << name;
    }
    EXPECT_EQ(Count(0), 0);  // nothing moved
}

}  // namespace

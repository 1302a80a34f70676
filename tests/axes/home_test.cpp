// The homing and override exports against the real driver and board: the home
// offset, configuration and speed steps with their time forms, the homing of one
// axis and of a list (busy, then successful on the offset), axes in emergency,
// the overrides of a running move, the exact log lines, and the argument checks.
#include <cmath>
#include <functional>
#include <limits>

#include "axes_fixture.h"
#include "core/wdm_mgr.h"
#include "platform/numeric.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Speed steps that home within a few hundred pulses' time.
constexpr double kFast = 200000.0;

std::string PointerText(const void* p) {
    char text[32];
    plat::FormatText(text, sizeof text, "%p", p);
    return text;
}

class HomeTest : public AxesTest {
protected:
    void TearDown() override {
        for (int axis = 0; axis < 4; ++axis) g_EnvMgr.SetEmergency(axis, 0);
        AxesTest::TearDown();
    }
    // The driver's shadows of the axis (the first device is board kBoard):
    // configuration items 0 to 3, then the three steps' four words.
    std::vector<int> Shadows(int axis) {
        std::vector<int> v;
        for (int item = 0; item < 4; ++item) {
            int value = -1;
            EXPECT_EQ(g_WdmMgr.SendRequest(0, DF_HM_GET_CONFIG, axis, item, &value), 0);
            v.push_back(value);
        }
        for (int step = 0; step < 3; ++step) {
            int w[4] = {-1, -1, -1, -1};
            EXPECT_EQ(g_WdmMgr.SendRequest(0, DF_HM_GET_SPEEDPATTERN, axis, step, &w[0], &w[1], &w[2], &w[3]), 0);
            v.insert(v.end(), w, w + 4);
        }
        return v;
    }
    void FastSteps(int axis) {
        for (int step = 0; step < 3; ++step)
            ASSERT_EQ(HomeSetSpeedPattern(kBoard, axis, step, 2, kFast, kFast * 10, kFast * 10), 0);
    }
    int Flag(int (*query)(int, int, int*), int axis) {
        int value = -1;
        EXPECT_EQ(query(kBoard, axis, &value), 0);
        return value;
    }
};

TEST_F(HomeTest, OffsetAndConfigurationRoundTrip) {
    Start();
    g_EnvMgr.SetUnitDist(kBoard, 1, 2.0);
    TakeLines();
    ASSERT_EQ(HomeSetOffset(kBoard, 1, 12.75), 0);
    EXPECT_EQ(TakeLines(), (std::vector<std::string>{"HomeSetOffset  (1, 12.8) 0 0 - -"}));
    EXPECT_EQ(Shadows(1)[2], 25);  // 25.5 pulses truncated
    double offset = 0;
    ASSERT_EQ(HomeGetOffset(kBoard, 1, &offset), 0);
    EXPECT_DOUBLE_EQ(offset, 12.5);
    EXPECT_EQ(TakeLines(), (std::vector<std::string>{"HomeGetOffset (1," + PointerText(&offset) + ") - - + -",
                                                     "HomeGetOffset (1,12.5) 0 0 - -"}));

    ASSERT_EQ(HomeSetConfig(kBoard, 1, 2, -1000), 0);  // item 2 takes any value
    ASSERT_EQ(HomeSetConfig(kBoard, 1, 0, 4), 0);
    ASSERT_EQ(HomeSetConfig(kBoard, 1, 3, 77), 0);
    EXPECT_EQ(TakeLines(), (std::vector<std::string>{"HomeSetConfig  (1,2,-1000) 0 0 - -",
                                                     "HomeSetConfig  (1,0,4) 0 0 - -",
                                                     "HomeSetConfig  (1,3,77) 0 0 - -"}));
    int value = 0;
    ASSERT_EQ(HomeGetConfig(kBoard, 1, 2, &value), 0);
    EXPECT_EQ(value, -1000);
    EXPECT_EQ(TakeLines(), (std::vector<std::string>{"HomeGetConfig (1,2," + PointerText(&value) + ",) - - + -",
                                                     "HomeGetConfig (1,2,-1000) 0 0 - -"}));
    EXPECT_EQ(Shadows(1), (std::vector<int>{4, 0, -1000, 77, 2, 400000, 400000, 400000, 2, 20000, 20000, 20000, 2,
                                            2000, 2000, 2000}));

    // The raised lines have one blank.
    EXPECT_EQ(HomeSetOffset(kBoard, 32, 1.0), -87);
    EXPECT_EQ(HomeSetConfig(kBoard, 1, 0, 5), -87);
    EXPECT_EQ(TakeLines(), (std::vector<std::string>{"HomeSetOffset (32, 1.0) -87 -87 - -",
                                                     "HomeSetConfig (1,0,5) -87 -87 - -"}));

    // A rotary axis converts degrees with its pulses per turn.
    g_EnvMgr.SetRotateAxis(kBoard, 3, 1);
    g_EnvMgr.SetRotateAxisPPR(kBoard, 3, 262144);
    ASSERT_EQ(HomeSetOffset(kBoard, 3, 90.0), 0);
    EXPECT_EQ(Shadows(3)[2], 65536000);
    ASSERT_EQ(HomeGetOffset(kBoard, 3, &offset), 0);
    EXPECT_DOUBLE_EQ(offset, 90.0);
}

// The speeds convert in double precision without the single-precision step; the
// time forms turn rates into times and back.
TEST_F(HomeTest, SpeedStepsRoundTripWithTheirTimeForms) {
    Start();
    TakeLines();
    ASSERT_EQ(HomeSetSpeedPattern_T(kBoard, 2, 1, 0, -1000.0, 0.5, 0.25), -87);  // a negative speed
    ASSERT_EQ(HomeSetSpeedPattern_T(kBoard, 2, 1, 0, 1000.0, 0.5, 0.25), 0);
    EXPECT_EQ(TakeLines(), (std::vector<std::string>{
                               "HomeSetSpeedPattern (2,1,0,-1000.000,0.500,0.250) - - + -",
                               "HomeSetSpeedPattern (2,1,0,-1000.000,0.500,0.250) -87 -87 - -",
                               "HomeSetSpeedPattern (2,1,0,1000.000,0.500,0.250) - - + -",
                               "HomeSetSpeedPattern (2,1,0,1000.000,0.500,0.250) 0 0 - -"}));
    const std::vector<int> shadows = Shadows(2);
    EXPECT_EQ(std::vector<int>(shadows.begin() + 8, shadows.begin() + 12), (std::vector<int>{0, 1000, 2000, 4000}));

    int mode = -1;
    double vel = 0, acc = 0, dec = 0;
    ASSERT_EQ(HomeGetSpeedPattern_T(kBoard, 2, 1, &mode, &vel, &acc, &dec), 0);
    EXPECT_EQ(mode, 0);
    EXPECT_DOUBLE_EQ(vel, 1000.0);
    EXPECT_DOUBLE_EQ(acc, 0.5);
    EXPECT_DOUBLE_EQ(dec, 0.25);
    TakeLines();
    ASSERT_EQ(HomeGetSpeedPattern(kBoard, 2, 1, &mode, &vel, &acc, &dec), 0);
    EXPECT_DOUBLE_EQ(acc, 2000.0);
    EXPECT_DOUBLE_EQ(dec, 4000.0);
    const std::vector<std::string> lines = TakeLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "HomeGetSpeedPattern (2,1," + PointerText(&mode) + "," + PointerText(&vel) + "," +
                            PointerText(&acc) + "," + PointerText(&dec) + ") - - + -");
    EXPECT_EQ(lines[1], "HomeGetSpeedPattern (2,1,0,1000.000,2000.000,4000.000,0.000) 0 0 - -");

    // 16777217 pulses/s has no single-precision form; the unit speed applies.
    g_EnvMgr.SetUnitSpeed(kBoard, 2, 0.5);
    ASSERT_EQ(HomeSetSpeedPattern(kBoard, 2, 0, 2, 33554434.0, 100.0, 3.0), 0);
    const std::vector<int> step0 = Shadows(2);
    EXPECT_EQ(std::vector<int>(step0.begin() + 4, step0.begin() + 8), (std::vector<int>{2, 16777217, 50, 1}));
    ASSERT_EQ(HomeGetSpeedPattern(kBoard, 2, 0, &mode, &vel, &acc, &dec), 0);
    EXPECT_DOUBLE_EQ(vel, 33554434.0);
    EXPECT_DOUBLE_EQ(dec, 2.0);
}

// A homing is busy and not successful from its start until it ends; a stop ends it
// without success. (The sensor of axis 1 lies far away, so the homing lasts.)
TEST_F(HomeTest, BusyAndNotSuccessfulUntilTheHomingEnds) {
    std::string file = "board_id = " + std::to_string(kBoard) + "\nmotion_speedup = 50\n";
    for (int n = 0; n < 2; ++n) file += "[node " + std::to_string(n) + "]\nkind = servo\n";
    StartBoards({file + "home_sensor = 2000000000\n"});
    ServoOn(1);
    ASSERT_EQ(HomeSetSuccess(kBoard, 1, 1), 0);
    ASSERT_TRUE(Eventually([&] { return Flag(HomeGetSuccess, 1) == 1; }));
    ASSERT_EQ(HomeMoveStart(kBoard, 1), 0);
    for (int look = 0; look < 5; ++look) {
        EXPECT_EQ(Flag(HomeIsBusy, 1), 1);
        EXPECT_EQ(Flag(HomeGetSuccess, 1), 0);
        plat::Sleep(5);
    }
    ASSERT_EQ(SxStop(kBoard, 1), 0);
    ASSERT_EQ(HomeWaitDone(kBoard, 1, 0), 0);
    EXPECT_EQ(Flag(HomeGetSuccess, 1), 0);
    EXPECT_GT(Count(1), 0);  // on its way up when it stopped
}

// The homing ends on the sensor (the power-up position) with both counters on the
// offset and the success flag set, from either side.
TEST_F(HomeTest, OneAxisHomesOntoTheOffset) {
    Start();
    ServoOn(0);
    FastSteps(0);
    ASSERT_EQ(HomeSetOffset(kBoard, 0, 10.0), 0);
    ASSERT_EQ(SxMoveTo(kBoard, 0, 30000.0, 1), 0);
    EXPECT_EQ(Flag(HomeGetSuccess, 0), 0);

    ASSERT_EQ(HomeMoveStart(kBoard, 0), 0);
    EXPECT_EQ(g_bHomeStarted, 1);
    TakeLines();
    ASSERT_EQ(HomeWaitDone(kBoard, 0, 1), 0);
    EXPECT_EQ(TakeLines(), (std::vector<std::string>{"HomeWaitDone (0,1) - - + -", "HomeWaitDone (0,1) 0 0 - -"}));
    EXPECT_EQ(Flag(HomeIsBusy, 0), 0);
    EXPECT_EQ(Flag(HomeGetSuccess, 0), 1);
    EXPECT_EQ(Count(0, 0), 10);
    EXPECT_EQ(Count(0, 1), 10);

    // From the other side, waiting; the sensor has stayed where it was.
    ASSERT_EQ(SxMoveTo(kBoard, 0, -20000.0, 1), 0);
    EXPECT_EQ(g_bHomeStarted, 0);
    ASSERT_EQ(HomeSetOffset(kBoard, 0, -5.0), 0);
    TakeLines();
    ASSERT_EQ(HomeMove(kBoard, 0, 0), 0);
    EXPECT_EQ(TakeLines(), (std::vector<std::string>{"HomeMove (0,0) - - + -", "HomeMove (0,0) 0 0 - -"}));
    EXPECT_EQ(g_bHomeStarted, 1);
    EXPECT_EQ(Count(0, 0), -5);
    EXPECT_EQ(Count(0, 1), -5);
    EXPECT_EQ(Flag(HomeGetSuccess, 0), 1);

    ASSERT_EQ(HomeSetSuccess(kBoard, 0, 0), 0);
    EXPECT_TRUE(Eventually([&] { return Flag(HomeGetSuccess, 0) == 0; }));
}

// The list homes exactly its axes that are not in emergency; a drive refusal of
// any listed axis refuses the whole start.
TEST_F(HomeTest, ListHomesItsAxesAndLeavesOutThoseInEmergency) {
    Start("raise_alarm = 0x8 7");
    for (int axis : {0, 1, 2}) {
        ServoOn(axis);
        FastSteps(axis);
        ASSERT_EQ(HomeSetConfig(kBoard, axis, 2, 100 * axis), 0);
        ASSERT_EQ(SxMoveTo(kBoard, axis, 5000.0 * (axis + 1), 1), 0);
    }
    g_EnvMgr.SetEmergency(2, 1);
    const int axes[] = {1, 2, 0};
    TakeLines();
    ASSERT_EQ(HomeMoveAll(kBoard, 3, axes, 0), 0);
    EXPECT_EQ(TakeLines(), (std::vector<std::string>{"HomeMoveAll (3,[1,2,0],[],0) - - + -",
                                                     "HomeMoveAll (3,[1,2,0],[],0) 0 0 - -"}));
    EXPECT_EQ(Count(0), 0);
    EXPECT_EQ(Count(1), 100);
    EXPECT_EQ(Count(2), 15000);  // not homed
    EXPECT_EQ(Flag(HomeGetSuccess, 1), 1);
    EXPECT_EQ(Flag(HomeGetSuccess, 2), 0);

    // Every listed axis in emergency: nothing is homed, and the start succeeds.
    g_bHomeStarted = 0;
    const int held[] = {2};
    TakeLines();
    ASSERT_EQ(HomeMoveAllStart(kBoard, 1, held), 0);
    EXPECT_EQ(TakeLines(), (std::vector<std::string>{"HomeMoveAllStart (1,[2],[]) - - + -",
                                                     "HomeMoveAllStart (1,[2],[]) 0 0 - -"}));
    EXPECT_EQ(g_bHomeStarted, 1);
    EXPECT_EQ(Flag(HomeIsBusy, 2), 0);
    // The single start returns the axis's last error (0 here) and does not start.
    g_bHomeStarted = 0;
    TakeLines();
    EXPECT_EQ(HomeMove(kBoard, 2, 1), 0);
    EXPECT_EQ(g_bHomeStarted, 0);
    EXPECT_EQ(Count(2), 15000);
    EXPECT_TRUE(TakeLines().size() == 1);  // the entry line only

    // Axis 3 is in alarm (last error 7) and off: the list is refused, the later
    // test (not ready) deciding; in emergency the single start returns the last
    // error, otherwise the alarm comes first.
    const int withAlarm[] = {0, 3};
    EXPECT_EQ(HomeMoveAllStart(kBoard, 2, withAlarm), -62);
    EXPECT_TRUE(Logged("HomeMoveAllStart (8) -62 -62 - -"));
    EXPECT_EQ(g_bHomeStarted, 0);
    g_EnvMgr.SetEmergency(3, 1);
    g_bHomeStarted = 0;
    EXPECT_EQ(HomeMoveStart(kBoard, 3), 7);
    EXPECT_EQ(g_bHomeStarted, 0);
    g_EnvMgr.SetEmergency(3, 0);
    TakeLines();
    EXPECT_EQ(HomeMove(kBoard, 3, 0), -61);
    EXPECT_TRUE(Logged("HomeMove (3,0) -61 -61 - -"));
}

// A node that is not a servo drive reads not busy and not successful, and its
// wait ends at once; the position-clear mode exports do nothing.
TEST_F(HomeTest, OtherNodesReadZero) {
    Start();
    for (int node : {4, 10}) {
        EXPECT_EQ(Flag(HomeIsBusy, node), 0);
        EXPECT_EQ(Flag(HomeGetSuccess, node), 0);
        EXPECT_EQ(HomeWaitDone(kBoard, node, 0), 0);
    }
    int mode = 77;
    EXPECT_EQ(HomeGetPosClrMode(kBoard, 0, &mode), 0);
    EXPECT_EQ(mode, 77);
    EXPECT_EQ(HomeSetPosClrMode(99, 99, 99), 0);
}

// The overrides of a running move: a new target behind it, a new distance from
// where it started, and the present working speed.
TEST_F(HomeTest, OverridesChangeTheRunningMove) {
    Start();
    ServoOn(0);
    int reserved = 0;
    ASSERT_EQ(CfgSetSpeedPattern(kBoard, 0, 0, 20000.0, 0, 0, 0, 0), 0);
    TakeLines();
    ASSERT_EQ(SxMoveStart(kBoard, 0, 100000000.0), 0);
    ASSERT_TRUE(Eventually([&] { return Count(0) > 2000; }));
    ASSERT_EQ(OverrideMoveTo(kBoard, 0, 1000.0, &reserved), 0);
    ASSERT_EQ(SxWaitDone(kBoard, 0, 1), 0);
    EXPECT_EQ(Count(0), 1000);
    EXPECT_EQ(Count(0, 1), 1000);

    ASSERT_EQ(SxMoveStart(kBoard, 0, 100000000.0), 0);
    ASSERT_TRUE(Eventually([&] { return Count(0) > 3000; }));
    ASSERT_EQ(OverrideMove(kBoard, 0, 1500.0, &reserved), 0);
    ASSERT_EQ(SxWaitDone(kBoard, 0, 1), 0);
    EXPECT_EQ(Count(0), 2500);  // the start, 1000, plus the new distance

    ASSERT_EQ(SxMoveStart(kBoard, 0, 100000000.0), 0);
    double speed = 0;
    ASSERT_TRUE(Eventually([&] { return StGetSpeed(kBoard, 0, 0, &speed) == 0 && speed == 20000.0; }));
    ASSERT_EQ(CfgSetSpeedPattern(kBoard, 0, 0, 60000.0, 0, 0, 0, 0), 0);
    ASSERT_EQ(OverrideSpeedSet(kBoard, 0), 0);
    EXPECT_TRUE(Eventually([&] { return StGetSpeed(kBoard, 0, 0, &speed) == 0 && speed == 60000.0; }));
    // A target of 0 is sent; the axis ends there.
    ASSERT_EQ(OverrideMoveTo(kBoard, 0, 0.0, &reserved), 0);
    ASSERT_EQ(SxWaitDone(kBoard, 0, 1), 0);
    EXPECT_EQ(Count(0), 0);
    std::vector<std::string> lines = TakeLines();
    lines.erase(std::remove_if(lines.begin(), lines.end(),
                               [](const std::string& l) { return l.rfind("Override", 0) != 0; }),
                lines.end());
    EXPECT_TRUE(lines.empty()) << lines.front();  // no line but the error lines

    // In emergency: the last error, and the move goes on to its end.
    ASSERT_EQ(SxMoveStart(kBoard, 0, 5000.0), 0);
    g_EnvMgr.SetEmergency(0, 1);
    EXPECT_EQ(OverrideMoveTo(kBoard, 0, 100.0, &reserved), 0);
    g_EnvMgr.SetEmergency(0, 0);
    ASSERT_EQ(SxWaitDone(kBoard, 0, 1), 0);
    EXPECT_EQ(Count(0), 5000);

    EXPECT_EQ(OverrideMove(kBoard, 0, 0.4, &reserved), -87);
    EXPECT_EQ(OverrideMoveTo(kBoard, 0, 1e10, nullptr), -87);
    EXPECT_EQ(OverrideSpeedSet(kBoard, 32), -87);
    EXPECT_EQ(TakeLines(), (std::vector<std::string>{
                               "OverrideMove (0,0.400," + PointerText(&reserved) + ") -87 -87 - -",
                               "OverrideMoveTo (0,10000000000.0," + PointerText(nullptr) + ") -87 -87 - -",
                               "OverrideSpeedSet (32) -87 -87 - -"}));
}

// The argument checks: each refusal returns its code and sends nothing.
struct CheckCase {
    const char* name;
    std::function<int()> call;
    int expected;
};

// A case shows as its name wherever its value is printed (the test list too).
void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

class HomeChecksTest : public HomeTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(HomeChecksTest, Refused) {
    Start();
    ServoOn(0);
    const std::vector<int> before = Shadows(0);
    EXPECT_EQ(GetParam().call(), GetParam().expected);
    EXPECT_EQ(Shadows(0), before);
    EXPECT_EQ(g_bHomeStarted, 0);
    EXPECT_EQ(Flag(HomeIsBusy, 0), 0);
}

int* const kNoInt = nullptr;
double* const kNoDouble = nullptr;
int gInt;
double gDouble;
const int kBadList[] = {1, 40};
const int kList[] = {0};

INSTANTIATE_TEST_SUITE_P(
    Families, HomeChecksTest,
    ::testing::Values(
        CheckCase{"OffsetBoard", [] { return HomeSetOffset(9, 0, 1.0); }, -1168},
        CheckCase{"OffsetAxis", [] { return HomeSetOffset(kBoard, -1, 1.0); }, -87},
        CheckCase{"OffsetNotANumber", [] { return HomeSetOffset(kBoard, 0, kNaN); }, -87},
        CheckCase{"OffsetBeyond32Bits", [] { return HomeSetOffset(kBoard, 0, 3e9); }, -87},
        CheckCase{"OffsetNull", [] { return HomeGetOffset(kBoard, 0, kNoDouble); }, -87},
        CheckCase{"ConfigItem", [] { return HomeSetConfig(kBoard, 0, 4, 0); }, -87},
        CheckCase{"ConfigItem0Value", [] { return HomeSetConfig(kBoard, 0, 0, 5); }, -87},
        CheckCase{"ConfigItem1Value", [] { return HomeSetConfig(kBoard, 0, 1, 2); }, -87},
        CheckCase{"ConfigItem3Value", [] { return HomeSetConfig(kBoard, 0, 3, -1); }, -87},
        CheckCase{"ConfigGetItem", [] { return HomeGetConfig(kBoard, 0, -1, &gInt); }, -87},
        CheckCase{"ConfigNull", [] { return HomeGetConfig(kBoard, 0, 0, kNoInt); }, -87},
        CheckCase{"StepIndex", [] { return HomeSetSpeedPattern(kBoard, 0, 3, 2, 1, 1, 1); }, -87},
        CheckCase{"StepMode", [] { return HomeSetSpeedPattern(kBoard, 0, 0, 3, 1, 1, 1); }, -87},
        CheckCase{"StepNegativeSpeed", [] { return HomeSetSpeedPattern(kBoard, 0, 0, 2, -10.0, 1, 1); }, -87},
        CheckCase{"StepNotANumber", [] { return HomeSetSpeedPattern(kBoard, 0, 0, 2, 1, kNaN, 1); }, -87},
        CheckCase{"StepBeyond32Bits", [] { return HomeSetSpeedPattern(kBoard, 0, 0, 2, 1, 1, 3e9); }, -87},
        CheckCase{"StepZeroTime", [] { return HomeSetSpeedPattern_T(kBoard, 0, 0, 2, 100, 0, 1); }, -87},
        CheckCase{"StepNegativeTime", [] { return HomeSetSpeedPattern_T(kBoard, 0, 0, 2, 100, 1, -1); }, -87},
        CheckCase{"StepGetIndex", [] { return HomeGetSpeedPattern(kBoard, 0, -1, &gInt, &gDouble, &gDouble, &gDouble); },
                  -87},
        CheckCase{"StepGetNull",
                  [] { return HomeGetSpeedPattern_T(kBoard, 0, 0, &gInt, &gDouble, kNoDouble, &gDouble); }, -87},
        CheckCase{"MoveWaitMode", [] { return HomeMove(kBoard, 0, 2); }, -87},
        CheckCase{"MoveAxis", [] { return HomeMoveStart(kBoard, 32); }, -87},
        CheckCase{"MoveNotReady", [] { return HomeMoveStart(kBoard, 1); }, -62},
        CheckCase{"ListCountZero", [] { return HomeMoveAll(kBoard, 0, kList, 0); }, -87},
        CheckCase{"ListCountAbove", [] { return HomeMoveAllStart(kBoard, 33, kList); }, -87},
        CheckCase{"ListWaitMode", [] { return HomeMoveAll(kBoard, 1, kList, -1); }, -87},
        CheckCase{"ListNull", [] { return HomeMoveAllStart(kBoard, 1, nullptr); }, -87},
        CheckCase{"ListAxis", [] { return HomeMoveAll(kBoard, 2, kBadList, 0); }, -87},
        CheckCase{"BusyNull", [] { return HomeIsBusy(kBoard, 0, kNoInt); }, -87},
        CheckCase{"WaitMode", [] { return HomeWaitDone(kBoard, 0, 2); }, -87},
        CheckCase{"SuccessFlag", [] { return HomeSetSuccess(kBoard, 0, 2); }, -87},
        CheckCase{"SuccessNull", [] { return HomeGetSuccess(kBoard, 0, kNoInt); }, -87},
        CheckCase{"OverrideBoard", [] { return OverrideSpeedSet(9, 0); }, -1168},
        CheckCase{"OverrideNull", [] { return OverrideMove(kBoard, 0, 100.0, nullptr); }, -87},
        CheckCase{"OverrideZeroPulses", [] { return OverrideMove(kBoard, 0, 0.4, &gInt); }, -87},
        CheckCase{"OverrideNotANumber", [] { return OverrideMoveTo(kBoard, 0, kNaN, &gInt); }, -87},
        CheckCase{"OverrideBeyond32Bits", [] { return OverrideMove(kBoard, 0, -3e9, &gInt); }, -87}),
    [](const ::testing::TestParamInfo<CheckCase>& info) { return std::string(info.param.name); });

}  // namespace

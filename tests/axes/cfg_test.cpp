// The axis configuration exports against the real driver and board: unit ratios,
// speed patterns and their time forms, soft limits, velocity correction, the
// servo-on deviation range, MIO properties, and the argument checks of each.
#include <cmath>
#include <functional>
#include <limits>

#include "axes_fixture.h"
#include "core/wdm_mgr.h"

namespace {

// Selectors passed as the state argument of LmxGetStates: the queued-pattern test waits for kReady
// to read 0 after a suspend, and for kPendingTotal to read 0 before it ends the list.
enum LmState { kReady = 3, kPendingTotal = 5 };

// Fed in as a ratio, a pattern value and a limit to show that a value that is not a number is
// refused with -87, like an out-of-range one.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Adds readers for the speed pattern on top of AxesTest: one through the exports in user units and
// one straight from the driver in pulses.
class CfgTest : public AxesTest {
protected:
    // Each field starts at -1, so a getter that writes nothing shows as -1 rather than as a
    // plausible 0.
    struct Pattern {
        int mode = -1;
        double work = -1, acc = -1, dec = -1, ini = -1, end = -1;
    };
    // With times set this reads through CfgGetSpeedPattern_T, so acc and dec come back as ramp
    // times rather than rates; either way the call must return 0.
    Pattern Get(int axis, bool times = false) {
        Pattern p;
        // Both getters share one signature, so a single function pointer picks the form.
        const auto get = times ? CfgGetSpeedPattern_T : CfgGetSpeedPattern;
        EXPECT_EQ(get(kBoard, axis, &p.mode, &p.work, &p.acc, &p.dec, &p.ini, &p.end), 0);
        return p;
    }
    // The driver's shadow of the axis, in pulses (the first device is board kBoard).
    std::vector<int> Shadow(int axis) {
        // The slots are mode, work, acc, dec, ini and end, in that order, prefilled with -1 so any
        // slot the driver does not fill stands out.
        std::vector<int> v(6, -1);
        // Goes to device 0 through g_WdmMgr and skips the export, so the values are raw pulses
        // with no unit ratio applied.
        EXPECT_EQ(g_WdmMgr.SendRequest(0, DF_CFG_GET_SPEEDPATTERN, axis, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]),
                  0);
        return v;
    }
};

// With unit speed 10, every speed is multiplied by 10 on the way in and divided by 10 on the way
// out: 100 becomes 1000 pulses and 5.0 becomes 50.
TEST_F(CfgTest, SpeedPatternRoundTripsThroughTheUnit) {
    Start();
    ASSERT_EQ(CfgSetUnitSpeed(kBoard, 1, 10.0), 0);
    // Clears the lines logged so far, so only the lines of the next call are compared.
    TakeLines();
    ASSERT_EQ(CfgSetSpeedPattern(kBoard, 1, 1, 100.0, 200.0, 300.0, 5.0, 0.25), 0);
    // An entry line marked "+" and then an exit line carrying both results; 0.25 is printed with
    // one decimal, as 0.2.
    EXPECT_EQ(TakeLines(),
              (std::vector<std::string>{"CfgSetSpeedPattern (1,1,100.0,200.0,300.0,5.0,0.2) - - + -",
                                        "CfgSetSpeedPattern (1,1,100.0,200.0,300.0,5.0,0.2) 0 0 - -"}));
    // 100, 200, 300, 5.0 and 0.25 times 10 give 1000, 2000, 3000, 50 and 2.
    EXPECT_EQ(Shadow(1), (std::vector<int>{1, 1000, 2000, 3000, 50, 2}));
    const Pattern p = Get(1);
    EXPECT_EQ(p.mode, 1);
    EXPECT_DOUBLE_EQ(p.work, 100.0);
    EXPECT_DOUBLE_EQ(p.acc, 200.0);
    EXPECT_DOUBLE_EQ(p.dec, 300.0);
    EXPECT_DOUBLE_EQ(p.ini, 5.0);
    EXPECT_DOUBLE_EQ(p.end, 0.2);  // 2.5 pulses/s truncated to 2
    // Other axes keep the start pattern.
    EXPECT_EQ(Shadow(0), (std::vector<int>{2, 400000, 400000, 400000, 0, 0}));
}

// The time form takes ramp times and turns them into rates from the speed difference: the
// acceleration rate is (100-20)/0.5 = 160 and the deceleration rate is (100-0)/0.25 = 400, with
// unit speed 1.
TEST_F(CfgTest, TimeFormsConvertRatesAndTimes) {
    Start();
    TakeLines();
    ASSERT_EQ(CfgSetSpeedPattern_T(kBoard, 2, 2, 100.0, 0.5, 0.25, 20.0, 0.0), 0);
    // The lines of CfgSetSpeedPattern, with the times the caller passed.
    EXPECT_EQ(TakeLines(), (std::vector<std::string>{"CfgSetSpeedPattern (2,2,100.0,0.5,0.2,20.0,0.0) - - + -",
                                                     "CfgSetSpeedPattern (2,2,100.0,0.5,0.2,20.0,0.0) 0 0 - -"}));
    EXPECT_EQ(Shadow(2), (std::vector<int>{2, 100, 160, 400, 20, 0}));
    // The times are recomputed from the stored rates: 80/160 gives 0.5 and 100/400 gives 0.25.
    const Pattern t = Get(2, true);
    EXPECT_DOUBLE_EQ(t.acc, 0.5);
    EXPECT_DOUBLE_EQ(t.dec, 0.25);
    EXPECT_DOUBLE_EQ(t.work, 100.0);
    EXPECT_DOUBLE_EQ(t.ini, 20.0);

    // A rate of 0 reads back as an infinite time, or not a number when the speeds match.
    ASSERT_EQ(CfgSetSpeedPattern(kBoard, 2, 0, 50.0, 0.0, 0.0, 10.0, 50.0), 0);
    // Acceleration (50-10)/0 gives positive infinity, and deceleration (50-50)/0 is 0/0, which is
    // not a number.
    const Pattern z = Get(2, true);
    EXPECT_TRUE(std::isinf(z.acc) && z.acc > 0);
    EXPECT_TRUE(std::isnan(z.dec));
}

// A rotary axis converts degrees with its pulses per turn, both ways.
TEST_F(CfgTest, RotaryAxisSpeedsInDegrees) {
    Start();
    // Marks the axis rotary straight in the shared settings, not through the export.
    g_EnvMgr.SetRotateAxis(kBoard, 3, 1);
    ASSERT_EQ(CfgSetSpeedPattern(kBoard, 3, 2, 360.0, 720.0, 90.0, 0.0, 0.0), 0);
    // The pulses are proportional to degrees: 360 gives 262,144,000, 720 gives twice that and 90
    // gives a quarter.
    EXPECT_EQ(Shadow(3), (std::vector<int>{2, 262144000, 524288000, 65536000, 0, 0}));
    EXPECT_DOUBLE_EQ(Get(3).work, 360.0);
}

// On an axis of a started list the pattern is queued; it takes effect when the DSP
// is ready for the list, with no motion on the list.
TEST_F(CfgTest, QueuedSpeedPatternTakesEffectWhenTheListIsReady) {
    Start();
    // Mask 0x2 takes axis 1 into list 1, which is why axis 0 below takes its pattern at once.
    ASSERT_EQ(LmxStart(kBoard, 1, 0, 0x2), 0);
    // Suspending keeps the queued pattern from running until the resume.
    ASSERT_EQ(LmxSuspend(kBoard, 1, 0), 0);
    int ready = -1;
    ASSERT_TRUE(Eventually([&] { return LmxGetStates(kBoard, 1, kReady, &ready) == 0 && ready == 0; }));
    TakeLines();
    ASSERT_EQ(CfgSetSpeedPattern(kBoard, 1, 0, 500.0, 0.0, 0.0, 0.0, 0.0), 0);
    EXPECT_TRUE(Logged("[Listed Motion]CfgSetSpeedPattern (1,0,500.0,0.0,0.0,0.0,0.0) 0 0 - -"));
    // While queued, axis 1 still holds its start work speed of 400000.
    EXPECT_EQ(Shadow(1)[1], 400000);
    ASSERT_EQ(CfgSetSpeedPattern(kBoard, 0, 1, 7.0, 8.0, 9.0, 0.0, 0.0), 0);  // not in the list
    EXPECT_EQ(Shadow(0), (std::vector<int>{1, 7, 8, 9, 0, 0}));

    ASSERT_EQ(LmxResume(kBoard, 1, 0), 0);
    // The queued pattern with mode 0 and work 500 lands only after the resume, so the check polls.
    EXPECT_TRUE(Eventually([&] { return Shadow(1) == std::vector<int>{0, 500, 0, 0, 0, 0}; }));
    int pending = -1;
    // The list is ended only once every pending entry has run.
    EXPECT_TRUE(Eventually([&] { return LmxGetStates(kBoard, 1, kPendingTotal, &pending) == 0 && pending == 0; }));
    EXPECT_EQ(LmxEnd(kBoard, 1), 0);
}

// Enabling needs the feedback count within the limits (equal is accepted); the
// axis then never passes a limit, comes back from it, and moves freely once the
// limits are off.
TEST_F(CfgTest, SoftLimitsAreCheckedAndNeverPassed) {
    Start();
    ServoOn(0);
    // Unit distance 2 turns 50 units into 100 pulses, and limits 60 and 80 into 120 and 160
    // pulses.
    g_EnvMgr.SetUnitDist(kBoard, 0, 2.0);
    ASSERT_EQ(SxMoveTo(kBoard, 0, 50.0, 1), 0);
    ASSERT_EQ(Count(0, 1), 100);

    TakeLines();
    // The feedback count of 100 pulses lies below the negative limit of 120, so enabling the
    // limits is refused with -87 and nothing is stored.
    EXPECT_EQ(CfgSetSoftLimit(kBoard, 0, 1, 60.0, 80.0), -87);
    EXPECT_TRUE(Logged("CfgSetSoftLimit (0,1,60.000,80.000) -87 -87 - -"));
    // Disabled limits are sent as they are, without an entry line.
    EXPECT_EQ(CfgSetSoftLimit(kBoard, 0, 0, 60.0, 80.0), 0);
    EXPECT_EQ(TakeLines(), (std::vector<std::string>{"CfgSetSoftLimit (0,0,60.000,80.000) 0 0 - -"}));
    int enable = -1;
    double negative = 0, positive = 0;
    ASSERT_EQ(CfgGetSoftLimit(kBoard, 0, &enable, &negative, &positive), 0);
    EXPECT_EQ(enable, 0);
    EXPECT_DOUBLE_EQ(negative, 60.0);
    EXPECT_DOUBLE_EQ(positive, 80.0);
    // The count of 100 equals both limits, and equality is accepted.
    EXPECT_EQ(CfgSetSoftLimit(kBoard, 0, 1, 50.0, 50.0), 0);

    ASSERT_EQ(CfgSetSoftLimit(kBoard, 0, 1, -25.0, 75.0), 0);
    ASSERT_EQ(CfgGetSoftLimit(kBoard, 0, &enable, &negative, &positive), 0);
    EXPECT_EQ(enable, 1);
    EXPECT_DOUBLE_EQ(negative, -25.0);
    EXPECT_DOUBLE_EQ(positive, 75.0);
    ASSERT_EQ(CfgSetSpeedPattern(kBoard, 0, 0, 100000.0, 0, 0, 0, 0), 0);  // no ramps: big steps
    ASSERT_EQ(SxMove(kBoard, 0, 1000.0, 1), 0);
    // The positive limit of 75 units is 150 pulses; the move of 1000 stops at or before 150 and
    // still goes past the start of 100.
    EXPECT_LE(Count(0, 0), 150);
    EXPECT_GT(Count(0, 0), 100);
    int mio = 0;
    ASSERT_EQ(StReadMioStatuses(kBoard, 0, &mio), 0);
    EXPECT_EQ(mio & (1 << 5), 0);  // no alarm
    ASSERT_EQ(SxMoveTo(kBoard, 0, -1000.0, 1), 0);
    // The negative limit of -25 units is -50 pulses.
    EXPECT_GE(Count(0, 0), -50);
    EXPECT_LT(Count(0, 0), 100);
    ASSERT_EQ(SxMoveTo(kBoard, 0, 10.0, 1), 0);  // back inside
    EXPECT_EQ(Count(0, 0), 20);

    ASSERT_EQ(CfgSetSoftLimit(kBoard, 0, 0, -25.0, 75.0), 0);
    ASSERT_EQ(SxMoveTo(kBoard, 0, 1000.0, 1), 0);
    // With the limits disabled, the move of 1000 units reaches 2000 pulses on both counts.
    EXPECT_EQ(Count(0, 0), 2000);
    EXPECT_EQ(Count(0, 1), 2000);
}

TEST_F(CfgTest, ForwardedSettingsReadBack) {
    Start();
    TakeLines();
    ASSERT_EQ(CfgSetVelCorrRatio(kBoard, 1, 55.9), 0);
    EXPECT_EQ(TakeLines(), (std::vector<std::string>{"CfgSetVelCorrRatio (2,1,55.9) - - + -",
                                                     "CfgSetVelCorrRatio (2,1,55.9) 0 0 - -"}));
    double ratio = -1;
    ASSERT_EQ(CfgGetVelCorrRatio(kBoard, 1, &ratio), 0);
    // The set takes 55.9 and reads back 55, so the fractional part is dropped.
    EXPECT_EQ(ratio, 55.0);
    // 100 is the largest ratio accepted; 100.5 is refused in the checks below.
    ASSERT_EQ(CfgSetVelCorrRatio(kBoard, 1, 100.0), 0);
    ASSERT_EQ(CfgGetVelCorrRatio(kBoard, 1, &ratio), 0);
    EXPECT_EQ(ratio, 100.0);

    // Both values are stored as given, including a negative second one.
    ASSERT_EQ(CfgSetSvonDevRange(kBoard, 2, 300, -4), 0);
    int first = 0, second = 0;
    ASSERT_EQ(CfgGetSvonDevRange(kBoard, 2, &first, &second), 0);
    EXPECT_EQ(first, 300);
    EXPECT_EQ(second, -4);

    TakeLines();
    ASSERT_EQ(CfgSetMioProperty(kBoard, 3, 6, 5), 0);
    int value = -1;
    ASSERT_EQ(CfgGetMioProperty(kBoard, 3, 6, &value), 0);
    // Property 6 reads back 1 after 5 was written, while property 9 below keeps a full negative
    // value; the log shows both the value written and the value read.
    EXPECT_EQ(value, 1);
    EXPECT_EQ(TakeLines(), (std::vector<std::string>{"CfgSetMioProperty (3,6,5) 0 0 - -",
                                                     "CfgGetMioProperty (3,6,1) 0 0 - -"}));
    ASSERT_EQ(CfgSetMioProperty(kBoard, 3, 9, -123456), 0);
    ASSERT_EQ(CfgGetMioProperty(kBoard, 3, 9, &value), 0);
    EXPECT_EQ(value, -123456);
}

TEST_F(CfgTest, UnitRatiosAreSharedSettings) {
    Start();
    TakeLines();
    // Board 9 is not open, which gives -1168.
    EXPECT_EQ(CfgSetUnitDist(9, 0, 2.0), -1168);
    EXPECT_EQ(TakeLines(), (std::vector<std::string>{"CfgSetUnitDist (9,0,2.0) - - + -",
                                                     "CfgSetUnitDist (9,0,2.0) -1168 -1168 - -"}));
    EXPECT_EQ(CfgSetUnitSpeed(9, 0, 2.0), -1168);
    // Unlike CfgSetUnitDist, this refusal logs only the exit line.
    EXPECT_EQ(TakeLines(), (std::vector<std::string>{"CfgSetUnitSpeed (9,0,2.0) -1168 -1168 - -"}));

    ASSERT_EQ(CfgSetUnitDist(kBoard, 1, 0.5), 0);
    // A ratio of 0 returns the positive code 10, not a negative error, and leaves 0.5 in place.
    EXPECT_EQ(CfgSetUnitDist(kBoard, 1, 0.0), 10);
    double unit = 0;
    ASSERT_EQ(CfgGetUnitDist(kBoard, 1, &unit), 0);
    EXPECT_EQ(unit, 0.5);
    ASSERT_EQ(CfgSetUnitSpeed(kBoard, 1, -2.0), 0);  // only 0 is refused
    ASSERT_EQ(CfgGetUnitSpeed(kBoard, 1, &unit), 0);
    EXPECT_EQ(unit, -2.0);
    double shared = 0;
    // The export writes the same shared settings that g_EnvMgr reads.
    g_EnvMgr.GetUnitSpeed(kBoard, 1, &shared);
    EXPECT_EQ(shared, -2.0);
}

// A ratio that is no finite number is refused as 0 is, and the shared one stays;
// negative and very small ratios are taken.
TEST_F(CfgTest, UnitRatiosThatAreNoFiniteNumberAreRefused) {
    Start();
    const double inf = std::numeric_limits<double>::infinity();
    using Setter = int (*)(int, int, double);
    using Getter = int (*)(int, int, double*);
    // The distance and speed exports share signatures, so one table runs every case through both.
    const struct {
        const char* name;
        Setter set;
        Getter get;
    } kinds[] = {{"dist", CfgSetUnitDist, CfgGetUnitDist}, {"speed", CfgSetUnitSpeed, CfgGetUnitSpeed}};
    const struct {
        double unit;
        int expected;
    } cases[] = {{0.0, 10},    {-0.0, 10},   {kNaN, 10},  {-kNaN, 10},
                 {inf, 10},    {-inf, 10},   {-3.5, 0},   {1e-300, 0},
                 {std::numeric_limits<double>::denorm_min(), 0}, {1e300, 0}};
    for (const auto& kind : kinds) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(kind.name) + " " + std::to_string(c.unit));
            // Resets to 0.25 before each case, so a refused value shows as 0.25 left in place.
            ASSERT_EQ(kind.set(kBoard, 2, 0.25), 0);
            EXPECT_EQ(kind.set(kBoard, 2, c.unit), c.expected);
            double unit = 0;
            ASSERT_EQ(kind.get(kBoard, 2, &unit), 0);
            // Refused cases compare against 0.25, so a not-a-number input is never compared for
            // equality; accepted ones, such as -3.5 or denorm_min, must read back bit for bit.
            EXPECT_EQ(unit, c.expected == 0 ? c.unit : 0.25);
        }
    }
}

// The argument checks: each refusal returns its code and sends nothing.
struct CheckCase {
    const char* name;
    // A std::function lets each case bind its own arguments behind one call signature.
    std::function<int()> call;
    int expected;
};

// A case shows as its name wherever its value is printed (the test list too).
void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

// Runs every CheckCase with the CfgTest setup, one instance per case.
class CfgChecksTest : public CfgTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(CfgChecksTest, Refused) {
    Start();
    // Only the pattern shadow of axis 0 is compared, so this catches a pattern that is refused but
    // still reaches the driver.
    const std::vector<int> before = Shadow(0);
    EXPECT_EQ(GetParam().call(), GetParam().expected);
    EXPECT_EQ(Shadow(0), before);
}

// Typed null pointers for the output-argument cases.
int* const kNoInt = nullptr;
double* const kNoDouble = nullptr;
// The case lambdas capture nothing, so their output arguments must be objects with static storage.
int gInt;
double gDouble;

// Board 9, which is not open, gives -1168; every other case gives -87. 3e9 pulses do not fit in 32
// bits, and PatternZeroOverZero asks for a ramp time of 0 between two equal speeds of 100. The
// generator uses each name as the test name, so names must be unique identifiers.
INSTANTIATE_TEST_SUITE_P(
    Families, CfgChecksTest,
    ::testing::Values(
        CheckCase{"MioBoard", [] { return CfgSetMioProperty(9, 0, 0, 1); }, -1168},
        CheckCase{"MioAxis", [] { return CfgSetMioProperty(kBoard, 32, 0, 1); }, -87},
        CheckCase{"MioProperty", [] { return CfgSetMioProperty(kBoard, 0, 11, 1); }, -87},
        CheckCase{"MioNegativeProperty", [] { return CfgGetMioProperty(kBoard, 0, -1, &gInt); }, -87},
        CheckCase{"MioNull", [] { return CfgGetMioProperty(kBoard, 0, 0, kNoInt); }, -87},
        CheckCase{"UnitAxis", [] { return CfgSetUnitSpeed(kBoard, -1, 1.0); }, -87},
        CheckCase{"UnitNull", [] { return CfgGetUnitDist(kBoard, 0, kNoDouble); }, -87},
        CheckCase{"PatternMode", [] { return CfgSetSpeedPattern(kBoard, 0, 3, 1, 1, 1, 0, 0); }, -87},
        CheckCase{"PatternZeroWork", [] { return CfgSetSpeedPattern(kBoard, 0, 2, 0, 1, 1, 0, 0); }, -87},
        CheckCase{"PatternNegativeRamp", [] { return CfgSetSpeedPattern(kBoard, 0, 2, 1, -1, 1, 0, 0); }, -87},
        CheckCase{"PatternNegativeEnd", [] { return CfgSetSpeedPattern(kBoard, 0, 2, 1, 1, 1, 0, -1); }, -87},
        CheckCase{"PatternBeyond32Bits", [] { return CfgSetSpeedPattern(kBoard, 0, 2, 3e9, 1, 1, 0, 0); }, -87},
        CheckCase{"PatternNotANumber", [] { return CfgSetSpeedPattern(kBoard, 0, 2, 1, kNaN, 1, 0, 0); }, -87},
        CheckCase{"PatternZeroTime", [] { return CfgSetSpeedPattern_T(kBoard, 0, 2, 100, 0, 1, 0, 0); }, -87},
        CheckCase{"PatternZeroOverZero", [] { return CfgSetSpeedPattern_T(kBoard, 0, 2, 100, 1, 0, 0, 100); }, -87},
        CheckCase{"PatternNull",
                  [] { return CfgGetSpeedPattern(kBoard, 0, &gInt, &gDouble, &gDouble, kNoDouble, &gDouble, &gDouble); },
                  -87},
        CheckCase{"LimitEnable", [] { return CfgSetSoftLimit(kBoard, 0, 2, -1, 1); }, -87},
        CheckCase{"LimitOrder", [] { return CfgSetSoftLimit(kBoard, 0, 1, 1, -1); }, -87},
        CheckCase{"LimitBeyond32Bits", [] { return CfgSetSoftLimit(kBoard, 0, 0, -3e9, 1); }, -87},
        CheckCase{"LimitNotANumber", [] { return CfgSetSoftLimit(kBoard, 0, 0, 0, kNaN); }, -87},
        CheckCase{"LimitNull", [] { return CfgGetSoftLimit(kBoard, 0, &gInt, kNoDouble, &gDouble); }, -87},
        CheckCase{"RatioAbove", [] { return CfgSetVelCorrRatio(kBoard, 0, 100.5); }, -87},
        CheckCase{"RatioBelow", [] { return CfgSetVelCorrRatio(kBoard, 0, -0.1); }, -87},
        CheckCase{"RatioNotANumber", [] { return CfgSetVelCorrRatio(kBoard, 0, kNaN); }, -87},
        CheckCase{"RatioNull", [] { return CfgGetVelCorrRatio(kBoard, 0, kNoDouble); }, -87},
        CheckCase{"RangeAxis", [] { return CfgSetSvonDevRange(kBoard, 32, 1, 1); }, -87},
        CheckCase{"RangeNull", [] { return CfgGetSvonDevRange(kBoard, 0, &gInt, kNoInt); }, -87}),
    [](const ::testing::TestParamInfo<CheckCase>& info) { return std::string(info.param.name); });

}  // namespace

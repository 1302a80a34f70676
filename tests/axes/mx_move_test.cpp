// The multi-axis exports against the real driver and board: unsorted axis lists
// that end at the right targets, immediate and queued, axes in emergency, the
// drive checks, velocity moves and stops, the argument checks, and the axis-mask
// converters.
#include <functional>
#include <limits>
#include <string>

#include "axes_fixture.h"
#include "core/kord_mgr.h"
#include "platform/errors.h"

namespace {

enum LmState { kReady = 3, kPendingTotal = 5 };

class MxTest : public AxesTest {
protected:
    void SetUp() override {
        AxesTest::SetUp();
        Start();
        for (int axis = 0; axis < 4; ++axis) ServoOn(axis);
    }
    void TearDown() override {
        for (int axis = 0; axis < 4; ++axis) g_EnvMgr.SetEmergency(axis, 0);
        AxesTest::TearDown();
    }
    std::vector<int> Counts() {
        std::vector<int> v;
        for (int axis = 0; axis < 4; ++axis) v.push_back(Count(axis));
        return v;
    }
};

// Each axis takes its own value whatever the order of the list; unit ratios are
// per axis.
TEST_F(MxTest, UnsortedListsEndAtTheirTargets) {
    g_EnvMgr.SetUnitDist(kBoard, 2, 2.0);
    const int axes[] = {2, 0, 1};
    double distances[] = {200.0, -50.0, 0.5};
    g_bHomeStarted = 1;
    TakeLines();
    ASSERT_EQ(MxMove(kBoard, 3, axes, distances, 1), 0);
    EXPECT_EQ(TakeLines(), (std::vector<std::string>{"MxMove (3,[2,0,1],[200.0,-50.0,0.500],1) - - + -",
                                                     "MxMove (3,[2,0,1],[200.0,-50.0,0.500],1) 0 0 - -"}));
    EXPECT_EQ(Counts(), (std::vector<int>{-50, 0, 400, 0}));
    EXPECT_EQ(g_bHomeStarted, 0);

    const int to[] = {3, 1, 0};
    double targets[] = {7.0, -9.0, 11.0};
    ASSERT_EQ(MxMoveTo(kBoard, 3, to, targets, 0), 0);
    EXPECT_EQ(Counts(), (std::vector<int>{11, -9, 400, 7}));

    const int started[] = {3, 2};
    double more[] = {1.0, 1.0};
    ASSERT_EQ(MxMoveStart(kBoard, 2, started, more), 0);
    ASSERT_EQ(MxWaitDone(kBoard, 2, started, 0), 0);
    double back[] = {0.0, 0.0};
    ASSERT_EQ(MxMoveToStart(kBoard, 2, started, back), 0);
    ASSERT_EQ(MxWaitDone(kBoard, 2, started, 1), 0);
    int done = 0;
    ASSERT_EQ(MxIsDone(kBoard, 2, started, &done), 0);
    EXPECT_EQ(done, 1);
    EXPECT_EQ(Counts(), (std::vector<int>{11, -9, 0, 0}));
}

// The distances of a listed move's lines are written with a decimal point whatever
// the application's locale, each in its own form (a wide one and a narrow one).
TEST_F(MxTest, LineDistancesCarryADecimalPointWhateverTheApplicationsLocale) {
    const DecimalCommaLocale locale;
    ASSERT_TRUE(locale.ok()) << "no decimal-comma locale in " TROVAN_TEST_LOCALE_DIR;
    const int axes[] = {0, 1};
    double distances[] = {0.5, 2.5};
    TakeLines();
    ASSERT_EQ(MxMove(kBoard, 2, axes, distances, 1), 0);
    EXPECT_EQ(TakeLines(), (std::vector<std::string>{"MxMove (2,[0,1],[0.500,2.5],1) - - + -",
                                                     "MxMove (2,[0,1],[0.500,2.5],1) 0 0 - -"}));
}

// Queued to the list of the axis that belongs to one; it runs when the list is
// ready, unsorted values still going to their own axes.
TEST_F(MxTest, QueuedMoveRunsWhenTheListIsReady) {
    ASSERT_EQ(LmxStart(kBoard, 3, 0, 0x4), 0);
    ASSERT_EQ(LmxSuspend(kBoard, 3, 0), 0);
    int ready = -1;
    ASSERT_TRUE(Eventually([&] { return LmxGetStates(kBoard, 3, kReady, &ready) == 0 && ready == 0; }));
    const int axes[] = {2, 0};
    double distances[] = {30.0, -4.0};
    TakeLines();
    ASSERT_EQ(MxMove(kBoard, 2, axes, distances, 0), 0);
    EXPECT_TRUE(Logged("MxMove (2,[2,0],[30.0,-4.0],0) 0 0 - -"));
    const int to[] = {2, 1};
    double targets[] = {100.0, 5.0};
    ASSERT_EQ(MxMoveTo(kBoard, 2, to, targets, 0), 0);
    EXPECT_EQ(Counts(), (std::vector<int>{0, 0, 0, 0}));

    ASSERT_EQ(LmxResume(kBoard, 3, 0), 0);
    EXPECT_TRUE(Eventually([&] { return Counts() == std::vector<int>{-4, 5, 100, 0}; }));
    int pending = -1;
    EXPECT_TRUE(Eventually([&] { return LmxGetStates(kBoard, 3, kPendingTotal, &pending) == 0 && pending == 0; }));
    EXPECT_EQ(LmxEnd(kBoard, 3), 0);
}

// An axis in emergency takes part with a zero distance; its element of the
// caller's array reads 0.0, and the others move.
TEST_F(MxTest, EmergencyAxisMovesByNothing) {
    g_EnvMgr.SetEmergency(1, 1);
    const int axes[] = {1, 0};
    double distances[] = {50.0, 20.0};
    TakeLines();
    ASSERT_EQ(MxMove(kBoard, 2, axes, distances, 1), 0);
    EXPECT_EQ(distances[0], 0.0);
    EXPECT_EQ(distances[1], 20.0);
    EXPECT_TRUE(Logged("MxMove (2,[1,0],[0.000,20.0],1) 0 0 - -"));
    EXPECT_EQ(Counts(), (std::vector<int>{20, 0, 0, 0}));
}

// To positions, an axis in emergency keeps its command counter exactly (no round
// trip through user units); the caller's element gets counter / unit.
TEST_F(MxTest, EmergencyAxisKeepsItsCommandPosition) {
    ASSERT_EQ(SxMove(kBoard, 1, 1.0, 1), 0);
    g_EnvMgr.SetUnitDist(kBoard, 1, 49.0);  // 1 / 49 x 49 falls short of 1
    g_EnvMgr.SetEmergency(1, 1);
    const int axes[] = {1, 0};
    double targets[] = {99.0, 10.0};
    ASSERT_EQ(MxMoveTo(kBoard, 2, axes, targets, 1), 0);
    EXPECT_EQ(targets[0], 1.0 / 49.0);
    EXPECT_EQ(Counts(), (std::vector<int>{10, 1, 0, 0}));
}

// Axis 0 powers up in alarm (servo off), axis 1 is not ready: the later test of
// each axis wins, and the failure mask names both.
TEST_F(AxesTest, MxDriveChecksRefuseTheWholeMove) {
    Start("raise_alarm = 0x1 4\nnot_ready = 0x2");
    ServoOn(2);
    const int axes[] = {0, 1, 2};
    double distances[] = {1.0, 1.0, 1.0};
    TakeLines();
    EXPECT_EQ(MxMove(kBoard, 3, axes, distances, 1), -62);
    EXPECT_TRUE(Logged("MxMove (3) -62 -62 - -"));
    const int alarmOnly[] = {2, 0};
    EXPECT_EQ(MxMoveStart(kBoard, 2, alarmOnly, distances), -62);
    EXPECT_TRUE(Logged("MxMoveStart (1) -62 -62 - -"));
    for (int axis = 0; axis < 3; ++axis) EXPECT_EQ(Count(axis), 0);
    // The stop reports the first axis with a last error.
    EXPECT_EQ(MxStop(kBoard, 3, axes), 4);
}

TEST_F(MxTest, VelocityMovesAndStops) {
    const int axes[] = {2, 0, 1};
    const int directions[] = {1, 0, 5};  // only 1 selects direction 1
    TakeLines();
    ASSERT_EQ(MxVMoveStart(kBoard, 3, axes, directions), 0);
    EXPECT_TRUE(Logged("MxVMoveStart (3,[2,0,1],[1,0,5]) 0 0 - -"));
    ASSERT_TRUE(Eventually([&] { return Count(2) < -10 && Count(0) > 10 && Count(1) > 10; }));
    int done = -1;
    ASSERT_EQ(MxIsDone(kBoard, 3, axes, &done), 0);
    EXPECT_EQ(done, 0);
    TakeLines();
    ASSERT_EQ(MxStopEmg(kBoard, 3, axes), 0);
    EXPECT_EQ(TakeLines(), (std::vector<std::string>{"MxStopEmg (3,[2,0,1]) - - + -", "MxStopEmg (3,[2,0,1]) 0 0 - -"}));
    ASSERT_EQ(MxWaitDone(kBoard, 3, axes, 1), 0);

    // An axis in emergency answers with its last error and nothing starts.
    g_EnvMgr.SetEmergency(0, 1);
    const std::vector<int> stopped = Counts();
    EXPECT_EQ(MxVMoveStart(kBoard, 3, axes, directions), 0);
    EXPECT_EQ(Counts(), stopped);
    ASSERT_EQ(MxIsDone(kBoard, 3, axes, &done), 0);
    EXPECT_EQ(done, 1);
}

// The argument checks: the code, the error line, and nothing moved or rewritten.
struct CheckCase {
    const char* name;
    std::function<int(double*)> call;  // given a two-element value array
    int expected;
    const char* line;
};

// A case shows as its name wherever its value is printed (the test list too).
void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

class MxChecksTest : public MxTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(MxChecksTest, Refused) {
    double values[] = {5.0, 6.0};
    TakeLines();
    EXPECT_EQ(GetParam().call(values), GetParam().expected);
    EXPECT_TRUE(Logged(GetParam().line)) << GetParam().line;
    EXPECT_EQ(values[0], 5.0);
    EXPECT_EQ(values[1], 6.0);
    EXPECT_EQ(Counts(), (std::vector<int>{0, 0, 0, 0}));
}

const int kPair[] = {0, 1};
const int kTwice[] = {1, 1};
const int kOutside[] = {0, 32};
const int kNegative[] = {-1, 0};
const double kNaN = std::numeric_limits<double>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Lists, MxChecksTest,
    ::testing::Values(
        CheckCase{"Board", [](double* v) { return MxMove(9, 2, kPair, v, 1); }, -1168, "MxMove () -1168 -1168 - -"},
        CheckCase{"CountZero", [](double* v) { return MxMoveStart(kBoard, 0, kPair, v); }, -87,
                  "MxMoveStart () -87 -87 - -"},
        CheckCase{"Count33", [](double*) { return MxStop(kBoard, 33, kPair); }, -87, "MxStop () -87 -87 - -"},
        CheckCase{"NullAxes", [](double* v) { return MxMoveTo(kBoard, 2, nullptr, v, 1); }, -87,
                  "MxMoveTo () -87 -87 - -"},
        CheckCase{"NullValues", [](double*) { return MxMoveToStart(kBoard, 2, kPair, nullptr); }, -87,
                  "MxMoveToStart () -87 -87 - -"},
        CheckCase{"NullDirections", [](double*) { return MxVMoveStart(kBoard, 2, kPair, nullptr); }, -87,
                  "MxVMoveStart () -87 -87 - -"},
        CheckCase{"NullDone", [](double*) { return MxIsDone(kBoard, 2, kPair, nullptr); }, -87,
                  "MxIsDone () -87 -87 - -"},
        CheckCase{"WaitMode", [](double*) { return MxWaitDone(kBoard, 2, kPair, 2); }, -87,
                  "MxWaitDone () -87 -87 - -"},
        CheckCase{"Axis32", [](double* v) { return MxMove(kBoard, 2, kOutside, v, 1); }, -87,
                  "MxMove () -87 -87 - -"},
        CheckCase{"AxisMinus1", [](double*) { return MxStopEmg(kBoard, 2, kNegative); }, -87,
                  "MxStopEmg () -87 -87 - -"},
        CheckCase{"AxisTwice", [](double* v) { return MxMove(kBoard, 2, kTwice, v, 1); }, -87,
                  "MxMove () -87 -87 - -"},
        CheckCase{"AxisTwiceTo", [](double* v) { return MxMoveToStart(kBoard, 2, kTwice, v); }, -87,
                  "MxMoveToStart () -87 -87 - -"},
        CheckCase{"PulsesBeyond32Bits",
                  [](double*) {
                      double v[] = {1.0, 3e9};
                      return MxMoveStart(kBoard, 2, kPair, v);
                  },
                  -87, "MxMoveStart () -87 -87 - -"},
        CheckCase{"NotANumber",
                  [](double*) {
                      double v[] = {kNaN, 1.0};
                      return MxMoveTo(kBoard, 2, kPair, v, 0);
                  },
                  -87, "MxMoveTo () -87 -87 - -"}),
    [](const ::testing::TestParamInfo<CheckCase>& info) { return std::string(info.param.name); });

// A line longer than its buffer is cut, never overrun; the nodes past the board's
// drives then refuse the move.
TEST_F(MxTest, LongLinesAreCut) {
    int axes[32];
    double values[32];
    for (int i = 0; i < 32; ++i) {
        axes[i] = 31 - i;
        values[i] = -2.0e12;
        g_EnvMgr.SetUnitDist(kBoard, i, 0.001);
    }
    TakeLines();
    EXPECT_NE(MxMoveStart(kBoard, 32, axes, values), 0);
    const auto lines = TakeLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front().rfind("MxMoveStart (32,[31,30,29,", 0), 0u);
    EXPECT_LT(lines.front().size(), 512u);
    EXPECT_EQ(Counts(), (std::vector<int>{0, 0, 0, 0}));
}

TEST(AxisMasks, Converters) {
    const int axes[] = {5, 0, 31, 5};
    int mask = 0x100;  // not cleared first
    EXPECT_EQ(CVexaKORDMgr::AxisListToMask(4, axes, &mask), 1);
    EXPECT_EQ(static_cast<uint32_t>(mask), 0x80000121u);
    const int selected[] = {1, 0, 1, 7};
    int directions = 0;
    CVexaKORDMgr::SelectedListToMask(4, axes, selected, &directions);
    EXPECT_EQ(static_cast<uint32_t>(directions), 0x80000020u);
    int count = 0, list[32] = {};
    CVexaKORDMgr::MaskToAxisList(static_cast<int>(0x80000121u), &count, list);
    EXPECT_EQ(std::vector<int>(list, list + count), (std::vector<int>{0, 5, 8, 31}));
    int flags[6] = {9, 9, 9, 9, 9, 9};
    CVexaKORDMgr::MaskToFlags(0x21, 6, flags);
    EXPECT_EQ(std::vector<int>(flags, flags + 6), (std::vector<int>{1, 0, 0, 0, 0, 1}));

    EXPECT_EQ(motion::DistinctAxisMask(3, axes), 0x80000021u);
    EXPECT_THROW(motion::DistinctAxisMask(4, axes), plat::RaisedError);
    const int outside[] = {32};
    mask = 0;
    EXPECT_THROW(CVexaKORDMgr::AxisListToMask(1, outside, &mask), plat::RaisedError);
}

// A value refused by its conversion refuses the whole move before the caller's
// array changes: the element of an axis in emergency keeps the caller's value.
TEST_F(MxTest, RefusedMoveLeavesTheCallersArrayAlone) {
    g_EnvMgr.SetEmergency(1, 1);
    const int axes[] = {1, 0};
    const std::pair<const char*, std::function<int(double*)>> moves[] = {
        {"MxMove", [&](double* v) { return MxMove(kBoard, 2, axes, v, 1); }},
        {"MxMoveStart", [&](double* v) { return MxMoveStart(kBoard, 2, axes, v); }},
        {"MxMoveTo", [&](double* v) { return MxMoveTo(kBoard, 2, axes, v, 1); }},
        {"MxMoveToStart", [&](double* v) { return MxMoveToStart(kBoard, 2, axes, v); }},
    };
    for (const auto& [name, move] : moves) {
        double values[] = {50.0, 3e9};
        EXPECT_EQ(move(values), -87) << name;
        EXPECT_EQ(values[0], 50.0) << name;
        EXPECT_EQ(values[1], 3e9) << name;
    }
    EXPECT_EQ(Counts(), (std::vector<int>{0, 0, 0, 0}));
}

}  // namespace

// Servo on and off with their verification, the alarm reset and its query, and
// the counters that switching on aligns.
#include "axes_fixture.h"
#include "platform/numeric.h"

namespace {

struct ServoCase {
    const char* name;
    const char* knobs;
    bool emergency;  // on axis 0
    int axis;
    int on;
    int expected;
    int servoAfter;  // GnGetServoOn of axis 0 afterwards
};

// A case shows as its name wherever its value is printed (the test list too).
void PrintTo(const ServoCase& c, std::ostream* os) { *os << c.name; }

class ServoOnTest : public AxesTest, public ::testing::WithParamInterface<ServoCase> {
protected:
    void TearDown() override {
        g_EnvMgr.SetEmergency(0, 0);
        AxesTest::TearDown();
    }
};

TEST_P(ServoOnTest, FollowsOrReports) {
    const ServoCase& c = GetParam();
    Start(c.knobs);
    g_EnvMgr.SetEmergency(0, c.emergency ? 1 : 0);
    TakeLines();
    // A switch that succeeds is judged by its outcome (SwitchServo); the refusals
    // come from the first call.
    EXPECT_EQ(c.expected == 0 ? SwitchServo(c.axis, c.on) : GnSetServoOn(kBoard, c.axis, c.on), c.expected);
    const auto lines = TakeLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "GnSetServoOn (" + std::to_string(c.axis) + "," + std::to_string(c.on) + ") - - + -");
    EXPECT_EQ(lines.back(), "GnSetServoOn (" + std::to_string(c.axis) + "," + std::to_string(c.on) + ") " +
                                std::to_string(c.expected) + " " + std::to_string(c.expected) + " - -");
    int on = -1;
    EXPECT_EQ(GnGetServoOn(kBoard, 0, &on), 0);
    EXPECT_EQ(on, c.servoAfter);
}

INSTANTIATE_TEST_SUITE_P(Cases, ServoOnTest,
                         ::testing::Values(ServoCase{"On", "", false, 0, 1, 0, 1},
                                           ServoCase{"OffWhenOff", "", false, 0, 0, 0, 0},
                                           ServoCase{"AxisOutOfRange", "", false, 32, 1, -3, 0},
                                           ServoCase{"BadOnValue", "", false, 0, 2, -87, 0},
                                           ServoCase{"DriveNotReady", "not_ready = 0x1", false, 0, 1, -63, 0},
                                           ServoCase{"Alarm", "raise_alarm = 0x1 4", false, 0, 1, -61, 0},
                                           ServoCase{"Emergency", "", true, 0, 1, -71, 0},
                                           // Switching off is not held back by an emergency.
                                           ServoCase{"OffInEmergency", "", true, 0, 0, 0, 0}),
                         [](const ::testing::TestParamInfo<ServoCase>& info) { return std::string(info.param.name); });

TEST_F(AxesTest, ServoOffAfterOn) {
    Start();
    ServoOn(1);
    EXPECT_EQ(SwitchServo(1, 0), 0);
    int on = -1;
    EXPECT_EQ(GnGetServoOn(kBoard, 1, &on), 0);
    EXPECT_EQ(on, 0);
    EXPECT_EQ(GnGetServoOn(kBoard, 1, nullptr), -87);
    EXPECT_EQ(GnGetServoOn(kBoard, 33, &on), -87);
    EXPECT_EQ(GnGetServoOn(7, 1, &on), -1168);
}

// A drive slower than the export's pauses stands for a host starved of the CPU: the
// export reports -63 and -64, and the fixture's switch waits for the servo instead.
TEST_F(AxesTest, SwitchingWaitsForAServoSlowerThanTheExport) {
    Start("servo_on_cycles = 300");
    int on = -1;
    for (int wanted : {1, 0}) {
        EXPECT_EQ(SwitchServo(1, wanted), 0) << wanted;
        EXPECT_EQ(GnGetServoOn(kBoard, 1, &on), 0);
        EXPECT_EQ(on, wanted);
    }
}

// Switching on copies the feedback counter into the command counter, through
// StGetCount and StSetCount, so that the axis does not jump. A drive that takes
// longer than both attempts shows the copy before it engages.
TEST_F(AxesTest, ServoOnAlignsTheCommandCounter) {
    Start("servo_on_cycles = 10000");
    ASSERT_EQ(StSetCount(kBoard, 2, 1, 1234), 0);
    ASSERT_TRUE(Eventually([&] { return Count(2, 1) == 1234; }));
    EXPECT_EQ(GnSetServoOn(kBoard, 2, 1), -63);
    EXPECT_EQ(Count(2, 0), 1234);
    EXPECT_EQ(Count(2, 2), 0);  // feedback minus command
}

TEST_F(AxesTest, CounterChecks) {
    Start();
    int count = 0;
    EXPECT_EQ(StGetCount(kBoard, 0, 0, nullptr), -87);
    EXPECT_TRUE(Logged("StGetCount (0,0," + plat::FormatPointer(nullptr) + ") -87 -87 - -"));
    EXPECT_EQ(StGetCount(kBoard, -1, 0, &count), -87);
    EXPECT_EQ(StSetCount(kBoard, 32, 0, 5), -87);
    EXPECT_TRUE(Logged("StSetCount (32,0,5) -87 -87 - -"));
    EXPECT_EQ(StSetCount(11, 0, 0, 5), -1168);
    // A counter number that the DSP does not know is its to judge.
    EXPECT_EQ(StSetCount(kBoard, 0, 5, 5), 0);
}

TEST_F(AxesTest, AlarmQueryAndReset) {
    Start("raise_alarm = 0x2 9");
    int ok = -1;
    TakeLines();
    EXPECT_EQ(GnGetAlarmRes(kBoard, 1, &ok), 0);
    EXPECT_EQ(ok, 0);
    EXPECT_EQ(TakeLines(), (std::vector<std::string>{"GnGetAlarmRes (1," + plat::FormatPointer(&ok) + ") - - + -",
                                                     "GnGetAlarmRes (1,0) 0 0 - -"}));
    EXPECT_EQ(GnGetAlarmRes(kBoard, 0, &ok), 0);
    EXPECT_EQ(ok, 1);
    TakeLines();

    EXPECT_EQ(GnSetAlarmRes(kBoard, 1), 0);
    EXPECT_EQ(TakeLines(), (std::vector<std::string>{"GnSetAlarmRes (1) - - + -", "GnSetAlarmRes (1) 0 0 - -"}));
    EXPECT_TRUE(Eventually([&] { return GnGetAlarmRes(kBoard, 1, &ok) == 0 && ok == 1; }));
    ServoOn(1);

    EXPECT_EQ(GnSetAlarmRes(kBoard, 40), -87);
    EXPECT_EQ(GnGetAlarmRes(kBoard, 1, nullptr), -87);
}

}  // namespace

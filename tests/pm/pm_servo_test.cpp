// PmGnSetServoOn, PmGnGetServoOn, PmGnAlarmReset and the frame's checks and waits
// against trovan-host with the real driver over a simulated board.
#include <string>

#include "core/board_table.h"
#include "netio/pm_frame.h"
#include "pm_host_test.h"
#include "trovan/trovan.h"

namespace {

std::string PmBoard(const std::string& extra = "") {
    return extra +
           "board_id = 0\n"
           "[node 0]\nkind = servo\n"
           "[node 5]\nkind = io\nmodule = PM 2\nmodule = DI 32\n"
           "[node 6]\nkind = io\nmodule = PM 2\nmodule = PM 2\n";
}

// The servos stay off: the tests switch them.
class PmExports : public PmHostTest {};

TEST_F(PmExports, ChecksAndRefusals) {
    Load(PmBoard());
    int on = -1;
    struct Case {
        const char* what;
        int result;
        int expected;
    };
    const Case cases[] = {
        {"unknown board, bad node too", PmGnSetServoOn(7, -1, 9, 5), -1168},
        {"node -1", PmGnSetServoOn(kBoard, -1, 0, 1), 10},
        {"node 32", PmGnGetServoOn(kBoard, 32, 0, &on), 10},
        {"on 2", PmGnSetServoOn(kBoard, kOnePm, 0, 2), -87},
        {"alarm value 2", PmGnAlarmReset(kBoard, kOnePm, 0, 2), -87},
        {"null pointer", PmGnGetServoOn(kBoard, kOnePm, 0, nullptr), 10},
        {"channel 2 of a one-module node", PmGnGetServoOn(kBoard, kOnePm, 2, &on), DF_ERR_INVALID_CHANNEL},
        {"servo node", PmGnAlarmReset(kBoard, 0, 0, 1), DF_ERR_NOT_NETIO_NODE},
        {"absent node", PmGnSetServoOn(kBoard, 9, 0, 1), DF_ERR_NODE_NOT_PRESENT},
        {"channel 2 of a two-module node", PmGnGetServoOn(kBoard, kTwoPm, 2, &on), 0},
    };
    for (const Case& c : cases) EXPECT_EQ(c.result, c.expected) << c.what;
}

TEST_F(PmExports, ServoSwitchesAndIsVerified) {
    Load(PmBoard());
    for (int channel : {0, 1, 3}) {
        const int node = channel < 2 ? kOnePm : kTwoPm;
        SCOPED_TRACE(channel);
        int on = -1;
        ASSERT_EQ(SwitchServo(node, channel, 1), 0);
        ASSERT_EQ(PmGnGetServoOn(kBoard, node, channel, &on), 0);
        EXPECT_EQ(on, 1);
        ASSERT_EQ(SwitchServo(node, channel, 0), 0);
        ASSERT_EQ(PmGnGetServoOn(kBoard, node, channel, &on), 0);
        EXPECT_EQ(on, 0);
    }
}

// A channel slower than the export's pauses stands for a host starved of the CPU:
// the fixture's switch waits for the channel instead of failing with -63 or -64.
TEST_F(PmExports, SwitchingWaitsForAChannelSlowerThanTheExport) {
    Load(PmBoard("servo_on_cycles = 300\n"));
    int on = -1;
    for (int wanted : {1, 0}) {
        EXPECT_EQ(SwitchServo(kOnePm, 0, wanted), 0) << wanted;
        EXPECT_EQ(PmGnGetServoOn(kBoard, kOnePm, 0, &on), 0);
        EXPECT_EQ(on, wanted);
    }
}

// An alarm refuses the switch either way; the reset clears it. The channel stopped
// in a full error state, which ends both waits.
TEST_F(PmExports, AlarmRefusesTheServoUntilReset) {
    Load(PmBoard("pm_alarm = 5 0x1\n"));
    EXPECT_EQ(PmGnSetServoOn(kBoard, kOnePm, 0, 1), API_ERR_AXIS_ALARM);
    EXPECT_EQ(PmGnSetServoOn(kBoard, kOnePm, 0, 0), API_ERR_AXIS_ALARM);
    EXPECT_EQ(SwitchServo(kOnePm, 1, 1), 0);

    const int dev = boards::DeviceOfBoard(kBoard);
    bool sawError = false;
    EXPECT_EQ(pm::WaitDone(dev, kOnePm, 0, &sawError), 0);
    EXPECT_TRUE(sawError);
    const int channels[] = {0, 1};
    sawError = false;
    EXPECT_EQ(pm::WaitMotionEnd(dev, kOnePm, channels, 2, 1, &sawError), 0);
    EXPECT_TRUE(sawError);

    EXPECT_EQ(PmGnAlarmReset(kBoard, kOnePm, 0, 1), 0);
    EXPECT_EQ(SwitchServo(kOnePm, 0, 1), 0);
    EXPECT_EQ(pm::WaitDone(dev, kOnePm, 0, &sawError), 0);
    EXPECT_FALSE(sawError);
}

// Channels of a second module have no unit entry: they convert with 1.0.
TEST(PmFrame, UnitsAndStates) {
    EXPECT_TRUE(pm::HasUnitEntry(1));
    EXPECT_FALSE(pm::HasUnitEntry(2));
    EXPECT_FALSE(pm::HasUnitEntry(-1));
    EXPECT_EQ(pm::DistToPulses(0, 5, 7, 12.9), 12);
    EXPECT_EQ(pm::DistToPulses(0, 5, -3, -12.9), -12);
    for (int state : {15, 0x1F, 0x2F, 0x3F}) EXPECT_TRUE(pm::IsErrorState(state)) << state;
    for (int state : {1, 5, 7, 14}) EXPECT_FALSE(pm::IsErrorState(state) || pm::IsIdle(state)) << state;
}

}  // namespace

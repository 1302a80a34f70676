// The device-level exports against trovan-host: communication states and reset,
// the emergency hold of single and interpolating axes (one and all, with maps this
// process defined and maps it does not know) and what another process sees of it,
// the communication period with its DSP reset, simulation mode, device reset,
// status update interval and the device parameters.
#include <cstdio>

#include "axes_fixture.h"
#include "core/api_frame.h"
#include "core/device_level.h"
#include "core/wdm_mgr.h"
#include "motion/ix_mgr.h"

namespace {

// The map number that RunLine gives to the driver and, when asked, to this process's registry.
constexpr int kMap = 3;
constexpr unsigned kMapAxes = 0x3;  // axes 0 and 1

// Collects the durations the device-level code asks to pause, in order, through the hook installed
// in SetUp.
std::vector<uint32_t> g_pauses;
void RecordPause(uint32_t ms) { g_pauses.push_back(ms); }

class DeviceLevel : public AxesTest {
protected:
    // Each test starts with an empty map registry and no recorded pauses, and the pause hook is
    // installed.
    void SetUp() override {
        AxesTest::SetUp();
        g_IxMgr.ResetForTest();
        g_pauses.clear();
        devlevel::SetPauseForTest(RecordPause);
    }
    // Emergency holds live in shared settings, so every axis hold and the hold of all axes are
    // cleared here; otherwise one test's hold would refuse servo-on and moves in the next.
    void TearDown() override {
        devlevel::SetPauseForTest(nullptr);
        for (int axis = 0; axis < 4; ++axis) g_EnvMgr.SetEmergency(axis, 0);
        g_EnvMgr.SetEmergencyAll(0);
        g_IxMgr.ResetForTest();
        AxesTest::TearDown();
    }
    // Exports take a board number, while driver requests take the device index loaded for that
    // board.
    int Dev(int board = kBoard) { return g_DevIndexOfBoard[board]; }
    // Asks the driver directly; RunLine waits for mode 2 on both map axes.
    int MotionMode(int axis, int board = kBoard) {
        int mode = -1;
        EXPECT_EQ(g_WdmMgr.SendRequest(Dev(board), DF_ST_GET_MOTION_MODE, axis, &mode), 0);
        return mode;
    }
    // A failed call counts as not done, as does a done flag other than 1.
    bool Done(int axis, int board = kBoard) {
        int done = -1;
        return SxIsDone(board, axis, &done) == 0 && done == 1;
    }
    bool StopsMoving(int axis, int board = kBoard) {
        return Eventually([&] { return Done(axis, board); });
    }
    // Axes 0 and 1 run a long line of map 3, which the driver knows; `registered`
    // also records the map in this process's registry, as the process that defines
    // it does.
    void RunLine(bool registered, int board = kBoard) {
        ServoOn(0, board);
        ServoOn(1, board);
        // The map is given to the driver first; the registry entry below is optional and only
        // records it in this process.
        ASSERT_EQ(api::ConvertDriverStatus(g_WdmMgr.SendRequest(Dev(board), DF_IX_MAP_AXES, kMap, kMapAxes, 0)), 0);
        if (registered) g_IxMgr.RegisterAtomMap(Dev(board), kMap, kMapAxes);
        // Only the first two targets are set, to 1e9 each, so the line runs long enough for every
        // check.
        int values[32] = {1000000000, 1000000000};
        ASSERT_EQ(api::ConvertDriverStatus(g_WdmMgr.IxLineStartRequest(Dev(board), kMap, values)), 0);
        ASSERT_TRUE(Eventually([&] { return MotionMode(0, board) == 2 && MotionMode(1, board) == 2; }));
    }
    void RunAxis(int axis, int board = kBoard) {
        ServoOn(axis, board);
        ASSERT_EQ(SxVMoveStart(board, axis, 0), 0);
        // The velocity move must be under way, so a later stop is caused by the call under test.
        ASSERT_FALSE(Done(axis, board));
    }
    // Node 0 with selector 1 gives the mask of nodes that communicate: 0x1F when all five run.
    unsigned CommunicatingNodes() {
        int value = -1;
        EXPECT_EQ(GnGetCommStates(kBoard, 0, 1, &value), 0);
        return static_cast<unsigned>(value);
    }
};

TEST_F(DeviceLevel, CommunicationStatesAndReset) {
    Start();
    ASSERT_TRUE(Eventually([&] { return CommunicatingNodes() == 0x1F; }));
    RunAxis(2);
    // Turning node 4 off clears bit 4, so the mask drops from 0x1F to 0xF.
    EXPECT_EQ(GnSetCommStates(kBoard, 4, 0, 0), 0);
    EXPECT_TRUE(StopsMoving(2));  // every axis is stopped first
    EXPECT_TRUE(Eventually([&] { return CommunicatingNodes() == 0xF; }));
    int value = -1;
    EXPECT_EQ(GnGetCommStates(kBoard, 0, 7, &value), 0);
    EXPECT_EQ(value, 0);  // an unknown selector

    EXPECT_EQ(GnResetComm(kBoard), 0);
    EXPECT_TRUE(Eventually([&] { return CommunicatingNodes() == 0x1F; }));
    // The reset logs its own GnSetCommStates line.
    EXPECT_TRUE(Logged("GnSetCommStates (0,3,-1) 0 0 - -"));
    // The reloaded node table serves every axis again.
    for (int axis = 0; axis < 4; ++axis) ServoOn(axis);

    // Every call in the table runs while the array is built, in order, before any result is
    // compared.
    const struct {
        const char* what;
        int result, expected;
    } cases[] = {
        {"node 32", GnSetCommStates(kBoard, 32, 0, 0), -87},
        {"state 4", GnSetCommStates(kBoard, 0, 4, 0), -87},
        {"state -1", GnSetCommStates(kBoard, 0, -1, 0), -87},
        {"board 9", GnSetCommStates(9, 0, 0, 0), -1168},
        {"query node -1", GnGetCommStates(kBoard, -1, 1, &value), -87},
        {"query null", GnGetCommStates(kBoard, 0, 1, nullptr), -87},
    };
    for (const auto& c : cases) EXPECT_EQ(c.result, c.expected) << c.what;
}

TEST_F(DeviceLevel, EmergencyOfASingleAxis) {
    Start();
    // The hold must behave the same with and without deceleration.
    for (int decel : {0, 1}) {
        SCOPED_TRACE(decel);
        RunAxis(2);
        EXPECT_EQ(GnSetEmergency(kBoard, 2, decel, 1), 0);
        EXPECT_TRUE(StopsMoving(2));
        int d = -1, on = -1;
        EXPECT_EQ(GnGetEmergency(kBoard, 2, &d, &on), 0);
        EXPECT_EQ(d, decel);
        EXPECT_EQ(on, 1);
        // While the axis is held, servo-on is refused.
        EXPECT_EQ(GnSetServoOn(kBoard, 2, 1), API_ERR_EMERGENCY_ACTIVE);
        const int before = Count(2);
        SxMoveStart(kBoard, 2, 1000.0);  // refused: the axis stays where it is
        EXPECT_TRUE(Done(2));
        EXPECT_EQ(Count(2), before);
        // Releasing keeps the axis ready for the next pass of the loop.
        EXPECT_EQ(GnSetEmergency(kBoard, 2, decel, 0), 0);
        EXPECT_EQ(GnGetEmergency(kBoard, 2, &d, &on), 0);
        EXPECT_EQ(on, 0);
    }
    int d = 0, on = 0;
    const struct {
        const char* what;
        int result, expected;
    } cases[] = {
        {"axis 32", GnSetEmergency(kBoard, 32, 0, 1), -87},
        {"decel 2", GnSetEmergency(kBoard, 0, 2, 1), -87},
        {"on 2", GnSetEmergency(kBoard, 0, 0, 2), -87},
        {"board 9", GnSetEmergency(9, 0, 0, 1), -1168},
        {"query axis -1", GnGetEmergency(kBoard, -1, &d, &on), -87},
        {"query null", GnGetEmergency(kBoard, 0, nullptr, &on), -87},
        {"all null", GnGetEmergencyAll(&d, nullptr), -87},
        {"all decel 2", GnSetEmergencyAll(2, 1), -87},
    };
    for (const auto& c : cases) EXPECT_EQ(c.result, c.expected) << c.what;
}

// Stopping one axis of a line stops its map: through this process's map, or, for a
// map this process does not know, through the axis itself.
TEST_F(DeviceLevel, EmergencyStopsTheInterpolationOfAnAxis) {
    Start();
    for (bool registered : {true, false}) {
        for (int decel : {0, 1}) {
            SCOPED_TRACE(::testing::Message() << "registered " << registered << " decel " << decel);
            // The registry is emptied each pass, so an unregistered pass cannot find the map that
            // the previous pass registered.
            g_IxMgr.ResetForTest();
            RunLine(registered);
            EXPECT_EQ(GnSetEmergency(kBoard, 0, decel, 1), 0);
            EXPECT_TRUE(StopsMoving(0));
            EXPECT_TRUE(StopsMoving(1));  // the map's other axis
            EXPECT_EQ(GnSetEmergency(kBoard, 0, decel, 0), 0);
        }
    }
}

TEST_F(DeviceLevel, EmergencyOfAllAxesOfEveryBoard) {
    // Without any loaded board this reports the board as not open.
    EXPECT_EQ(GnSetEmergencyAll(0, 1), -1168);  // no board loaded
    // Two boards show that the hold of all axes reaches axes of board 5, which runs no line.
    StartBoards({AxesBoardFile(kBoard), AxesBoardFile(5)});
    RunLine(false);
    RunAxis(3);
    RunAxis(2, 5);
    EXPECT_EQ(GnSetEmergencyAll(0, 1), 0);
    for (int axis : {0, 1, 3}) EXPECT_TRUE(StopsMoving(axis)) << axis;
    EXPECT_TRUE(StopsMoving(2, 5));
    int decel = -1, on = -1;
    EXPECT_EQ(GnGetEmergencyAll(&decel, &on), 0);
    EXPECT_EQ(decel, 0);
    EXPECT_EQ(on, 1);
    for (int axis = 0; axis < 4; ++axis) {
        EXPECT_EQ(GnGetEmergency(5, axis, &decel, &on), 0);
        EXPECT_EQ(on, 1) << axis;
    }

    // Another process sees the hold of axis 3 in the shared settings.
    FILE* peer = popen((std::string(TROVAN_ENV_PEER) + " show").c_str(), "r");
    ASSERT_NE(peer, nullptr);
    char line[256] = {};
    // The peer prints the shared settings on its first line, and that line must show the hold of
    // all axes.
    ASSERT_NE(fgets(line, sizeof line, peer), nullptr);
    pclose(peer);
    EXPECT_NE(std::string(line).find("emergency=1 decel=0 all=1"), std::string::npos) << line;

    // After the release of all axes, each axis reports decel 1, so releasing rewrites each axis's
    // decel as well.
    EXPECT_EQ(GnSetEmergencyAll(1, 0), 0);
    EXPECT_EQ(GnGetEmergency(kBoard, 3, &decel, &on), 0);
    EXPECT_EQ(decel, 1);
    EXPECT_EQ(on, 0);
    // Servo-on of axis 3 is accepted again once the hold is gone.
    ServoOn(3);
}

TEST_F(DeviceLevel, CommunicationPeriodResetsTheDsp) {
    Start();
    // A counter the DSP keeps until it starts again, when every axis starts at 0.
    ServoOn(1);
    // Both counts of axis 1 are set to 5000, so a restart of the DSP shows as a return to 0.
    ASSERT_EQ(StSetCount(kBoard, 1, 0, 5000), 0);
    ASSERT_EQ(StSetCount(kBoard, 1, 1, 5000), 0);
    ASSERT_TRUE(Eventually([&] { return Count(1, 1) == 5000; }));
    EXPECT_EQ(GnSetCommPeriod(kBoard, 4), 0);
    EXPECT_TRUE(Eventually([&] { return Count(1, 1) == 0; })) << "the DSP did not start again";
    // The period change asks for a pause of 10 and then a pause of 5000, in that order.
    EXPECT_EQ(g_pauses, (std::vector<uint32_t>{10, 5000}));
    int period = -1;
    EXPECT_EQ(GnGetCommPeriod(kBoard, &period), 0);
    EXPECT_EQ(period, 4);
    // The DSP started again with the same nodes.
    unsigned mask = 0;
    EXPECT_TRUE(Eventually([&] { return GnGetAxisMap(kBoard, &mask) == 0 && mask == 0xF; }));
    // Servo-on is retried until the restarted DSP accepts it.
    EXPECT_TRUE(Eventually([&] { return GnSetServoOn(kBoard, 1, 1) == 0; }));
    // A period of 0 is refused.
    EXPECT_EQ(GnSetCommPeriod(kBoard, 0), -87);
    EXPECT_EQ(GnGetCommPeriod(kBoard, nullptr), -87);
}

TEST_F(DeviceLevel, SimulationModeBringsUpADrive) {
    Start();
    int mode = -1;
    EXPECT_EQ(GnGetSimulMode(kBoard, 6, &mode), 0);
    // Simulation mode reads 0 before it is set.
    EXPECT_EQ(mode, 0);  // power-up
    EXPECT_EQ(GnSetSimulMode(kBoard, 6, 1), 0);
    EXPECT_EQ(GnGetSimulMode(kBoard, 6, &mode), 0);
    EXPECT_EQ(mode, 1);
    unsigned mask = 0;
    EXPECT_EQ(GnGetAxisMap(kBoard, &mask), 0);
    // The simulated drive adds bit 6 to the mask of 0xF, and switching simulation off removes it
    // again.
    EXPECT_EQ(mask, 0x4Fu);  // the simulated drive of node 6
    EXPECT_EQ(GnSetSimulMode(kBoard, 6, 0), 0);
    EXPECT_EQ(GnGetAxisMap(kBoard, &mask), 0);
    EXPECT_EQ(mask, 0xFu);
    EXPECT_EQ(GnGetSimulMode(kBoard, 32, &mode), -87);
    EXPECT_EQ(GnGetSimulMode(kBoard, 0, nullptr), -87);
}

TEST_F(DeviceLevel, DeviceResetStopsAxesAndKeepsServoStates) {
    Start();
    RunAxis(2);
    RunLine(false);
    // The axes stop while servo-on stays set; the meaning of 0x1A's bits is not checked beyond
    // this.
    EXPECT_EQ(GnResetDevice(kBoard, 0x1A), 0);
    for (int axis : {0, 1, 2}) EXPECT_TRUE(StopsMoving(axis)) << axis;
    int on = -1;
    EXPECT_EQ(GnGetServoOn(kBoard, 2, &on), 0);
    EXPECT_EQ(on, 1);
    const int position = Count(2);
    // A reset with 0 leaves the position of the stopped axis unchanged.
    EXPECT_EQ(GnResetDevice(kBoard, 0), 0);
    EXPECT_EQ(Count(2), position);
    EXPECT_EQ(GnResetDevice(9, 0), -1168);
}

TEST_F(DeviceLevel, UpdateIntervalAndParameters) {
    Start();
    // On success these two exports return 1, not 0.
    EXPECT_EQ(GnSetStatusUpdateInterval(kBoard, 10), 1);
    EXPECT_TRUE(Logged("GnSetStatusUpdateInterval (10) 0 0 - -"));
    int ms = -1;
    EXPECT_EQ(GnGetStatusUpdateInterval(kBoard, &ms), 1);
    EXPECT_EQ(ms, 10);
    EXPECT_EQ(GnSetStatusUpdateInterval(kBoard, 0), -87);
    EXPECT_EQ(GnGetStatusUpdateInterval(kBoard, nullptr), -87);

    EXPECT_EQ(GnSetParam540(kBoard, 1, 11, 22, 33, 44), 0);
    int r1 = -1, r2 = -1;
    // Asked with 3, the get gives 44 in the first output and 11 in the last, out of the values 11,
    // 22, 33 and 44 set above.
    EXPECT_EQ(GnGetParam540(kBoard, 1, 3, &r1, 0, &r2), 0);
    EXPECT_EQ(r1, 44);
    EXPECT_EQ(r2, 11);
    EXPECT_EQ(GnSetParam540(kBoard, 32, 0, 0, 0, 0), -87);
    EXPECT_EQ(GnGetParam540(kBoard, 1, 0, nullptr, 0, &r2), -87);
    // These exports take no arguments, and each returns 0.
    EXPECT_EQ(GnSetParam520(), 0);
    EXPECT_EQ(GnGetParam520(), 0);
    EXPECT_EQ(GnSetParam530(), 0);
    EXPECT_EQ(GnGetParam530(), 0);
}

}  // namespace

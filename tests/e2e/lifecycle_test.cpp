// A device stopped, started again and removed through the host's control socket, with
// the library's handles failing after a stop and the device serving again after the
// start, its board restarted.
#include "driver_host.h"

namespace e2e {
namespace {

class Lifecycle : public DriverHostTest {
protected:
    // A direct id (answered from the status window) and a DSP command round trip.
    static int DirectQuery() {
        uint32_t value = 0;
        return AsExport([&] { return g_WdmMgr.SendRequest(0, DF_GN_GET_COMM_STATES, 0, 1, &value); });
    }
    static int DspCommand() {
        int period = 0;
        return AsExport([&] { return g_WdmMgr.GnGetCommPeriodRequest(0, &period); });
    }
};

constexpr int kNotConnected = -static_cast<int>(plat::kErrorDeviceNotConnected);

TEST_F(Lifecycle, StopStartAndRemoveThroughTheControlSocket) {
    EXPECT_EQ(Control("list"), "0 VQADevice0 started\nok");

    ASSERT_EQ(Control("stop 0"), "ok");
    EXPECT_EQ(Control("list"), "0 VQADevice0 stopped\nok");
    EXPECT_EQ(DirectQuery(), kNotConnected);
    EXPECT_EQ(DspCommand(), kNotConnected);
    EXPECT_EQ(ReopenDevices(), 0);  // a stopped device publishes no interface

    ASSERT_EQ(Control("start 0"), "ok");
    EXPECT_EQ(Control("list"), "0 VQADevice0 started\nok");
    ASSERT_EQ(ReopenDevices(), 1);
    EXPECT_EQ(DirectQuery(), 0);
    EXPECT_EQ(DspCommand(), 0);

    ASSERT_EQ(Control("remove 0"), "ok");
    EXPECT_EQ(Control("list"), "0 VQADevice0 removed\nok");
    EXPECT_EQ(DirectQuery(), kNotConnected);
    EXPECT_EQ(Control("start 0").rfind("error", 0), 0u);
    EXPECT_EQ(ReopenDevices(), 0);
}

// A program that held the DSP in reset and ended leaves a board whose DSP takes no
// command. Stopping and starting the device restarts the board as its power-up
// would: the DSP reset is released and the DSP serves again.
TEST_F(Lifecycle, StartAfterStopReleasesADspLeftInReset) {
    ASSERT_EQ(AsExport([] { return g_WdmMgr.SendRequest(0, DF_AV_FW_SYSTEM_RESET, 1); }), 0);
    g_WdmMgr.CloseDevices();  // the program is gone

    ASSERT_EQ(Control("stop 0"), "ok");
    ASSERT_EQ(Control("start 0"), "ok");
    ASSERT_EQ(ReopenDevices(), 1);
    EXPECT_EQ(DspCommand(), 0);
    EXPECT_EQ(DirectQuery(), 0);
}

}  // namespace
}  // namespace e2e

// The fixture of the pulse-module export tests: trovan-host with the real driver
// over one simulated board with pulse modules on nodes 5 and 6, the library loaded
// and, for the tests that move, the servos of both channels of one node on; the
// counters and units of that node, a wait for an outcome with a generous deadline
// and the capture of log lines.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "boards_sandbox.h"
#include "core/api_frame.h"
#include "core/board_table.h"
#include "core/env_mgr.h"
#include "core/kord_log.h"
#include "core/wdm_mgr.h"
#include "platform/debug_output.h"
#include "real_host.h"
#include "trovan/trovan.h"

namespace {

constexpr int kBoard = 0;
constexpr int kOnePm = 5;  // PM 2 + DI 32
constexpr int kTwoPm = 6;  // PM 2 + PM 2

// Each 1 ms cycle advances the profiles 20 ms: the default pattern's moves of a few
// thousand pulses end within a few cycles.
const std::string kPmBoard =
    "board_id = 0\n"
    "motion_speedup = 20\n"
    "[node 0]\nkind = servo\n"
    "[node 5]\nkind = io\nmodule = PM 2\nmodule = DI 32\n"
    "[node 6]\nkind = io\nmodule = PM 2\nmodule = PM 2\n";

class PmHostTest : public BoardsSandbox {
protected:
    void SetUp() override {
        BoardsSandbox::SetUp();
        boards::ResetBoardTableForTest();
    }
    void TearDown() override {
        plat::SetDebugOutputCapture(nullptr);
        g_Log.SetMode(0);
        GnUnloadDevice();
        host_.reset();
        BoardsSandbox::TearDown();
    }
    // Starts the host over `boardFile` and loads the library.
    void Load(const std::string& boardFile) {
        host_ = std::make_unique<RealHost>(dir_, DeviceDir(), std::vector<std::string>{boardFile});
        ASSERT_TRUE(host_->Ready());
        ASSERT_EQ(GnLoadDevice(nullptr, nullptr, nullptr), 0);
        dev_ = boards::DeviceOfBoard(kBoard);
    }
    // Loads over `boardFile` and switches on channels 0 and 1 of `servoNode`.
    void StartHost(const std::string& boardFile, int servoNode) {
        Load(boardFile);
        if (HasFatalFailure()) return;
        ServoOn(servoNode, 0);
        ServoOn(servoNode, 1);
    }
    // Switches a channel's servo on and waits until it shows (PmGnSetServoOn gives a
    // loaded machine only its 100 ms).
    void ServoOn(int node, int channel) {
        const int status = g_WdmMgr.SendRequest(dev_, DF_NETIO_PM_GN_SET_SERVO_ON, node, channel, 1);
        ASSERT_EQ(api::ConvertDriverStatus(status), 0);
        ASSERT_TRUE(Eventually([&] {
            int on = 0;
            return PmGnGetServoOn(kBoard, node, channel, &on) == 0 && on == 1;
        }));
    }
    // PmGnSetServoOn as its outcome decides: a -63 or -64 from a host too starved for
    // the export's pauses waits until the channel shows `on` and asks once more.
    int SwitchServo(int node, int channel, int on) {
        const int result = PmGnSetServoOn(kBoard, node, channel, on);
        if (result != (on == 1 ? API_ERR_SERVO_ON_FAILED : API_ERR_SERVO_OFF_FAILED)) return result;
        const bool shows = Eventually([&] {
            int state = -1;
            return PmGnGetServoOn(kBoard, node, channel, &state) == 0 && state == on;
        });
        return shows ? PmGnSetServoOn(kBoard, node, channel, on) : result;
    }
    // The command counter (source 0) or feedback counter (1) of a channel of node
    // kOnePm, in pulses, as the driver reads it.
    int Count(int channel, int source) {
        int count = 0;
        EXPECT_EQ(g_WdmMgr.SendRequest(dev_, DF_NETIO_PM_ST_GET_COUNT, kOnePm, channel, source, &count), 0);
        return count;
    }
    void ExpectRestAt(int channel, int pulses) {
        EXPECT_EQ(Count(channel, 0), pulses) << "channel " << channel;
        EXPECT_EQ(Count(channel, 1), pulses) << "channel " << channel;
    }
    // The user units of a channel of node kOnePm, set in the library's table.
    static void Units(int channel, double dist, double speed) {
        g_EnvMgr.SetPmUnitDist(kBoard, kOnePm, channel, dist);
        g_EnvMgr.SetPmUnitSpeed(kBoard, kOnePm, channel, speed);
    }
    // Polls until `done` holds, within a generous deadline.
    template <class F>
    static bool Eventually(F done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    // Collects the log's lines that begin with `prefix` from here on.
    void CaptureLines(const std::string& prefix) {
        g_Log.SetMode(LOG_MODE_DEBUGGER);
        g_Log.SetLevel(4);
        plat::SetDebugOutputCapture([this, prefix](const std::string& line) {
            std::lock_guard<std::mutex> lock(linesMutex_);
            if (line.rfind(prefix, 0) == 0) lines_.push_back(line);
        });
    }
    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> lock(linesMutex_);
        return lines_;
    }

    std::unique_ptr<RealHost> host_;
    int dev_ = -1;

private:
    std::mutex linesMutex_;
    std::vector<std::string> lines_;
};

}  // namespace

// trovan-host with the real driver over one simulated board with pulse-module
// nodes, the library loaded and the servos of both channels of one node on; a
// wait for an outcome with a generous deadline and the capture of log lines.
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
#include "core/kord_log.h"
#include "core/wdm_mgr.h"
#include "platform/debug_output.h"
#include "real_host.h"
#include "trovan/trovan.h"

class PmHostTest : public BoardsSandbox {
protected:
    // Starts the host over `boardFile` and switches on channels 0 and 1 of `servoNode`.
    void StartHost(const std::string& boardFile, int servoNode) {
        BoardsSandbox::SetUp();
        boards::ResetBoardTableForTest();
        host_ = std::make_unique<RealHost>(dir_, DeviceDir(), std::vector<std::string>{boardFile});
        ASSERT_TRUE(host_->Ready());
        ASSERT_EQ(GnLoadDevice(nullptr, nullptr, nullptr), 0);
        dev_ = boards::DeviceOfBoard(0);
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
            return PmGnGetServoOn(0, node, channel, &on) == 0 && on == 1;
        }));
    }
    void TearDown() override {
        plat::SetDebugOutputCapture(nullptr);
        g_Log.SetMode(0);
        GnUnloadDevice();
        host_.reset();
        BoardsSandbox::TearDown();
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

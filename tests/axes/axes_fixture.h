// One or more simulated boards under trovan-host with the real driver, loaded
// into this process, with the API log's lines captured. Boards have servo drives
// on nodes 0 to 3 and fast motion; unit ratios and emergency flags are set
// through the settings block, board knobs through the host's control socket.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "boards_sandbox.h"
#include "core/board_table.h"
#include "core/env_mgr.h"
#include "core/kord_log.h"
#include "host_process.h"
#include "motion/lm_mgr.h"
#include "platform/clock.h"
#include "platform/debug_output.h"
#include "platform/device_wire.h"
#include "real_host.h"
#include "trovan/trovan.h"

// The board number of the first board of every test.
inline constexpr int kBoard = 2;

// A board file: board number, servo drives on nodes 0 to 3, an I/O node, fast
// motion, and `knobs` lines.
inline std::string AxesBoardFile(int boardId, const std::string& knobs = "") {
    std::string text = "board_id = " + std::to_string(boardId) + "\nmotion_speedup = 50\n" + knobs + "\n";
    for (int n = 0; n < 4; ++n) text += "[node " + std::to_string(n) + "]\nkind = servo\n";
    return text + "[node 4]\nkind = io\nmodule = DI 32\n";
}

// Polls `done` until it holds; false when it never did within a generous bound
// (the bound only keeps a broken build from hanging the test).
template <class Cond>
bool Eventually(Cond done) {
    for (int i = 0; i < 6000; ++i) {
        if (done()) return true;
        plat::Sleep(5);
    }
    return done();
}

class AxesTest : public BoardsSandbox {
protected:
    void SetUp() override {
        BoardsSandbox::SetUp();
        boards::ResetBoardTableForTest();
        g_LmMgr.ResetForTest();
        g_bHomeStarted = 0;
        g_bLmxStarted = 0;
        g_Log.SetMode(LOG_MODE_DEBUGGER);
        g_Log.SetLevel(4);
        plat::SetDebugOutputCapture([this](const std::string& s) {
            std::lock_guard<std::mutex> lock(mutex_);
            lines_.push_back(s);
        });
    }
    void TearDown() override {
        GnUnloadDevice();
        host_.reset();
        plat::SetDebugOutputCapture(nullptr);
        BoardsSandbox::TearDown();
    }

    // Starts the host with these board files and loads them.
    void StartBoards(const std::vector<std::string>& boardFiles) {
        host_ = std::make_unique<RealHost>(dir_, DeviceDir(), boardFiles);
        ASSERT_TRUE(host_->Ready());
        ASSERT_EQ(GnLoadDevice(nullptr, nullptr, nullptr), 0);
    }
    void Start(const std::string& knobs = "") { StartBoards({AxesBoardFile(kBoard, knobs)}); }

    // Sets a knob of device `device` (0 is the first board file).
    void Knob(const std::string& key, const std::string& value, int device = 0) {
        const std::string answer = testdrv::ControlCommand(DeviceDir() + "/" + plat::wire::kControlSocketName,
                                                           "knob " + std::to_string(device) + " " + key + " " + value);
        ASSERT_EQ(answer, "ok") << key;
    }

    void ServoOn(int axis, int board = kBoard) { ASSERT_EQ(SwitchServo(axis, 1, board), 0) << "axis " << axis; }

    // GnSetServoOn as its outcome decides, not the host's pace: the export gives the
    // drive a fixed pause of wall time per attempt, which a host starved of the CPU
    // can overrun. A -63 or -64 therefore waits until the servo shows `on` and asks
    // once more; the export then finds it there. A servo that never follows still
    // gives the export's answer.
    int SwitchServo(int axis, int on, int board = kBoard) {
        const int result = GnSetServoOn(board, axis, on);
        if (result != (on == 1 ? API_ERR_SERVO_ON_FAILED : API_ERR_SERVO_OFF_FAILED)) return result;
        const bool shows = Eventually([&] {
            int state = -1;
            return GnGetServoOn(board, axis, &state) == 0 && state == on;
        });
        return shows ? GnSetServoOn(board, axis, on) : result;
    }

    int Count(int axis, int selector = 0, int board = kBoard) {
        int count = -12345;
        EXPECT_EQ(StGetCount(board, axis, selector, &count), 0);
        return count;
    }

    // The captured log lines (each without its line feed), and forgets them.
    std::vector<std::string> TakeLines() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::string> out;
        for (std::string s : lines_) {
            while (!s.empty() && s.back() == '\n') s.pop_back();
            out.push_back(s);
        }
        lines_.clear();
        return out;
    }
    bool Logged(const std::string& line) {
        const auto lines = TakeLines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    std::unique_ptr<RealHost> host_;

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

#ifdef TROVAN_TEST_LOCALE_DIR
// The application's locale for one test: a decimal-comma one (the build's own copy
// when the machine has none installed), the C locale again at the end.
class DecimalCommaLocale {
public:
    DecimalCommaLocale() {
        setenv("LOCPATH", TROVAN_TEST_LOCALE_DIR, 1);
        ok_ = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr && std::string(localeconv()->decimal_point) == ",";
    }
    ~DecimalCommaLocale() {
        std::setlocale(LC_ALL, "C");
        unsetenv("LOCPATH");
    }
    bool ok() const { return ok_; }

private:
    bool ok_ = false;
};
#endif

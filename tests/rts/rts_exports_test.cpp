// The real-time status exports and the status readers against trovan-host with the
// real driver: argument checks, the readers from the block agreeing with the
// driver, the block of another board or axis never used, a second process's own
// view, Config.ini at device loading, and the view forgotten at unload.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "boards_sandbox.h"
#include "core/board_table.h"
#include "core/env_mgr.h"
#include "real_host.h"
#include "trovan/trovan.h"

namespace {

using namespace std::chrono_literals;

std::string BoardFile(int boardId, int servos) {
    std::string text = "board_id = " + std::to_string(boardId) + "\n";
    for (int n = 0; n < servos; ++n) text += "[node " + std::to_string(n) + "]\nkind = servo\n";
    return text;
}

// Runs the peer with `argv0` as its program path in `cwd` (and `arg` as its argument
// when not empty); its output line, or "timed out" when it has not ended in 30 s
// (it is killed then).
std::string RunPeer(const std::string& argv0, const std::string& cwd, const std::string& arg = "",
                    const std::string& errors = "") {
    int fds[2];
    if (::pipe(fds) != 0) return "";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], STDOUT_FILENO);
        if (!errors.empty()) ::dup2(::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), STDERR_FILENO);
        ::close(fds[0]);
        if (::chdir(cwd.c_str()) != 0) ::_exit(126);
        std::string name = argv0, argument = arg;
        char* argv[] = {name.data(), arg.empty() ? nullptr : argument.data(), nullptr};
        ::execv(TROVAN_RTS_PEER, argv);
        ::_exit(127);
    }
    ::close(fds[1]);
    std::string out;
    char buffer[256];
    const auto end = std::chrono::steady_clock::now() + 30s;
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        pollfd p{fds[0], POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) == 0) {
            ::kill(pid, SIGKILL);
            out = "timed out";
            break;
        }
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buffer, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return out;
}

class RtsTest : public BoardsSandbox {
protected:
    void SetUp() override {
        BoardsSandbox::SetUp();
        boards::ResetBoardTableForTest();
        g_pRtsMem = nullptr;
        g_bRtsMode = 0;
    }
    void TearDown() override {
        GnUnloadDevice();
        host_.reset();
        BoardsSandbox::TearDown();
    }
    void Load(const std::vector<std::string>& boards) {
        host_ = std::make_unique<RealHost>(dir_, DeviceDir(), boards);
        ASSERT_TRUE(host_->Ready());
        ASSERT_EQ(GnLoadDevice(nullptr, nullptr, nullptr), 0);
    }
    // Reads through the driver whatever the mode.
    template <class F>
    auto ThroughDriver(F read) {
        const int mode = g_bRtsMode;
        g_bRtsMode = 0;
        auto value = read();
        g_bRtsMode = mode;
        return value;
    }
    // Waits (bounded) until the block shows the driver's values for the axis.
    bool BlockAgrees(int board, int axis) {
        for (int pass = 0; pass < 2000; ++pass) {
            bool same = true;
            for (int selector = 0; selector < 2; ++selector) {
                double rts = -1, drv = -2, rtsSpeed = -1, drvSpeed = -2;
                StGetPosition(board, axis, selector, &rts);
                StGetSpeed(board, axis, selector, &rtsSpeed);
                ThroughDriver([&] { return StGetPosition(board, axis, selector, &drv); });
                ThroughDriver([&] { return StGetSpeed(board, axis, selector, &drvSpeed); });
                same = same && rts == drv && rtsSpeed == drvSpeed;
            }
            int rtsTorque = -1, drvTorque = -2;
            StGetTorque(board, axis, &rtsTorque);
            ThroughDriver([&] { return StGetTorque(board, axis, &drvTorque); });
            if (same && rtsTorque == drvTorque) return true;
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }

    // Runs `read` with the host stopped: true when it answered within a second. A
    // reader that asked the driver would wait for the host (or fail), so a reader that
    // answers, and answers right, read the block.
    template <class F>
    bool AnswersWithTheHostStopped(F read) {
        host_->Pause();
        std::atomic<bool> done{false};
        std::thread reader([&] {
            read();
            done = true;
        });
        for (int pass = 0; pass < 1000 && !done; ++pass) std::this_thread::sleep_for(1ms);
        const bool answered = done;
        host_->Resume();
        reader.join();
        return answered;
    }

    std::unique_ptr<RealHost> host_;
};

TEST_F(RtsTest, ArgumentChecks) {
    Load({BoardFile(0, 2)});
    unsigned u = 0;
    int i = 0;
    EXPECT_EQ(AdvSetRtsMode(0, 32, 1), 10);
    EXPECT_EQ(AdvSetRtsMode(0, -1, 1), 10);
    EXPECT_EQ(AdvSetRtsMode(0, 0, 2), -87);
    EXPECT_EQ(AdvGetRtsMode(0, 32, &i), 10);
    EXPECT_EQ(AdvGetRtsMode(0, 0, nullptr), -87);
    EXPECT_EQ(AdvGetRtsUpdateInterval(0, nullptr), 10);
    EXPECT_EQ(AdvSetRtsUpdateInterval(0, 0), 10);
    EXPECT_EQ(AdvGetRtsEnable(0, nullptr), -87);
    EXPECT_EQ(AdvGetRtsMemPtr(0, nullptr), -87);
    EXPECT_EQ(AdvGetRtsMemPtr(5, reinterpret_cast<void**>(&g_pRtsMem)), -1168);
    // A bad value leaves the process's mode alone; a board that is not loaded still
    // switches it (and maps board 0's block) before it is refused.
    EXPECT_EQ(AdvSetRtsEnable(0, 2), -87);
    EXPECT_EQ(g_bRtsMode, 0);
    EXPECT_EQ(g_pRtsMem, nullptr);
    EXPECT_EQ(AdvSetRtsEnable(5, 1), -1168);
    EXPECT_EQ(g_bRtsMode, 1);
    EXPECT_NE(g_pRtsMem, nullptr);
    EXPECT_EQ(AdvSetRtsEnable(5, 0), -1168);
    EXPECT_EQ(g_bRtsMode, 0);

    EXPECT_EQ(AdvSetRtsUpdateInterval(0, 4), 0);
    EXPECT_EQ(AdvGetRtsUpdateInterval(0, &u), 0);
    EXPECT_EQ(u, 4u);
    EXPECT_EQ(AdvSetRtsMode(0, 1, 1), 0);
    EXPECT_EQ(AdvGetRtsMode(0, 1, &i), 0);
    EXPECT_EQ(i, 1);
    EXPECT_EQ(AdvGetRtsEnable(0, &u), 0);
    EXPECT_EQ(u, 1u);

    void* first = nullptr;
    void* second = nullptr;
    EXPECT_EQ(AdvGetRtsMemPtr(0, &first), 0);
    EXPECT_EQ(AdvGetRtsMemPtr(0, &second), 0);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(first, second);
}

TEST_F(RtsTest, ReadersAgreeWithTheDriverAroundAMove) {
    Load({BoardFile(0, 2)});
    for (int axis = 0; axis < 2; ++axis) ASSERT_EQ(GnSetServoOn(0, axis, 1), 0);
    g_EnvMgr.SetUnitDist(0, 0, 1000.0);
    ASSERT_EQ(AdvSetRtsUpdateInterval(0, 1), 0);
    ASSERT_EQ(AdvSetRtsMode(0, 0, 1), 0);
    ASSERT_EQ(AdvSetRtsEnable(0, 1), 0);
    ASSERT_EQ(g_bRtsMode, 1);
    ASSERT_NE(g_pRtsMem, nullptr);

    ASSERT_EQ(SxMoveStart(0, 0, 2.5), 0);
    int done = 0;
    while (SxIsDone(0, 0, &done) == 0 && done == 0) {
        double position = 0;
        EXPECT_EQ(StGetPosition(0, 0, 1, &position), 0);  // from the block while it moves
    }
    EXPECT_TRUE(BlockAgrees(0, 0));
    double position = 0;
    EXPECT_EQ(StGetPosition(0, 0, 0, &position), 0);
    EXPECT_DOUBLE_EQ(position, 2.5);
    EXPECT_EQ(g_pRtsMem.load()->Axis[0].CommandPos, 2500);

    // What agreed came from the block: no request reaches the driver while the
    // readers answer.
    int results[3] = {-1, -1, -1};
    double blockPosition = -1, blockSpeed = -1;
    int blockTorque = -1;
    EXPECT_TRUE(AnswersWithTheHostStopped([&] {
        results[0] = StGetPosition(0, 0, 0, &blockPosition);
        results[1] = StGetSpeed(0, 0, 0, &blockSpeed);
        results[2] = StGetTorque(0, 0, &blockTorque);
    }));
    EXPECT_EQ(results[0], 0);
    EXPECT_EQ(results[1], 0);
    EXPECT_EQ(results[2], 0);
    EXPECT_DOUBLE_EQ(blockPosition, 2.5);
    double driverSpeed = -2;
    int driverTorque = -2;
    ThroughDriver([&] { return StGetSpeed(0, 0, 0, &driverSpeed); });
    ThroughDriver([&] { return StGetTorque(0, 0, &driverTorque); });
    EXPECT_EQ(blockSpeed, driverSpeed);
    EXPECT_EQ(blockTorque, driverTorque);

    // Counters apart (the servo off, the feedback counter set): each selector reads
    // its own counter from the block, as the driver does.
    // A starved host may answer the switch late (-64); the servo's state decides.
    const int off = GnSetServoOn(0, 0, 0);
    ASSERT_TRUE(off == 0 || off == API_ERR_SERVO_OFF_FAILED) << off;
    int on = 1;
    for (int pass = 0; pass < 5000 && (GnGetServoOn(0, 0, &on) != 0 || on != 0); ++pass)
        std::this_thread::sleep_for(1ms);
    ASSERT_EQ(on, 0);
    ASSERT_EQ(StSetCount(0, 0, 1, 777), 0);
    for (int pass = 0; pass < 5000 && g_pRtsMem.load()->Axis[0].FeedbackPos != 777; ++pass)
        std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(BlockAgrees(0, 0));
    EXPECT_EQ(StGetPosition(0, 0, 0, &position), 0);
    EXPECT_DOUBLE_EQ(position, 2.5);
    EXPECT_EQ(StGetPosition(0, 0, 1, &position), 0);
    EXPECT_DOUBLE_EQ(position, 0.777);

    // Axis 1 is not in the block: its readers ask the driver.
    ASSERT_EQ(SxMove(0, 1, 300.0, 1), 0);
    EXPECT_EQ(g_pRtsMem.load()->ServoNodeMask & 2u, 0u);
    EXPECT_EQ(StGetPosition(0, 1, 0, &position), 0);
    EXPECT_DOUBLE_EQ(position, 300.0);
    double speed = -1;
    EXPECT_EQ(StGetSpeed(0, 0, 2, &speed), 0);
    EXPECT_EQ(speed, 0.0);
}

TEST_F(RtsTest, AnotherBoardIsAskedOfItsDriver) {
    Load({BoardFile(0, 1), BoardFile(1, 1)});
    for (int board = 0; board < 2; ++board) ASSERT_EQ(GnSetServoOn(board, 0, 1), 0);
    ASSERT_EQ(AdvSetRtsMode(0, 0, 1), 0);
    ASSERT_EQ(AdvSetRtsEnable(1, 1), 0);  // maps board 0's block, switches board 1's flag
    unsigned enable = 0;
    EXPECT_EQ(AdvGetRtsEnable(1, &enable), 0);
    EXPECT_EQ(enable, 1u);
    ASSERT_EQ(SxMove(1, 0, 40.0, 1), 0);
    double position = 0;
    EXPECT_EQ(StGetPosition(1, 0, 0, &position), 0);
    EXPECT_DOUBLE_EQ(position, 40.0);
    EXPECT_EQ(StGetPosition(0, 0, 0, &position), 0);
    EXPECT_DOUBLE_EQ(position, 0.0);
}

// Disabling switches the process's mode off (its readers ask the driver again) and
// keeps its view, which a later enable gives back.
TEST_F(RtsTest, DisableSwitchesTheModeOffAndKeepsTheView) {
    Load({BoardFile(0, 1)});
    ASSERT_EQ(AdvSetRtsMode(0, 0, 1), 0);
    ASSERT_EQ(AdvSetRtsEnable(0, 1), 0);
    ASSERT_EQ(g_bRtsMode, 1);
    TRtsMemory* const view = g_pRtsMem;
    ASSERT_NE(view, nullptr);

    EXPECT_EQ(AdvSetRtsEnable(0, 0), 0);
    EXPECT_EQ(g_bRtsMode, 0);
    EXPECT_EQ(g_pRtsMem, view);
    unsigned enable = 1;
    EXPECT_EQ(AdvGetRtsEnable(0, &enable), 0);
    EXPECT_EQ(enable, 0u);

    EXPECT_EQ(AdvSetRtsEnable(0, 1), 0);
    EXPECT_EQ(g_bRtsMode, 1);
    EXPECT_EQ(g_pRtsMem, view);
}

TEST_F(RtsTest, UnloadForgetsTheView) {
    Load({BoardFile(0, 1)});
    ASSERT_EQ(AdvSetRtsMode(0, 0, 1), 0);
    ASSERT_EQ(AdvSetRtsEnable(0, 1), 0);
    ASSERT_NE(g_pRtsMem, nullptr);
    EXPECT_EQ(GnUnloadDevice(), 0);
    EXPECT_EQ(g_pRtsMem, nullptr);
    EXPECT_EQ(g_bRtsMode, 0);
    double position = 0;
    int torque = 0;
    EXPECT_EQ(StGetPosition(0, 0, 0, &position), -4319);
    EXPECT_EQ(StGetTorque(0, 0, &torque), -4319);
}

TEST_F(RtsTest, ConfigIniAndASecondProcess) {
    Load({BoardFile(0, 1)});
    ASSERT_EQ(GnSetServoOn(0, 0, 1), 0);
    ASSERT_EQ(SxMove(0, 0, 1234.0, 1), 0);
    const std::string folder = dir_ + "/app";
    const std::string bare = dir_ + "/cwd";
    std::filesystem::create_directories(folder);
    std::filesystem::create_directories(bare);
    std::ofstream(folder + "/Config.ini") << "[RTS Mode Configuration]\nEnable=1\n";
    std::ofstream(bare + "/Config.ini") << "[RTS Mode Configuration]\nEnable=0\n";

    // The program's folder wins over the current one; the peer's view shows what
    // the driver has.
    std::string line;
    for (int pass = 0; pass < 100; ++pass) {
        line = RunPeer(folder + "/peer", bare);
        if (line == "mode 1 node0 1 cmd 1234 view 1\n") break;  // a rebuild may still be due
    }
    EXPECT_EQ(line, "mode 1 node0 1 cmd 1234 view 1\n");
    // A bare program name reads Config.ini of the current folder.
    EXPECT_EQ(RunPeer("peer", bare), "mode 0 node0 0 cmd 1234 view 1\n");
    // No Config.ini: off.
    EXPECT_EQ(RunPeer("peer", dir_), "mode 0 node0 0 cmd 1234 view 1\n");
}

// A Config.ini that is not a regular file, cannot be opened or cannot be read (a
// folder, a FIFO without a writer, a link loop, a file without read permission, one
// longer than any real one) fails no load and is not waited for: it counts as
// missing, and standard error says why, once.
TEST_F(RtsTest, ConfigIniThatCannotBeReadCountsAsMissing) {
    Load({BoardFile(0, 1)});
    const std::string folder = dir_ + "/app", ini = folder + "/Config.ini", errors = dir_ + "/errors";
    const std::string enabled = "[RTS Mode Configuration]\nEnable=1\n";
    const struct {
        const char* name;
        std::function<void()> make;
        std::string why;
        bool root = true;  // the case holds as root too
    } cases[] = {
        {"a folder", [&] { std::filesystem::create_directories(ini); }, "Is a directory"},
        {"past the bound", [&] { std::ofstream(ini) << std::string(1 << 20, ';') << "\n" << enabled; },
         "longer than 1048576 bytes"},
        {"a FIFO without a writer", [&] { ASSERT_EQ(::mkfifo(ini.c_str(), 0600), 0); },
         "a FIFO, not a regular file"},
        {"a link loop", [&] { ASSERT_EQ(::symlink("Config.ini", ini.c_str()), 0); }, std::strerror(ELOOP)},
        {"no read permission",
         [&] {
             std::ofstream(ini) << enabled;
             ASSERT_EQ(::chmod(ini.c_str(), 0200), 0);
         },
         std::strerror(EACCES), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.root && ::geteuid() == 0) continue;  // root reads a file without read permission
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        c.make();
        const std::string line = RunPeer(folder + "/peer", dir_, "", errors);
        EXPECT_EQ(line.substr(0, 15), "mode 0 node0 0 ") << line;
        const std::string said = "libtrovan: GnLoadDevice: " + ini + ": " + c.why +
                                 ": taken as missing (real-time status off)\n";
        std::ifstream in(errors);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(text, said);
    }
}

// Config.ini sets the flags of nodes 0 to 14 of board 0, never node 15's, on every
// load; Enable=0 switches the process's real-time mode off although it was on.
TEST_F(RtsTest, ConfigIniOnAReloadSetsNodesZeroToFourteenAndTheMode) {
    Load({BoardFile(0, 1)});
    const struct {
        const char* enable;
        const char* line;
    } cases[] = {
        {"1", "before 1 mode 1 nodes 110\n"},
        {"0", "before 1 mode 0 nodes 001\n"},
    };
    for (const auto& c : cases) {
        const std::string folder = dir_ + "/app" + c.enable;
        std::filesystem::create_directories(folder);
        std::ofstream(folder + "/Config.ini") << "[RTS Mode Configuration]\nEnable=" << c.enable << "\n";
        EXPECT_EQ(RunPeer(folder + "/peer", dir_, "reload"), c.line) << "Enable=" << c.enable;
    }
}

}  // namespace

// Exports against a fake device that answers as the test says: what the real
// driver cannot be made to do shows here. GnSetServoOn whose feedback-count read
// fails writes no command counter; the status readers report 0, not what their
// locals held before, when the driver writes nothing into their variables; a
// pulse-module servo that misses a command gets it once more; a device whose open
// failed fails the load.
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "core/board_table.h"
#include "core/env_mgr.h"
#include "core/wdm_mgr.h"
#include "fake_board.h"
#include "trovan/trovan.h"

namespace {

using faketest::Answer;
using faketest::Request;
using faketest::Slots;
using faketest::WriteVar;

constexpr int kBoard = 2;

Answer Ok() { return Answer{0, 0, {DSP_IMD_REPLY_OK}}; }
Answer Refused(int32_t word) { return Answer{plat::kErrorInvalidParameter, 0, {word}}; }

class ExportsTest : public FakeBoardTest {
protected:
    // A board with one servo axis whose drive follows the servo command at once.
    Answer Serve(const Request& r) override {
        const std::vector<DF_SLOT> s = Slots(r);
        switch (static_cast<uint32_t>(s[0])) {
            case DF_GN_GET_BOARD_ID: WriteVar<int32_t>(s[1], kBoard); break;
            case DF_GN_GET_SERVO_COUNT: WriteVar<int32_t>(s[2], 1); break;
            case DF_ST_READ_MIO_STATUSES: WriteVar<uint32_t>(s[2], 0); break;
            case DF_GN_SET_SERVO_ON: servo_ = static_cast<int32_t>(s[2]); break;
            case DF_GN_GET_SERVO_ON: WriteVar<int32_t>(s[2], servo_); break;
            case DF_NETIO_PM_ST_READ_MIO_STATUS: WriteVar<uint32_t>(s[3], 0); break;
            case DF_NETIO_PM_GN_SET_SERVO_ON:
                if (++pmCommands_ >= pmFollowsAt_) pmServo_ = static_cast<int32_t>(s[3]);
                break;
            case DF_NETIO_PM_GN_GET_SERVO_ON: WriteVar<int32_t>(s[3], pmServo_); break;
            case DF_ST_GET_COUNT:
                if (failCount_) return Refused(DF_ERR_NOT_SERVO_AXIS);
                WriteVar<int32_t>(s[3], 500);
                break;
            case DF_GN_GET_AXIS_MAP:
                if (failAxisMap_) return Refused(DF_ERR_NULL_POINTER);
                WriteVar<uint32_t>(s[1], 0x1);
                break;
            case DF_SX_STOP_EMG:
                if (failStop_) return Refused(DF_ERR_NOT_SERVO_AXIS);
                break;
            default: break;  // the readers' variables are left as they are
        }
        return Ok();
    }
    size_t Sent(uint32_t id) {
        size_t n = 0;
        for (const Request& r : device_->Requests()) n += Slots(r)[0] == id;
        return n;
    }

    bool failCount_ = false;
    bool failAxisMap_ = false;
    bool failStop_ = false;
    int32_t servo_ = 0;
    // The pulse-module channel's servo follows the command of this number, counted
    // in pmCommands_.
    int pmFollowsAt_ = 1;
    int pmCommands_ = 0;
    int32_t pmServo_ = 0;
};

TEST_F(ExportsTest, ServoOnAlignsTheCommandCounterOnlyFromARead) {
    EXPECT_EQ(GnSetServoOn(kBoard, 0, 1), 0);
    EXPECT_EQ(Sent(DF_ST_SET_COUNT), 1u);

    ASSERT_EQ(GnSetServoOn(kBoard, 0, 0), 0);
    failCount_ = true;
    EXPECT_EQ(GnSetServoOn(kBoard, 0, 1), 0);
    EXPECT_EQ(Sent(DF_ST_GET_COUNT), 2u);
    EXPECT_EQ(Sent(DF_ST_SET_COUNT), 1u) << "the command counter was written without a feedback count";
}

// A pulse-module channel whose servo misses the first command is switched by the
// second, sent after the first read; one that never follows gives -63 (on) or -64
// (off) after two commands and two reads.
TEST_F(ExportsTest, PmServoSwitchIsSentAgainOnceWhenTheFirstReadDisagrees) {
    const struct {
        const char* what;
        int on, followsAt, result;
        size_t commands;
    } cases[] = {
        {"follows the first", 1, 1, 0, 1},
        {"follows the second", 1, 2, 0, 2},
        {"off follows the second", 0, 2, 0, 2},
        {"never on", 1, 99, API_ERR_SERVO_ON_FAILED, 2},
        {"never off", 0, 99, API_ERR_SERVO_OFF_FAILED, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        pmFollowsAt_ = c.followsAt;
        pmCommands_ = 0;
        pmServo_ = 1 - c.on;
        const size_t reads = Sent(DF_NETIO_PM_GN_GET_SERVO_ON), commands = Sent(DF_NETIO_PM_GN_SET_SERVO_ON);
        EXPECT_EQ(PmGnSetServoOn(kBoard, 5, 1, c.on), c.result);
        EXPECT_EQ(Sent(DF_NETIO_PM_GN_SET_SERVO_ON) - commands, c.commands);
        EXPECT_EQ(Sent(DF_NETIO_PM_GN_GET_SERVO_ON) - reads, c.commands);
    }
}

// The communication change and the device reset stop every mapped axis first. An
// axis map that cannot be read stops nothing, so nothing else is sent; a stop that
// fails leaves the change to go on, and the stop's failure is the result.
TEST_F(ExportsTest, StopsOfTheMappedAxesComeBeforeTheChange) {
    const struct {
        const char* what;
        std::function<int()> call;
        uint32_t change;
    } exports[] = {
        {"GnSetCommStates", [] { return GnSetCommStates(kBoard, 0, 3, -1); }, DF_GN_SET_COMM_STATES},
        {"GnResetDevice", [] { return GnResetDevice(kBoard, 0x1A); }, DF_GN_RESET_DEVICE},
    };
    const struct {
        const char* what;
        bool failMap, failStop;
        int result;
        size_t stops, changes;
    } cases[] = {
        {"map read", false, false, 0, 1, 1},
        {"map refused", true, false, DF_ERR_NULL_POINTER, 0, 0},
        {"stop refused", false, true, DF_ERR_NOT_SERVO_AXIS, 1, 1},
    };
    for (const auto& e : exports) {
        for (const auto& c : cases) {
            SCOPED_TRACE(::testing::Message() << e.what << ", " << c.what);
            failAxisMap_ = c.failMap;
            failStop_ = c.failStop;
            const size_t stops = Sent(DF_SX_STOP_EMG), changes = Sent(e.change);
            EXPECT_EQ(e.call(), c.result);
            EXPECT_EQ(Sent(DF_SX_STOP_EMG) - stops, c.stops);
            EXPECT_EQ(Sent(e.change) - changes, c.changes);
        }
    }
}

// The driver answers but writes no value (a node it does not describe as a servo
// axis): every reader gives 0.
TEST_F(ExportsTest, ReadersGiveZeroWhenTheDriverWritesNothing) {
    g_EnvMgr.SetUnitDist(kBoard, 0, 1.0);
    g_EnvMgr.SetUnitSpeed(kBoard, 0, 1.0);
    for (int selector = 0; selector < 2; ++selector) {
        double position = -1, speed = -1;
        EXPECT_EQ(StGetPosition(kBoard, 0, selector, &position), 0);
        EXPECT_EQ(position, 500.0);  // the count the fake writes
        EXPECT_EQ(StGetSpeed(kBoard, 0, selector, &speed), 0);
        EXPECT_EQ(speed, 0.0);
    }
    int torque = -1;
    EXPECT_EQ(StGetTorque(kBoard, 0, &torque), 0);
    EXPECT_EQ(torque, 0);
    failCount_ = true;
    double position = -1;
    EXPECT_EQ(StGetPosition(kBoard, 0, 0, &position), DF_ERR_NOT_SERVO_AXIS);
    EXPECT_EQ(position, -1.0);  // a refusal leaves the caller's variable alone
}

// A device whose open failed keeps its index: the load's first request to it gives
// -6, wherever it stands among the boards, and the other board is not loaded either.
// The caller's results stay as they were, and so does the count of the last load.
class FailedOpenTest : public LibrarySandbox {
protected:
    static constexpr int kGoodBoard = 3;

    void SetUp() override {
        LibrarySandbox::SetUp();
        ASSERT_EQ(g_EnvMgr.OpenSharedMemory(), 1);
        boards::ResetBoardTableForTest();
        ASSERT_EQ(mkdir(Devices().c_str(), 0700), 0);
    }
    void TearDown() override {
        GnUnloadDevice();
        devices_.clear();
        LibrarySandbox::TearDown();
    }
    std::string Devices() const { return dir_ + "/devices"; }
    // A board numbered kGoodBoard with two servo axes.
    static Answer Good(const Request& r) {
        const std::vector<DF_SLOT> s = Slots(r);
        if (s[0] == DF_GN_GET_BOARD_ID) WriteVar<int32_t>(s[1], kGoodBoard);
        if (s[0] == DF_GN_GET_SERVO_COUNT) WriteVar<int32_t>(s[2], 2);
        if (s[0] == DF_GN_GET_AXIS_MAP) WriteVar<uint32_t>(s[1], 0x3);
        return Ok();
    }
    void Publish(unsigned unit, bool opens) {
        devices_.push_back(std::make_unique<faketest::FakeDevice>(Devices(), Good, unit,
                                                                  opens ? 0u : uint32_t{plat::kErrorNoSystemResources}));
    }
    // GnLoadDevice gives -6 and writes none of the caller's results.
    void ExpectLoadFailsWithSix() {
        int count = -7, total = -7;
        int ids[20];
        std::fill(std::begin(ids), std::end(ids), -7);
        EXPECT_EQ(GnLoadDevice(&count, ids, &total), -6);
        EXPECT_EQ(TrovanGetLastError(), 6u);
        EXPECT_EQ(count, -7);
        EXPECT_EQ(total, -7);
        EXPECT_EQ(ids[0], -7);
        EXPECT_EQ(ids[1], -7);
    }

    std::vector<std::unique_ptr<faketest::FakeDevice>> devices_;
};

TEST_F(FailedOpenTest, ADeviceThatDidNotOpenFailsTheLoadWithSix) {
    for (const unsigned failing : {0u, 1u}) {
        SCOPED_TRACE(::testing::Message() << "device " << failing << " does not open");
        boards::ResetBoardTableForTest();
        Publish(0, failing != 0);
        Publish(1, failing != 1);
        ExpectLoadFailsWithSix();
        EXPECT_EQ(g_nBoardCount, 0);
        unsigned mask = 0;
        EXPECT_EQ(GnGetAxisMap(kGoodBoard, &mask), -1168);
        GnUnloadDevice();
        devices_.clear();
    }
}

TEST_F(FailedOpenTest, AReloadWithADeviceThatDidNotOpenKeepsTheLastCount) {
    Publish(0, true);
    int count = 0;
    ASSERT_EQ(GnLoadDevice(&count, nullptr, nullptr), 0);
    ASSERT_EQ(count, 1);
    ASSERT_EQ(GnUnloadDevice(), 0);
    Publish(1, false);
    ExpectLoadFailsWithSix();
    EXPECT_EQ(g_nBoardCount, 1);
}

// Two boards strapped with one board number (trovan-host refuses such board files,
// so a fake shows them): the load fails with -183, leaves no device open and puts no
// board in the table.
TEST_F(LibrarySandbox, TwoBoardsOfOneNumberLoadNothing) {
    ASSERT_EQ(g_EnvMgr.OpenSharedMemory(), 1);
    boards::ResetBoardTableForTest();
    const std::string devices = dir_ + "/devices";
    ASSERT_EQ(mkdir(devices.c_str(), 0700), 0);
    auto serve = [](const Request& r) {
        const std::vector<DF_SLOT> s = Slots(r);
        if (s[0] == DF_GN_GET_BOARD_ID) WriteVar<int32_t>(s[1], kBoard);
        if (s[0] == DF_GN_GET_SERVO_COUNT) WriteVar<int32_t>(s[2], 1);
        return Ok();
    };
    faketest::FakeDevice first(devices, serve, 0);
    faketest::FakeDevice second(devices, serve, 1);
    int count = -1;
    EXPECT_EQ(GnLoadDevice(&count, nullptr, nullptr), -183);
    EXPECT_EQ(TrovanGetLastError(), 183u);
    EXPECT_EQ(count, -1);
    EXPECT_FALSE(g_WdmMgr.m_bOpened);
    for (HANDLE h : g_WdmMgr.m_hDevice) EXPECT_EQ(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(g_nBoardCount, 0);
    unsigned mask = 0;
    EXPECT_EQ(GnGetAxisMap(kBoard, &mask), -1168);
    EXPECT_EQ(first.Requests().size(), 1u);  // the board number, nothing after it
}

}  // namespace

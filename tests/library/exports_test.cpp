// Exports against a fake device that answers as the test says: what the real
// driver cannot be made to do shows here. GnSetServoOn whose feedback-count read
// fails writes no command counter; the status readers report 0, not what their
// locals held before, when the driver writes nothing into their variables.
#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <memory>

#include "core/board_table.h"
#include "core/env_mgr.h"
#include "core/wdm_mgr.h"
#include "fake_device.h"
#include "library_sandbox.h"
#include "trovan/trovan.h"

namespace {

using faketest::Answer;
using faketest::Request;
using faketest::Slots;
using faketest::WriteVar;

constexpr int kBoard = 2;

Answer Ok() { return Answer{0, 0, {DSP_IMD_REPLY_OK}}; }
Answer Refused(int32_t word) { return Answer{plat::kErrorInvalidParameter, 0, {word}}; }

class ExportsTest : public LibrarySandbox {
protected:
    void SetUp() override {
        LibrarySandbox::SetUp();
        ASSERT_EQ(g_EnvMgr.OpenSharedMemory(), 1);
        boards::ResetBoardTableForTest();
        const std::string devices = dir_ + "/devices";
        ASSERT_EQ(mkdir(devices.c_str(), 0700), 0);
        device_ = std::make_unique<faketest::FakeDevice>(devices, [this](const Request& r) { return Serve(r); });
        ASSERT_EQ(GnLoadDevice(nullptr, nullptr, nullptr), 0);
    }
    void TearDown() override {
        GnUnloadDevice();
        device_.reset();
        LibrarySandbox::TearDown();
    }

    // A board with one servo axis whose drive follows the servo command at once.
    Answer Serve(const Request& r) {
        const std::vector<DF_SLOT> s = Slots(r);
        switch (static_cast<uint32_t>(s[0])) {
            case DF_GN_GET_BOARD_ID: WriteVar<int32_t>(s[1], kBoard); break;
            case DF_GN_GET_SERVO_COUNT: WriteVar<int32_t>(s[2], 1); break;
            case DF_ST_READ_MIO_STATUSES: WriteVar<uint32_t>(s[2], 0); break;
            case DF_GN_SET_SERVO_ON: servo_ = static_cast<int32_t>(s[2]); break;
            case DF_GN_GET_SERVO_ON: WriteVar<int32_t>(s[2], servo_); break;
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
    std::unique_ptr<faketest::FakeDevice> device_;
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
    faketest::FakeDevice first(devices, serve, "VQADevice0");
    faketest::FakeDevice second(devices, serve, "VQADevice1");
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

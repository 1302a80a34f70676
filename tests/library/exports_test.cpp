// Exports against a fake device that answers as the test says: what the real
// driver cannot be made to do shows here. GnSetServoOn whose feedback-count read
// fails writes no command counter; the status readers report 0, not what their
// locals held before, when the driver writes nothing into their variables.
#include <sys/stat.h>

#include <cstring>
#include <memory>

#include "core/board_table.h"
#include "core/env_mgr.h"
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

}  // namespace

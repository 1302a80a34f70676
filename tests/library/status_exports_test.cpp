// The status exports against a fake board 0 that answers as the test says: the
// integer queries of an axis or a map (the request each sends, the value the
// driver writes coming back, the ranges, a refusal passed through, their lines),
// StSetPosition's count in pulses, and the position, speed and torque readers
// from a real-time status block that holds values no board at rest shows.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/board_table.h"
#include "core/env_mgr.h"
#include "fake_board.h"
#include "platform/numeric.h"
#include "trovan/trovan.h"

namespace {

using faketest::Answer;
using faketest::Request;
using faketest::Slots;
using faketest::WriteVar;

constexpr int kBoard = 0;  // the board whose block the readers use
constexpr int kAxis = 3;
constexpr int kRefusedIndex = 2;  // the fake refuses every query of this axis or map

// What the fake's driver writes for a query: a value of its own per id and index, so
// that a wrong id or a wrong index reads wrong.
int32_t DriverValue(uint32_t id, DF_SLOT index) { return -static_cast<int32_t>((id & 0xFF) * 100 + index); }

class StatusExports : public FakeBoardTest {
protected:
    void SetUp() override {
        FakeBoardTest::SetUp();
        g_Log.SetLevel(4);
        TakeLines();
    }
    void TearDown() override {
        g_EnvMgr.SetRotateAxis(kBoard, kAxis, 0);
        g_EnvMgr.SetUnitDist(kBoard, kAxis, 1.0);
        g_EnvMgr.SetUnitSpeed(kBoard, kAxis, 1.0);
        FakeBoardTest::TearDown();
    }

    Answer Serve(const Request& r) override {
        const std::vector<DF_SLOT> s = Slots(r);
        const uint32_t id = static_cast<uint32_t>(s[0]);
        switch (id) {
            case DF_GN_GET_BOARD_ID: WriteVar<int32_t>(s[1], kBoard); break;
            case DF_GN_GET_SERVO_COUNT: WriteVar<int32_t>(s[2], 4); break;
            default:
                // The queries of one axis or map: the variable's address in slot 2.
                if ((id & 0xFF00) == 0x0A00 && id != DF_ST_SET_COUNT) {
                    if (s[1] == kRefusedIndex) return Answer{plat::kErrorInvalidParameter, 0, {DF_ERR_NOT_SERVO_AXIS}};
                    WriteVar<int32_t>(s[2], DriverValue(id, s[1]));
                }
                break;
        }
        return Answer{0, 0, {DSP_IMD_REPLY_OK}};
    }
    // The first slots of each status request sent, oldest first.
    std::vector<std::vector<DF_SLOT>> StatusRequests(size_t slots) {
        std::vector<std::vector<DF_SLOT>> out;
        for (const Request& r : device_->Requests()) {
            const std::vector<DF_SLOT> s = Slots(r);
            if ((s[0] & 0xFF00) == 0x0A00) out.emplace_back(s.begin(), s.begin() + std::min(slots, s.size()));
        }
        return out;
    }
    // The captured lines, each without its line feed.
    std::vector<std::string> Lines() {
        std::vector<std::string> out;
        for (std::string s : TakeLines()) {
            while (!s.empty() && s.back() == '\n') s.pop_back();
            out.push_back(s);
        }
        return out;
    }
};

// Each query sends its id with the axis or map in slot 1 and the caller's variable
// in slot 2, and gives back what the driver wrote there. Axes are 0 to 31, maps 0
// to 15; a refusal is returned as it came, with the variable untouched and no line.
TEST_F(StatusExports, IntegerQueriesOfAnAxisOrAMap) {
    using Query = int (*)(int, int, int*);
    const struct {
        const char* name;
        Query call;
        uint32_t id;
        int last;       // the highest axis or map
        bool logged;    // entry and exit lines
    } queries[] = {
        {"StGetMotionMode", StGetMotionMode, DF_ST_GET_MOTION_MODE, 31, true},
        {"StSxGetLastError", StSxGetLastError, DF_ST_SX_GET_LAST_ERROR, 31, true},
        {"StIxGetLastError", StIxGetLastError, DF_ST_IX_GET_LAST_ERROR, 15, true},
        {"StSxReadMotionState", StSxReadMotionState, DF_ST_SX_READ_MOTION_STATE, 31, false},
        {"StIxReadMotionState", StIxReadMotionState, DF_ST_IX_READ_MOTION_STATE, 15, false},
        {"StReadMioStatuses", StReadMioStatuses, DF_ST_READ_MIO_STATUSES, 31, false},
    };
    for (const auto& q : queries) {
        SCOPED_TRACE(q.name);
        const std::string name = q.name;
        for (int index : {0, q.last}) {
            int value = 77;
            ASSERT_EQ(q.call(kBoard, index, &value), 0) << index;
            EXPECT_EQ(value, DriverValue(q.id, index)) << index;
            const auto sent = StatusRequests(3);
            ASSERT_FALSE(sent.empty());
            EXPECT_EQ(sent.back(), (std::vector<DF_SLOT>{q.id, DF_SLOT(index), reinterpret_cast<DF_SLOT>(&value)}))
                << index;
            const std::vector<std::string> lines = Lines();
            if (q.logged) {
                EXPECT_EQ(lines, (std::vector<std::string>{
                                     name + " (" + std::to_string(index) + ", " + plat::FormatPointer(&value) +
                                         ") - - + -",
                                     name + " (" + std::to_string(index) + "," + std::to_string(value) +
                                         ") 0, 0 - -"}));
            } else {
                EXPECT_TRUE(lines.empty()) << lines.front();
            }
        }

        int value = 77;
        EXPECT_EQ(q.call(kBoard, kRefusedIndex, &value), DF_ERR_NOT_SERVO_AXIS);
        EXPECT_EQ(value, 77);
        const std::vector<std::string> refused = Lines();
        EXPECT_EQ(refused.size(), q.logged ? 1u : 0u) << "a refusal writes no exit line";

        const size_t before = StatusRequests(1).size();
        for (int index : {-1, q.last + 1}) {
            EXPECT_EQ(q.call(kBoard, index, &value), -87) << index;
            const std::vector<std::string> lines = Lines();
            ASSERT_EQ(lines.size(), 1u) << index;
            EXPECT_EQ(lines[0], name + " (" + std::to_string(index) + "," + plat::FormatPointer(&value) +
                                    (q.logged ? ") -87, -87 - -" : ") -87 -87 - -"));
        }
        EXPECT_EQ(q.call(kBoard, 0, nullptr), -87);
        EXPECT_EQ(q.call(5, 0, &value), -1168);
        EXPECT_EQ(value, 77);
        EXPECT_EQ(StatusRequests(1).size(), before) << "a refused check sent the query";
        Lines();
    }
}

// The count goes to the driver in pulses: the position times the axis's UnitDist,
// rounded through single precision and truncated toward zero; on a rotary axis the
// degrees times its pulses per turn / 360 x 1000. The counter number goes as it is.
TEST_F(StatusExports, SetPositionSendsTheCountInPulses) {
    const struct {
        const char* what;
        double unit;
        int ppr;  // 0: not a rotary axis
        int counter;
        double position;
        int32_t count;
    } cases[] = {
        {"unit 1000", 1000.0, 0, 0, 2.5, 2500},
        {"negative, toward zero", 1000.0, 0, 1, -2.0005, -2000},
        {"single precision", 100.0, 0, 0, 4.35, 435},  // 434.99999999999994 in double precision
        {"rotary, 90 degrees", 1000.0, 262144, 1, 90.0, 65536000},
        {"rotary, unit not used", 5.0, 1000, 0, 1.0, 2777},
        {"counter sent unchecked", 1.0, 0, 5, 7.0, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        g_EnvMgr.SetUnitDist(kBoard, kAxis, c.unit);
        g_EnvMgr.SetRotateAxis(kBoard, kAxis, c.ppr != 0 ? 1 : 0);
        if (c.ppr != 0) g_EnvMgr.SetRotateAxisPPR(kBoard, kAxis, c.ppr);
        ASSERT_EQ(StSetPosition(kBoard, kAxis, c.counter, c.position), 0);
        const auto sent = StatusRequests(4);
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent.back(), (std::vector<DF_SLOT>{DF_ST_SET_COUNT, kAxis, DF_SLOT(c.counter),
                                                      DF_SLOT(static_cast<uint32_t>(c.count))}));  // 32 bits
    }
    EXPECT_TRUE(Lines().empty()) << "StSetPosition writes only its error line";

    const size_t before = StatusRequests(1).size();
    EXPECT_EQ(StSetPosition(kBoard, 32, 0, 2.5), -87);
    EXPECT_EQ(StSetPosition(kBoard, -1, 0, 0.5), -87);
    EXPECT_EQ(StSetPosition(5, 0, 0, 2.5), -1168);
    EXPECT_EQ(StatusRequests(1).size(), before);
    const std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "StSetPosition (32,0,2.5) -87 -87 - -");
    EXPECT_EQ(lines[1], "StSetPosition (-1,0,0.500) -87 -87 - -");
}

// In real-time status mode the readers take the axis's record of the block and send
// nothing: selector 0 the command value, 1 the feedback value, another 0; the torque
// is bits 0 to 11 of the status word, signed.
TEST_F(StatusExports, RealTimeReadersTakeTheirFieldsFromTheBlock) {
    auto block = std::make_unique<TRtsMemory>();
    std::memset(block.get(), 0, sizeof *block);
    block->ServoNodeMask = 1u << kAxis;
    TRtsAxisStatus& axis = block->Axis[kAxis];
    axis.CommandPos = 1000;
    axis.FeedbackPos = 2500;
    axis.CommandSpeed = 300;
    axis.FeedbackSpeed = -50;
    g_EnvMgr.SetUnitDist(kBoard, kAxis, 1000.0);
    g_EnvMgr.SetUnitSpeed(kBoard, kAxis, 100.0);
    g_pRtsMem = block.get();
    g_bRtsMode = 1;

    const struct {
        int selector;
        double position, speed;
    } values[] = {{0, 1.0, 3.0}, {1, 2.5, -0.5}, {2, 0.0, 0.0}};
    for (const auto& v : values) {
        SCOPED_TRACE(::testing::Message() << "selector " << v.selector);
        double position = -1, speed = -1;
        EXPECT_EQ(StGetPosition(kBoard, kAxis, v.selector, &position), 0);
        EXPECT_EQ(position, v.position);
        EXPECT_EQ(StGetSpeed(kBoard, kAxis, v.selector, &speed), 0);
        EXPECT_EQ(speed, v.speed);
    }

    const struct {
        uint32_t status;
        int torque;
    } torques[] = {
        {0xFFF, -1}, {0x800, -2048}, {0x7FF, 2047}, {0x064, 100},
        {0x7FFFF000u | 0xF9C, -100},  // the fields above the torque do not reach it
    };
    for (const auto& t : torques) {
        axis.Status = t.status;
        int torque = 0;
        EXPECT_EQ(StGetTorque(kBoard, kAxis, &torque), 0);
        EXPECT_EQ(torque, t.torque) << std::hex << t.status;
    }
    EXPECT_TRUE(StatusRequests(1).empty()) << "a reader asked the driver";
    g_pRtsMem = nullptr;
    g_bRtsMode = 0;
}

}  // namespace

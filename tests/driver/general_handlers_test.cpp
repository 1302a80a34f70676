// The general handlers: what they post to the DSP, what they answer themselves, the
// servo-on checks with the busy mask of acknowledge mode 1, and the device reset's
// shadow groups.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "driver_harness.h"
#include "shadow_defaults.h"

namespace vexa {
namespace {

using namespace std::chrono_literals;

class GeneralHandlers : public ::testing::Test {
protected:
    explicit GeneralHandlers(std::unique_ptr<board::SimBoard> board = board::SimBoard::MakeDefault())
        : h(std::move(board)) {}
    void SetUp() override {
        ASSERT_EQ(h.Start(), kx::STATUS_SUCCESS);
        ASSERT_TRUE(h.AwaitAxisMap()) << "the node table never loaded";
        kx::ClearTraceCapture();
    }
    void Knob(const std::string& key, const std::string& value) {
        std::string error;
        ASSERT_TRUE(h.Board().SetKnob(key, value, error)) << error;
    }
    board::TakenCommand LastCommand() { return h.Board().RecentCommands().back(); }
    uint32_t BusyMask() { return h.Board().PeekDpram32(dpram::kServoOnBusyMask); }

    DriverHarness h;
    VexaKORDDeviceTestPeer peer = h.Peer();
};

struct Forwarded {
    const char* name;
    std::vector<DF_SLOT> slots;
    uint16_t code;
    std::vector<uint32_t> record;
};

TEST_F(GeneralHandlers, ForwardedIdsPostTheirRecords) {
    const Forwarded cases[] = {
        {"servo on", {DF_GN_SET_SERVO_ON, 2, 1}, 6, {2, 1}},
        {"alarm reset", {DF_GN_SET_ALARM_RES, 3}, 30, {3}},
        {"simulation mode", {DF_GN_SET_SIMUL_MODE, 1, 1}, 12, {1, 1}},
        {"simulation mode query", {DF_GN_GET_SIMUL_MODE, 1}, 14, {1}},
        {"comm period", {DF_GN_SET_COMM_PERIOD, 4}, 196, {4}},
        {"comm period query", {DF_GN_GET_COMM_PERIOD}, 194, {0}},
        {"update interval", {DF_GN_SET_UPDATE_INTERVAL, 7}, 18, {7}},
        {"update interval query", {DF_GN_GET_UPDATE_INTERVAL}, 20, {0}},
        {"parameter 540", {DF_GN_SET_PARAM_540, 1, 10, 20, 30, 40}, 34, {1, 10, 20, 30, 40}},
        {"parameter 540 query", {DF_GN_GET_PARAM_540, 1, 5, 6}, 36, {1, 5, 6}},
    };
    for (const Forwarded& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome o = h.Request(c.slots, 12);
        ASSERT_TRUE(o.completed);
        EXPECT_EQ(o.status, kx::STATUS_SUCCESS);
        EXPECT_EQ(o.information, 12u);
        const board::TakenCommand taken = LastCommand();
        EXPECT_EQ(taken.code, c.code);
        EXPECT_EQ(taken.params, c.record);
    }
}

TEST_F(GeneralHandlers, QueriesForwardedToTheDspReturnTheirValues) {
    h.Request({DF_GN_SET_COMM_PERIOD, 4});
    h.Request({DF_GN_SET_UPDATE_INTERVAL, 9});
    h.Request({DF_GN_SET_SIMUL_MODE, 2, 1});
    EXPECT_EQ(h.Request({DF_GN_GET_COMM_PERIOD}, 8).Word(1), 4);
    EXPECT_EQ(h.Request({DF_GN_GET_UPDATE_INTERVAL}, 8).Word(1), 9);
    EXPECT_EQ(h.Request({DF_GN_GET_SIMUL_MODE, 2}, 8).Word(1), 1);
}

TEST_F(GeneralHandlers, ServoOnRefusals) {
    const uint64_t taken = h.Board().CommandsTaken();
    Outcome o = h.Request({DF_GN_SET_SERVO_ON, 4, 1}, 8);  // a network I/O node
    EXPECT_EQ(o.dispatch, kx::STATUS_INVALID_PARAMETER);
    EXPECT_EQ(o.information, 4u);
    EXPECT_EQ(o.Word(0), DF_ERR_NOT_SERVO_AXIS);
    o = h.Request({DF_GN_SET_SERVO_ON, 40, 1});
    EXPECT_EQ(o.Word(0), DF_ERR_PARAM_RANGE);
    EXPECT_EQ(h.Board().CommandsTaken(), taken);
}

// Mode 0 neither reads nor writes the mask. Mode 1 sets the axis's bit before the
// post, refuses the axis while it is set, and clears it again after a post that the
// DSP did not take.
TEST_F(GeneralHandlers, ServoOnBusyMaskOfAcknowledgeModeOne) {
    h.Board().PokeDpram32(dpram::kServoOnBusyMask, 0x1);
    EXPECT_EQ(h.Request({DF_GN_SET_SERVO_ON, 0, 1}).Word(0), DSP_IMD_REPLY_OK);
    EXPECT_EQ(LastCommand().code, 6);
    EXPECT_EQ(BusyMask(), 0x1u);

    peer.SetCmdAckMode(1);
    const uint64_t taken = h.Board().CommandsTaken();
    const Outcome busy = h.Request({DF_GN_SET_SERVO_ON, 0, 1});
    EXPECT_EQ(busy.status, kx::STATUS_CANCELLED);
    EXPECT_EQ(busy.information, 0u);
    EXPECT_EQ(h.Board().CommandsTaken(), taken);

    EXPECT_EQ(h.Request({DF_GN_SET_SERVO_ON, 2, 1}).status, kx::STATUS_SUCCESS);
    EXPECT_EQ(BusyMask(), 0x5u);
    EXPECT_EQ(CountTrace("dwAxisMask|nBusyCheck[5]"), 1u);

    Knob("queue_full", "1");
    EXPECT_EQ(h.Request({DF_GN_SET_SERVO_ON, 3, 1}).Word(0), DSP_QUE_FULL);
    EXPECT_EQ(BusyMask(), 0x5u);
    // The library's resend goes through.
    EXPECT_EQ(h.Request({DF_GN_SET_SERVO_ON, 3, 1}).status, kx::STATUS_SUCCESS);
    EXPECT_EQ(BusyMask(), 0xDu);
}

TEST_F(GeneralHandlers, ServoOnWithoutAcknowledgeClearsTheBusyBit) {
    peer.SetCmdAckMode(1);
    Knob("ignore_doorbell", "1");
    EXPECT_EQ(h.Request({DF_GN_SET_SERVO_ON, 1, 1}).Word(0), DSP_IMD_REPLY_TIMEOUT);
    EXPECT_EQ(BusyMask(), 0u);
}

TEST_F(GeneralHandlers, ServoOnQuery) {
    ASSERT_EQ(h.Request({DF_GN_SET_SERVO_ON, 1, 1}).status, kx::STATUS_SUCCESS);
    uint32_t on = 0;
    EXPECT_TRUE(h.Until([&] {
        h.Request({DF_GN_GET_SERVO_ON, 1, Addr(&on)});
        return on == 1;
    }));

    struct Case {
        uint32_t axis;
        int32_t word0;
        uint32_t var;  // after the call, from 77
    } const cases[] = {
        {0, 0, 0},                           // a servo that is off
        {4, DF_ERR_NOT_SERVO_AXIS, 0},       // network I/O node
        {9, DF_ERR_NODE_NOT_PRESENT, 77},    // empty slot
        {40, 0, 77},                         // outside the table: success, untouched
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.axis);
        uint32_t var = 77;
        const Outcome o = h.Request({DF_GN_GET_SERVO_ON, c.axis, Addr(&var)});
        EXPECT_EQ(o.Word(0), c.word0);
        EXPECT_EQ(var, c.var);
    }
    // An axis whose bit is clear in the DSP's axis map is re-read and refused.
    h.Board().PokeDpram32(dpram::kAxisMapMask, 0xE);
    uint32_t var = 77;
    EXPECT_EQ(h.Request({DF_GN_GET_SERVO_ON, 0, Addr(&var)}).Word(0), DF_ERR_NOT_SERVO_AXIS);
    EXPECT_EQ(var, 0u);
    EXPECT_EQ(peer.AxisMapMask(), 0xEu);
}

// The axis map comes from the copy, as of the last refresh or re-read, not from DPRAM.
TEST_F(GeneralHandlers, AxisMapServoCountAndBoardNumber) {
    h.Board().PokeDpram32(dpram::kAxisMapMask, 0x3);
    uint32_t map = 0, count = 0, id = 99;
    h.Request({DF_GN_GET_AXIS_MAP, Addr(&map)});
    EXPECT_EQ(map, 0xFu);
    EXPECT_EQ(CountTrace("2. m_nAxisMapMask = 0xf  *pdwAxisMapMask=0xf"), 1u);
    // Byte 8 alone, whatever the reply sequence and command counter beside it hold.
    h.Board().PokeDpram(dpram::kReplySequence, {0x5A, 0xA5});
    h.Request({DF_GN_GET_SERVO_COUNT, 0, Addr(&count)});
    EXPECT_EQ(count, 4u);
    h.Request({DF_GN_GET_BOARD_ID, Addr(&id)});
    EXPECT_EQ(id, 0u);
}

class GeneralHandlersStrapped : public GeneralHandlers {
protected:
    static std::unique_ptr<board::SimBoard> Board9() {
        board::BoardConfig config = board::DefaultBoardConfig();
        config.boardId = 9;
        return std::make_unique<board::SimBoard>(config);
    }
    GeneralHandlersStrapped() : GeneralHandlers(Board9()) {}
};

TEST_F(GeneralHandlersStrapped, BoardNumberIsTheStraps) {
    uint32_t id = 0;
    h.Request({DF_GN_GET_BOARD_ID, Addr(&id)});
    EXPECT_EQ(id, 9u);
}

// Each bit restores its group before command 16 goes out; the request ends with the
// DSP's delayed reply.
TEST_F(GeneralHandlers, DeviceResetRestoresTheGroupsOfItsMask) {
    auto scribble = [&] {
        for (uint32_t axis : {0u, 31u}) {
            std::fill_n(peer.SpeedPattern(axis), 6, 1);
            std::fill_n(peer.MioProperty(axis), 4, 1);
            std::fill_n(peer.HomeSpeedPattern(axis, 2), 4, 1);
            std::fill_n(peer.HomeConfig(axis), 4, 9);
        }
        std::fill_n(peer.IxSpeedPattern(15), 7, 1);
    };
    auto reset = [&](uint32_t mask) {
        auto call = h.Begin({DF_GN_RESET_DEVICE, mask}, 4, h.File());
        ASSERT_EQ(call->dispatch, kx::STATUS_PENDING);
        ASSERT_TRUE(WaitCompleted(*call));
        EXPECT_EQ(LastCommand().code, 16);
        EXPECT_EQ(LastCommand().params, std::vector<uint32_t>{mask});
    };
    auto words = [](const uint32_t* p, size_t n) { return std::vector<uint32_t>(p, p + n); };

    scribble();
    reset(0x1A);
    for (uint32_t axis : {0u, 31u}) {
        EXPECT_EQ(words(peer.SpeedPattern(axis), 6), words(kAxisSpeedPatternDefault, 6));
        EXPECT_EQ(words(peer.HomeSpeedPattern(axis, 2), 4), words(kHomeSpeedPatternDefaults[2], 4));
        EXPECT_EQ(words(peer.HomeConfig(axis), 4), (std::vector<uint32_t>{1, 0, 0, 9}));
        EXPECT_EQ(words(peer.MioProperty(axis), 4), (std::vector<uint32_t>(4, 1)));
    }
    EXPECT_EQ(words(peer.IxSpeedPattern(15), 7), (std::vector<uint32_t>{1, 2, 0, 0, 400000, 400000, 400000}));

    reset(0x1);
    EXPECT_EQ(words(peer.MioProperty(0), 4), (std::vector<uint32_t>(4, 0)));

    scribble();
    reset(0);
    EXPECT_EQ(words(peer.SpeedPattern(0), 6), (std::vector<uint32_t>(6, 1)));
    EXPECT_EQ(words(peer.IxSpeedPattern(15), 7), (std::vector<uint32_t>(7, 1)));
}

// The diagnostic reads and clears of the motion marks clamp the axis to 0 to 31:
// index 40 is axis 31, a negative index axis 0.
TEST_F(GeneralHandlers, DiagnosticMarksOfTheClampedAxis) {
    peer.SetMotionMarks(58, {31});  // a move accepted on axis 31
    peer.SetMotionMarks(132, {0});  // a homing accepted on axis 0
    auto mark = [&](int32_t index) {
        uint32_t value = 77;
        EXPECT_EQ(h.Request({DF_ADV_N_GET, 2, DF_SLOT(uint32_t(index)), Addr(&value)}).Word(0), 0);
        return value;
    };
    const std::pair<int32_t, uint32_t> reads[] = {
        {31, kMarkMoving}, {40, kMarkMoving}, {INT32_MAX, kMarkMoving}, {30, kMarkNone},
        {0, kMarkHoming},  {-7, kMarkHoming}, {INT32_MIN, kMarkHoming}, {1, kMarkNone},
    };
    for (const auto& [index, value] : reads) EXPECT_EQ(mark(index), value) << index;
    // Clearing index 40 clears axis 31; -1 clears axis 0.
    ASSERT_EQ(h.Request({DF_ADV_N_SET, 2, 40, 0}).Word(0), 0);
    EXPECT_EQ(peer.MotionMark(31, kMarkAxis), kMarkNone);
    EXPECT_EQ(mark(0), kMarkHoming);
    ASSERT_EQ(h.Request({DF_ADV_N_SET, 2, DF_SLOT(uint32_t(-1)), 0}).Word(0), 0);
    EXPECT_EQ(mark(0), kMarkNone);
}

}  // namespace
}  // namespace vexa

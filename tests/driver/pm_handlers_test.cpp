// The pulse-module handlers and real-time readers on a board with one- and
// two-module nodes: addressing and its refusals, the value checks, servo and alarm
// through the firmware, the readers on a block written into the node's area, the
// delayed-reply getters and the motion marks of the channels.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "pm_driver_fixture.h"
#include "pm_readers.h"

namespace vexa {
namespace {

constexpr int kServoNode = 0;
constexpr int kAbsent = 10;

class PmHandlers : public PmDriverTest {
protected:
    PmHandlers() { kx::ClearTraceCapture(); }

    // A direct read into a caller variable: the reply word and the value.
    std::pair<int32_t, int32_t> Read(std::vector<DF_SLOT> slots) {
        int32_t value = -77;
        slots.push_back(Addr(&value));
        const Outcome o = h.Request(slots);
        return {o.Word(0), value};
    }
    int32_t ServoOn(int node, int channel) { return Read({DF_NETIO_PM_GN_GET_SERVO_ON, DF_SLOT(node), DF_SLOT(channel)}).second; }
    int32_t Mio(int node, int channel) { return Read({DF_NETIO_PM_ST_READ_MIO_STATUS, DF_SLOT(node), DF_SLOT(channel)}).second; }

    // Polls a direct read until it gives `want` (bounded; the firmware needs a few cycles).
    template <typename F>
    bool Becomes(F read, int32_t want) {
        return h.Until([&] { return read() == want; });
    }
};

// ---- addressing and value checks ----------------------------------------------------------

struct RefusalCase {
    const char* what;
    std::vector<DF_SLOT> slots;
    int32_t word;  // 0: accepted (DSP status 0 or OK)
};

TEST_F(PmHandlers, AddressingAndValueChecks) {
    int32_t var = 0;
    const DF_SLOT v = Addr(&var);
    const RefusalCase cases[] = {
        {"servo node", {DF_NETIO_PM_GN_SET_SERVO_ON, kServoNode, 0, 1}, DF_ERR_NOT_NETIO_NODE},
        {"absent node", {DF_NETIO_PM_GN_SET_SERVO_ON, kAbsent, 0, 1}, DF_ERR_NODE_NOT_PRESENT},
        {"node 32", {DF_NETIO_PM_GN_SET_SERVO_ON, 32, 0, 1}, DF_ERR_PARAM_RANGE},
        {"node -1", {DF_NETIO_PM_ST_READ_MIO_STATUS, DF_SLOT(-1), 0, v}, DF_ERR_PARAM_RANGE},
        {"channel 2, one module", {DF_NETIO_PM_GN_SET_SERVO_ON, kOnePm, 2, 1}, DF_ERR_INVALID_CHANNEL},
        {"channel 2, two modules", {DF_NETIO_PM_GN_SET_SERVO_ON, kTwoPm, 2, 0}, 0},
        {"channel 4, two modules", {DF_NETIO_PM_GN_GET_SERVO_ON, kTwoPm, 4, v}, DF_ERR_INVALID_CHANNEL},
        {"channel -1", {DF_NETIO_PM_GN_ALARM_RESET, kOnePm, DF_SLOT(-1), 1}, DF_ERR_INVALID_CHANNEL},
        {"no pm module", {DF_NETIO_PM_ST_GET_COUNT, kNoPm, 0, 0, v}, DF_ERR_INVALID_CHANNEL},
        {"servo on 2", {DF_NETIO_PM_GN_SET_SERVO_ON, kOnePm, 0, 2}, DF_ERR_PARAM_RANGE},
        {"home all mask 4", {DF_NETIO_PM_HOME_MOVE_ALL_START, kOnePm, 2, 4}, DF_ERR_INVALID_CHANNEL},
        {"home all mask -1", {DF_NETIO_PM_HOME_MOVE_ALL_START, kOnePm, 2, DF_SLOT(-1)}, DF_ERR_INVALID_CHANNEL},
        {"home all count 3", {DF_NETIO_PM_HOME_MOVE_ALL_START, kOnePm, 3, 3}, DF_ERR_PARAM_RANGE},
        {"home all, node without pm", {DF_NETIO_PM_HOME_MOVE_ALL_START, kNoPm, 0, 0}, 0},
        {"override all mask 4", {DF_NETIO_PM_OVERRIDE_SPEED_SET_ALL, kOnePm, 4}, DF_ERR_INVALID_CHANNEL},
        {"override all, node without pm", {DF_NETIO_PM_OVERRIDE_SPEED_SET_ALL, kNoPm, 3}, 0},
        {"mio 23 large", {DF_NETIO_PM_CFG_SET_MIO_PROPERTY, kOnePm, 0, 23, 1000000}, 0},
        {"mio 24 value 8", {DF_NETIO_PM_CFG_SET_MIO_PROPERTY, kOnePm, 0, 24, 8}, DF_ERR_PARAM_RANGE},
        {"mio property 30", {DF_NETIO_PM_CFG_SET_MIO_PROPERTY, kOnePm, 0, 30, 0}, DF_ERR_PARAM_RANGE},
        {"mio property 99 get", {DF_NETIO_PM_CFG_GET_MIO_PROPERTY, kOnePm, 0, 99}, DF_ERR_PARAM_RANGE},
        {"mio 100 value 2", {DF_NETIO_PM_CFG_SET_MIO_PROPERTY, kOnePm, 0, 100, 2}, DF_ERR_PARAM_RANGE},
        {"soft limit reversed", {DF_NETIO_PM_CFG_SET_SOFT_LIMIT, kOnePm, 0, 1, 10, 9}, DF_ERR_PARAM_RANGE},
        {"soft limit equal", {DF_NETIO_PM_CFG_SET_SOFT_LIMIT, kOnePm, 0, 1, 10, 10}, 0},
        {"unit zero", {DF_NETIO_PM_CFG_SET_UNIT_DIST, kOnePm, 0, 0}, DF_ERR_PM_UNIT_ZERO},
        {"home pattern negative vel", {DF_NETIO_PM_HOME_SET_SPEED_PATTERN, kOnePm, 0, 0, DF_SLOT(-5), 1, 1, 1}, 0},
        {"home pattern negative acc", {DF_NETIO_PM_HOME_SET_SPEED_PATTERN, kOnePm, 0, 0, 5, DF_SLOT(-1), 1, 1},
         DF_ERR_PARAM_RANGE},
        {"seq mode 2", {DF_NETIO_PM_CFG_SET_SEQ_MODE, kOnePm, 2}, DF_ERR_PARAM_RANGE},
        {"get servo null", {DF_NETIO_PM_GN_GET_SERVO_ON, kOnePm, 0, 0}, DF_ERR_NULL_POINTER},
        {"home success null", {DF_NETIO_PM_HOME_GET_SUCCESS, kOnePm, 0, 0}, DF_ERR_NULL_POINTER},
        {"count source 4", {DF_NETIO_PM_ST_GET_COUNT, kOnePm, 0, 4, v}, DF_ERR_PARAM_RANGE},
        {"set count source 4", {DF_NETIO_PM_ST_SET_COUNT, kOnePm, 0, 4, 0}, DF_ERR_PARAM_RANGE},
        {"override move flag 2", {DF_NETIO_PM_OVERRIDE_MOVE, kOnePm, 0, 100, 2}, DF_ERR_PARAM_RANGE},
        {"latch source 4", {DF_NETIO_PM_LTC_READ_LATCH, kOnePm, 0, 4}, DF_ERR_PARAM_RANGE},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome o = h.Request(c.slots);
        ASSERT_TRUE(o.completed);
        if (c.word == 0) {
            EXPECT_EQ(o.status, kx::STATUS_SUCCESS);
            EXPECT_TRUE(Accepted(o.Word(0))) << o.Word(0);
        } else {
            EXPECT_EQ(o.Word(0), c.word);
        }
    }
    // Only the handlers of the servo, configuration and homing family write the line.
    EXPECT_GE(CountTrace("VexaKORDDevice::WDMKORD_ApiNetioPmGnSetServoOn : error [channel range]"), 1u);
    EXPECT_EQ(CountTrace("WDMKORD_ApiNetioPmGnAlarmReset : error [channel range]"), 0u);
}

// Each checked value at its limits: the largest and smallest accepted value posts
// {node, channel, values...} under its command; one past either end is refused with
// DF_ERR_PARAM_RANGE and reaches no DSP. (No largest value: only the sign is checked.)
TEST_F(PmHandlers, ValueChecksAtTheirLimits) {
    constexpr int32_t kNone = INT32_MAX;
    struct Case {
        const char* what;
        uint32_t id;
        uint16_t code;
        bool delayed;
        std::vector<int32_t> values;  // all accepted
        size_t checked;               // the value under test
        int32_t highest;
    };
    const Case cases[] = {
        {"servo on", DF_NETIO_PM_GN_SET_SERVO_ON, 268, false, {1}, 0, 1},
        {"alarm reset", DF_NETIO_PM_GN_ALARM_RESET, 272, false, {1}, 0, 1},
        {"filter", DF_NETIO_PM_CFG_SET_FILTER, 278, false, {1}, 0, 1},
        {"filter a", DF_NETIO_PM_CFG_SET_FILTER_AB, 282, false, {1, 1}, 0, 1},
        {"filter b", DF_NETIO_PM_CFG_SET_FILTER_AB, 282, false, {1, 1}, 1, 1},
        {"filter selector read", DF_NETIO_PM_CFG_GET_FILTER_AB, 284, true, {1}, 0, 1},
        {"input mode", DF_NETIO_PM_CFG_SET_IN_MODE, 286, false, {4, 1}, 0, 4},
        {"input logic", DF_NETIO_PM_CFG_SET_IN_MODE, 286, false, {4, 1}, 1, 1},
        {"output mode", DF_NETIO_PM_CFG_SET_OUT_MODE, 290, false, {9}, 0, 9},
        {"control mode", DF_NETIO_PM_CFG_SET_CTRL_MODE, 294, false, {2}, 0, 2},
        {"speed range", DF_NETIO_PM_CFG_SET_SPEED_RANGE, 310, false, {kNone}, 0, kNone},
        {"speed pattern mode", DF_NETIO_PM_CFG_SET_SPEED_PATTERN, 314, false, {2, 100, 10, 20}, 0, 2},
        {"speed pattern work", DF_NETIO_PM_CFG_SET_SPEED_PATTERN, 314, false, {2, 100, 10, 20}, 1, kNone},
        {"speed pattern acc", DF_NETIO_PM_CFG_SET_SPEED_PATTERN, 314, false, {2, 100, 10, 20}, 2, kNone},
        {"speed pattern dec", DF_NETIO_PM_CFG_SET_SPEED_PATTERN, 314, false, {2, 100, 10, 20}, 3, kNone},
        {"ring counter", DF_NETIO_PM_CFG_SET_RING_CNTR, 322, false, {1, 1, 5000}, 0, 1},
        {"ring enable", DF_NETIO_PM_CFG_SET_RING_CNTR, 322, false, {1, 1, 5000}, 1, 1},
        {"ring maximum", DF_NETIO_PM_CFG_SET_RING_CNTR, 322, false, {1, 1, 5000}, 2, kNone},
        {"ring counter read", DF_NETIO_PM_CFG_GET_RING_CNTR, 324, true, {1}, 0, 1},
        {"correction ratio", DF_NETIO_PM_CFG_SET_VEL_CORR_RATIO, 326, false, {42}, 0, kNone},
        {"home mode", DF_NETIO_PM_HOME_SET_CONFIG, 334, false, {12, 1, 15, -7, -9}, 0, 12},
        {"home a", DF_NETIO_PM_HOME_SET_CONFIG, 334, false, {12, 1, 15, -7, -9}, 1, 1},
        {"home b", DF_NETIO_PM_HOME_SET_CONFIG, 334, false, {12, 1, 15, -7, -9}, 2, 15},
        {"clear mode", DF_NETIO_PM_HOME_SET_POS_CLR_MODE, 338, false, {2}, 0, 2},
        {"home pattern mode", DF_NETIO_PM_HOME_SET_SPEED_PATTERN, 342, false, {2, -5, 1, 2, 3}, 0, 2},
        {"home pattern dec", DF_NETIO_PM_HOME_SET_SPEED_PATTERN, 342, false, {2, -5, 1, 2, 3}, 3, kNone},
        {"home pattern reverse speed", DF_NETIO_PM_HOME_SET_SPEED_PATTERN, 342, false, {2, -5, 1, 2, 3}, 4, kNone},
        {"home success", DF_NETIO_PM_HOME_SET_SUCCESS, 352, false, {1}, 0, 1},
    };
    constexpr int kChannel = 1;
    for (const Case& c : cases) {
        auto slotsWith = [&](int32_t value) {
            std::vector<DF_SLOT> slots{c.id, kOnePm, kChannel};
            for (size_t k = 0; k < c.values.size(); ++k)
                slots.push_back(static_cast<uint32_t>(k == c.checked ? value : c.values[k]));
            return slots;
        };
        for (int32_t value : {c.highest, int32_t{0}}) {
            SCOPED_TRACE(::testing::Message() << c.what << " accepts " << value);
            if (c.delayed) {
                auto call = h.Begin(slotsWith(value), 12, h.File());
                ASSERT_TRUE(WaitCompleted(*call));
                EXPECT_EQ(call->request.IoStatus.Status, kx::STATUS_SUCCESS);
            } else {
                const Outcome o = h.Request(slotsWith(value));
                ASSERT_TRUE(o.completed);
                EXPECT_TRUE(Accepted(o.Word(0))) << o.Word(0);
            }
            const board::TakenCommand taken = h.Board().RecentCommands().back();
            std::vector<uint32_t> record{kOnePm, kChannel};
            for (size_t k = 0; k < c.values.size(); ++k)
                record.push_back(static_cast<uint32_t>(k == c.checked ? value : c.values[k]));
            EXPECT_EQ(taken.code, c.code);
            EXPECT_EQ(taken.length, 4 * record.size());
            EXPECT_EQ(taken.params, record);
        }
        std::vector<int32_t> refused{-1};
        if (c.highest != kNone) refused.push_back(c.highest + 1);
        for (int32_t value : refused) {
            SCOPED_TRACE(::testing::Message() << c.what << " refuses " << value);
            const uint64_t before = h.Board().CommandsTaken();
            const Outcome o = h.Request(slotsWith(value));
            ASSERT_TRUE(o.completed);
            EXPECT_EQ(o.Word(0), DF_ERR_PARAM_RANGE);
            EXPECT_EQ(h.Board().CommandsTaken(), before);
        }
    }
}

// The sequence mode is the node's: its records carry no channel, and the read's
// record holds the node alone.
TEST_F(PmHandlers, SequenceModeRecordsHoldTheNode) {
    const struct {
        std::vector<DF_SLOT> slots;
        uint16_t code;
        std::vector<uint32_t> record;
    } cases[] = {
        {{DF_NETIO_PM_CFG_SET_SEQ_MODE, kOnePm, 1}, 330, {kOnePm, 1}},
        {{DF_NETIO_PM_CFG_GET_SEQ_MODE, kOnePm, 1}, 332, {kOnePm}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        const Outcome o = h.Request(c.slots, 8);
        ASSERT_TRUE(o.completed);
        EXPECT_TRUE(Accepted(o.Word(0))) << o.Word(0);
        const board::TakenCommand taken = h.Board().RecentCommands().back();
        EXPECT_EQ(taken.code, c.code);
        EXPECT_EQ(taken.length, 4 * c.record.size());
        EXPECT_EQ(taken.params, c.record);
    }
}

// ---- servo and alarm through the firmware ----------------------------------------------------

// Channel 2 of a module declaring three channels passes the channel check, but no
// reader resolves it: the servo query is refused with DF_ERR_INVALID_CHANNEL in
// word 0 and leaves the variable alone, so that no caller takes it for a flag.
TEST_F(PmHandlers, ServoQueryOfAChannelNoReaderResolvesIsRefused) {
    VexaKORDDeviceTestPeer peer = h.Peer();
    TNodeEntry node = peer.Node(kOnePm);
    node.ModuleInfo[0] = (node.ModuleInfo[0] & ~(0x3Fu << 8)) | (3u << 8);  // the PM module declares three
    peer.SetNode(kOnePm, node);
    EXPECT_EQ(Read({DF_NETIO_PM_GN_GET_SERVO_ON, kOnePm, 2}),
              (std::pair<int32_t, int32_t>{DF_ERR_INVALID_CHANNEL, -77}));
    EXPECT_EQ(CountTrace("VexaKORDDevice::WDMKORD_ApiNetioPmGnGetServoOn : error [-1]"), 1u);
    EXPECT_EQ(Read({DF_NETIO_PM_GN_GET_SERVO_ON, kOnePm, 1}).first, 0);
}

TEST_F(PmHandlers, ServoOnAndOffSeenInTheStatus) {
    for (int channel : {0, 1}) {
        SCOPED_TRACE(channel);
        EXPECT_TRUE(Accepted(h.Request({DF_NETIO_PM_GN_SET_SERVO_ON, kOnePm, DF_SLOT(channel), 1}).Word(0)));
        EXPECT_TRUE(Becomes([&] { return ServoOn(kOnePm, channel); }, 1));
        EXPECT_EQ(ServoOn(kOnePm, 1 - channel), channel == 1 ? 1 : 0);
    }
    EXPECT_TRUE(Accepted(h.Request({DF_NETIO_PM_GN_SET_SERVO_ON, kOnePm, 0, 0}).Word(0)));
    EXPECT_TRUE(Becomes([&] { return ServoOn(kOnePm, 0); }, 0));
    EXPECT_EQ(ServoOn(kOnePm, 1), 1);
}

TEST_F(PmHandlers, AlarmShownAndReset) {
    std::string error;
    ASSERT_TRUE(h.Board().SetKnob("pm_alarm", "5 0x2", error)) << error;
    EXPECT_TRUE(Becomes([&] { return Mio(kOnePm, 1) & 0x2; }, 0x2));
    EXPECT_EQ(Mio(kOnePm, 0) & 0x2, 0);
    // The alarm stops the channel in an error: the motion state carries the full
    // error state, whose low nibble is 0xF.
    const auto state = Read({DF_NETIO_PM_ST_READ_MOTION_STATE, kOnePm, 1});
    EXPECT_EQ(state.first, 0);
    EXPECT_EQ(state.second & 0xF, 0xF);

    EXPECT_TRUE(Accepted(h.Request({DF_NETIO_PM_GN_ALARM_RESET, kOnePm, 1, 1}).Word(0)));
    EXPECT_TRUE(Becomes([&] { return Mio(kOnePm, 1) & 0x2; }, 0));
}

// ---- readers on a block written into the node's area -------------------------------------------

class PmReaders : public PmHandlers {
protected:
    PmReaders() {
        h.Board().Stop();  // nothing rewrites the area now
        area = netio::rtdpaddrRTS + h.Peer().Node(kTwoPm).DPRAMoffset;
    }
    void Poke16(uint32_t offset, uint16_t v) { h.Board().PokeFdpram(area + offset, {uint8_t(v), uint8_t(v >> 8)}); }
    void Poke32(uint32_t offset, uint32_t v) {
        h.Board().PokeFdpram(area + offset, {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
    }
    uint32_t area = 0;
};

TEST_F(PmReaders, DecodeTheBlockOfEachChannel) {
    constexpr uint32_t kBlock1 = pmblock::kBlockSize;
    // Block 0: position 0 servo on, homed, idle; position 1 in error with full state 0x2F.
    Poke16(0, 0x4000 | 0x1000 | 0x00F0);
    Poke16(2, 0x2000);        // MIO of channel 0: speed counts hundreds
    Poke16(4, 0x0002);        // MIO of channel 1: alarm
    Poke32(6, 1234);          // channel 0 counter 0
    Poke32(10, uint32_t(-5)); // channel 0 counter 1
    Poke16(14, 500);          // channel 0 speed
    Poke32(16, 77);
    Poke32(20, 88);
    Poke16(24, 0x2F);         // channel 1: the full error state
    // Block 1: channel 3 (position 1) servo on, moving (state 2), speed 321.
    Poke16(kBlock1 + 0, 0x8000 | 0x0020);
    Poke32(kBlock1 + 16, 999);
    Poke16(kBlock1 + 24, 321);

    struct Case {
        const char* what;
        std::vector<DF_SLOT> slots;
        int32_t value;
    };
    const Case cases[] = {
        {"servo ch0", {DF_NETIO_PM_GN_GET_SERVO_ON, kTwoPm, 0}, 1},
        {"servo ch1", {DF_NETIO_PM_GN_GET_SERVO_ON, kTwoPm, 1}, 0},
        {"servo ch3", {DF_NETIO_PM_GN_GET_SERVO_ON, kTwoPm, 3}, 1},
        {"homed ch0", {DF_NETIO_PM_HOME_GET_SUCCESS, kTwoPm, 0}, 1},
        {"homed ch1", {DF_NETIO_PM_HOME_GET_SUCCESS, kTwoPm, 1}, 0},
        {"count ch0 src0", {DF_NETIO_PM_ST_GET_COUNT, kTwoPm, 0, 0}, 1234},
        {"count ch0 src1", {DF_NETIO_PM_ST_GET_COUNT, kTwoPm, 0, 1}, -5},
        {"count ch0 src3", {DF_NETIO_PM_ST_GET_COUNT, kTwoPm, 0, 3}, 0},
        {"count ch1 src1", {DF_NETIO_PM_ST_GET_COUNT, kTwoPm, 1, 1}, 88},
        {"position ch3", {DF_NETIO_PM_ST_GET_POSITION, kTwoPm, 3, 0}, 999},
        {"speed scaled", {DF_NETIO_PM_ST_GET_SPEED, kTwoPm, 0, 0}, 50000},
        {"speed src1", {DF_NETIO_PM_ST_GET_SPEED, kTwoPm, 0, 1}, 0},
        {"speed ch3", {DF_NETIO_PM_ST_GET_SPEED, kTwoPm, 3, 0}, 321},
        {"speed ch1 in error: none", {DF_NETIO_PM_ST_GET_SPEED, kTwoPm, 1, 0}, 0},
        {"mio ch1", {DF_NETIO_PM_ST_READ_MIO_STATUS, kTwoPm, 1}, 2},
        {"state ch0 idle", {DF_NETIO_PM_ST_READ_MOTION_STATE, kTwoPm, 0}, 0},
        {"state ch1 full error", {DF_NETIO_PM_ST_READ_MOTION_STATE, kTwoPm, 1}, 0x2F},
        {"state ch3 moving", {DF_NETIO_PM_ST_READ_MOTION_STATE, kTwoPm, 3}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto [word, value] = Read(c.slots);
        EXPECT_EQ(word, 0);
        EXPECT_EQ(value, c.value);
    }
}

// A pending start shows as state 7, a pending homing hides an earlier success; the
// marks belong to channels 0 and 1 only, so channel 2 never sees channel 0's mark.
TEST_F(PmReaders, MarksOfChannelsZeroAndOne) {
    Poke16(0, 0x1000);                            // channel 0 homed, idle
    Poke16(pmblock::kBlockSize, 0x1000);          // channel 2 homed, idle
    h.Peer().SetMotionMarks(346, {kTwoPm, 0});    // homing accepted on channel 0
    EXPECT_EQ(h.Peer().MotionMark(kTwoPm, kMarkCh0), kMarkHoming);
    EXPECT_EQ(Read({DF_NETIO_PM_HOME_GET_SUCCESS, kTwoPm, 0}).second, 0);
    EXPECT_EQ(Read({DF_NETIO_PM_ST_READ_MOTION_STATE, kTwoPm, 0}).second, 7);
    EXPECT_EQ(Read({DF_NETIO_PM_HOME_GET_SUCCESS, kTwoPm, 2}).second, 1);
    EXPECT_EQ(Read({DF_NETIO_PM_ST_READ_MOTION_STATE, kTwoPm, 2}).second, 0);

    kx::ClearTraceCapture();
    h.Peer().SetMotionMarks(358, {kTwoPm, 3});    // a start on channel 3 marks nothing
    EXPECT_EQ(h.Peer().MotionMark(kTwoPm, kMarkCh1), kMarkNone);
    EXPECT_EQ(CountTrace("no motion mark for channel 3 of node 6"), 1u);
}

// A start or homing on a channel past 1 writes no mark word: not the node's own
// words past its two channel marks, nor the next node's.
TEST_F(PmReaders, StartsOfChannelsPastOneWriteNoMarkWord) {
    auto words = [&] {
        std::vector<uint32_t> w;
        for (uint32_t node : {kTwoPm, kTwoPm + 1})
            for (unsigned k = 0; k < kMarkWords; ++k) w.push_back(h.Peer().MotionMark(node, k));
        return w;
    };
    for (uint32_t node : {kTwoPm, kTwoPm + 1})
        for (unsigned k = 0; k < kMarkWords; ++k) h.Peer().SetMotionMark(node, k, 0x100 + 0x10 * node + k);
    const std::vector<uint32_t> before = words();
    for (const uint32_t code : {358u, 360u, 362u, 346u}) {
        for (const uint32_t channel : {2u, 3u}) {
            SCOPED_TRACE(::testing::Message() << "code " << code << " channel " << channel);
            h.Peer().SetMotionMarks(static_cast<uint16_t>(code), {kTwoPm, channel});
            EXPECT_EQ(words(), before);
        }
    }
}

// ---- delayed-reply getters -------------------------------------------------------------------

TEST_F(PmHandlers, DelayedRepliesCarryTheDspValues) {
    ASSERT_TRUE(Accepted(h.Request({DF_NETIO_PM_CFG_SET_FILTER, kOnePm, 1, 1}).Word(0)));
    ASSERT_TRUE(Accepted(h.Request({DF_NETIO_PM_CFG_SET_RING_CNTR, kOnePm, 0, 1, 1, 5000}).Word(0)));
    ASSERT_TRUE(Accepted(h.Request({DF_NETIO_PM_CFG_SET_VEL_CORR_RATIO, kOnePm, 0, 42}).Word(0)));
    const DelayedCase cases[] = {
        {"filter", {DF_NETIO_PM_CFG_GET_FILTER, kOnePm, 1}, {1}},
        {"ring counter", {DF_NETIO_PM_CFG_GET_RING_CNTR, kOnePm, 0, 1}, {1, 5000}},
        {"velocity correction", {DF_NETIO_PM_CFG_GET_VEL_CORR_RATIO, kOnePm, 0}, {42}},
    };
    ExpectDelayedReplies(cases);
}

}  // namespace
}  // namespace vexa

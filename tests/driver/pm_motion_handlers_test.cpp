// The pulse-module motion handlers: their value, count and mask checks, the records
// they post (two-channel records always five words), the motion marks of accepted
// single-channel starts only, and the done query. The interpolation handlers: node,
// map and value checks, their records (no channel check, no motion mark), the
// delayed getters, and the channels busy from the acknowledge of a start on.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "pm_driver_fixture.h"
#include "pm_readers.h"

namespace vexa {
namespace {

constexpr int32_t kNotStarted = 0x50000004;  // the firmware's answer to a start it did not take

struct Case {
    const char* what;
    std::vector<DF_SLOT> slots;
    int32_t word;  // 0: posted and accepted
};

// A request and the DSP record it posts: the command and its words.
struct Record {
    const char* what;
    std::vector<DF_SLOT> slots;
    uint16_t code;
    std::vector<uint32_t> params;
};

class PmMotionHandlers : public PmDriverTest {
protected:
    int32_t Done(int node, int channel) {
        int32_t done = -1;
        EXPECT_EQ(h.Request({DF_NETIO_PM_SX_IS_DONE, DF_SLOT(node), DF_SLOT(channel), Addr(&done)}).Word(0), 0);
        return done;
    }
    void ServoOn(int node, int channel) {
        ASSERT_TRUE(Accepted(h.Request({DF_NETIO_PM_GN_SET_SERVO_ON, DF_SLOT(node), DF_SLOT(channel), 1}).Word(0)));
        int32_t on = 0;
        h.Until([&] {
            h.Request({DF_NETIO_PM_GN_GET_SERVO_ON, DF_SLOT(node), DF_SLOT(channel), Addr(&on)});
            return on != 0;
        });
        ASSERT_EQ(on, 1);
    }
    // The last command the DSP took is the record's.
    void ExpectLastPosted(const Record& r) {
        const board::TakenCommand taken = h.Board().RecentCommands().back();
        EXPECT_EQ(taken.code, r.code);
        EXPECT_EQ(taken.length, 4 * r.params.size());
        EXPECT_EQ(taken.params, r.params);
    }
    // Each case completes; a refused one gives its word and leaves the DSP untouched.
    template <class Cases>
    void ExpectChecks(const Cases& cases) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            const uint64_t before = h.Board().CommandsTaken();
            const Outcome o = h.Request(c.slots);
            ASSERT_TRUE(o.completed);
            if (c.word == 0) {
                EXPECT_TRUE(Accepted(o.Word(0))) << o.Word(0);
            } else {
                EXPECT_EQ(o.Word(0), c.word);
                EXPECT_EQ(h.Board().CommandsTaken(), before);  // the DSP saw nothing
            }
        }
    }
};

TEST_F(PmMotionHandlers, ChecksOfValuesCountsAndMasks) {
    const DF_SLOT minus1 = DF_SLOT(uint32_t(-1));
    const Case cases[] = {
        {"channel 2, one module", {DF_NETIO_PM_SX_STOP, kOnePm, 2, 0}, DF_ERR_INVALID_CHANNEL},
        {"channel 2, two modules", {DF_NETIO_PM_SX_GET_OPT_INI_SPEED, kTwoPm, 2}, 0},
        {"channel -1", {DF_NETIO_PM_SX_STOP_EMG, kOnePm, minus1}, DF_ERR_INVALID_CHANNEL},
        {"no pulse module", {DF_NETIO_PM_SX_MOVE_START, kNoPm, 0, 10}, DF_ERR_INVALID_CHANNEL},
        {"servo node", {DF_NETIO_PM_SX_MOVE_START, 0, 0, 10}, DF_ERR_NOT_NETIO_NODE},
        {"absent node", {DF_NETIO_PM_MX_STOP_EMG, 9, 1, 1}, DF_ERR_NODE_NOT_PRESENT},
        {"speed ratio a 3", {DF_NETIO_PM_SX_SET_SPEED_RATIO, kOnePm, 0, 3, 0, 0, 0}, DF_ERR_PARAM_RANGE},
        {"speed ratio b -1", {DF_NETIO_PM_SX_SET_SPEED_RATIO, kOnePm, 0, 2, minus1, 0, 0}, DF_ERR_PARAM_RANGE},
        {"direction 2", {DF_NETIO_PM_SX_VMOVE_START, kOnePm, 0, 2}, DF_ERR_PARAM_RANGE},
        {"stop mode 2", {DF_NETIO_PM_SX_STOP, kOnePm, 0, 2}, DF_ERR_PARAM_RANGE},
        {"initial speed -1", {DF_NETIO_PM_SX_SET_OPT_INI_SPEED, kOnePm, 0, minus1}, DF_ERR_PARAM_RANGE},
        {"rdp offset negative", {DF_NETIO_PM_SX_SET_OPT_RDP_OFFSET, kOnePm, 0, minus1}, 0},
        {"correction amount 4096", {DF_NETIO_PM_SX_SET_CORRECTION, kOnePm, 0, 0, 4096, 0, 0}, DF_ERR_PARAM_RANGE},
        {"correction fourth 16", {DF_NETIO_PM_SX_SET_CORRECTION, kOnePm, 0, 0, 0, 0, 16}, DF_ERR_PARAM_RANGE},
        {"correction mode 3", {DF_NETIO_PM_SX_SET_CORRECTION, kOnePm, 0, 3, 0, 0, 0}, DF_ERR_PARAM_RANGE},
        {"correction speed -1", {DF_NETIO_PM_SX_SET_CORRECTION, kOnePm, 0, 0, 0, minus1, 0}, DF_ERR_PARAM_RANGE},
        {"correction at its limits", {DF_NETIO_PM_SX_SET_CORRECTION, kOnePm, 0, 2, 4095, 0, 15}, 0},
        {"sync mode c 9", {DF_NETIO_PM_SX_SET_OPT_SYNC_MODE, kOnePm, 0, 0, 0, 9}, DF_ERR_PARAM_RANGE},
        {"sync mode b any", {DF_NETIO_PM_SX_SET_OPT_SYNC_MODE, kOnePm, 0, 2, minus1, 8}, 0},
        {"sync out a 4", {DF_NETIO_PM_SX_SET_OPT_SYNC_OUT, kOnePm, 0, 4, 0, 0}, DF_ERR_PARAM_RANGE},
        {"sync out c 2", {DF_NETIO_PM_SX_SET_OPT_SYNC_OUT, kOnePm, 0, 3, 0, 2}, DF_ERR_PARAM_RANGE},
        // Two channels: count against the node's channels and the record's two values,
        // then the mask; the direction mask and the stop mode give -1010 too.
        {"count 3, one module", {DF_NETIO_PM_MX_STOP_EMG, kOnePm, 3, 3}, DF_ERR_INVALID_CHANNEL},
        {"count 3, two modules", {DF_NETIO_PM_MX_STOP, kTwoPm, 3, 3, 0}, DF_ERR_INVALID_CHANNEL},
        {"count 3 move, two modules", {DF_NETIO_PM_MX_MOVE_START, kTwoPm, 3, 3, 1, 2, 3}, DF_ERR_INVALID_CHANNEL},
        {"count 1, no pulse module", {DF_NETIO_PM_MX_STOP_EMG, kNoPm, 1, 1}, DF_ERR_INVALID_CHANNEL},
        {"count 0, no pulse module", {DF_NETIO_PM_MX_STOP_EMG, kNoPm, 0, 0}, 0},
        {"mask 4", {DF_NETIO_PM_MX_MOVE_TO_START, kOnePm, 1, 4, 5}, DF_ERR_INVALID_CHANNEL},
        {"mask -1 passes", {DF_NETIO_PM_MX_STOP_EMG, kOnePm, 2, minus1}, 0},
        {"direction mask 4", {DF_NETIO_PM_MX_VMOVE_START, kOnePm, 2, 3, 4}, DF_ERR_INVALID_CHANNEL},
        {"stop mode 2, two channels", {DF_NETIO_PM_MX_STOP, kOnePm, 2, 3, 2}, DF_ERR_INVALID_CHANNEL},
        {"stop mode -1, two channels", {DF_NETIO_PM_MX_STOP, kOnePm, 2, 3, minus1}, DF_ERR_INVALID_CHANNEL},
        // The request must carry the values its count copies.
        {"count 2 with one value", {DF_NETIO_PM_MX_MOVE_START, kOnePm, 2, 3, 5}, DF_ERR_PARAM_RANGE},
    };
    ExpectChecks(cases);
}

// The five-word record whatever the count: the first count values, the rest 0.
TEST_F(PmMotionHandlers, TwoChannelRecordsCarryTheValuesTheCountReaches) {
    const Record records[] = {
        {"count 1, mask 2", {DF_NETIO_PM_MX_MOVE_START, kOnePm, 1, 2, 700}, 392, {kOnePm, 1, 2, 700, 0}},
        {"count 2", {DF_NETIO_PM_MX_MOVE_TO_START, kOnePm, 2, 3, 10, DF_SLOT(uint32_t(-20))}, 394,
         {kOnePm, 2, 3, 10, uint32_t(-20)}},
        {"count -1 copies none", {DF_NETIO_PM_MX_MOVE_START, kOnePm, DF_SLOT(uint32_t(-1)), 3, 9, 9}, 392,
         {kOnePm, uint32_t(-1), 3, 0, 0}},
        {"count 0", {DF_NETIO_PM_MX_MOVE_START, kOnePm, 0, 1, 9}, 392, {kOnePm, 0, 1, 0, 0}},
        {"velocity", {DF_NETIO_PM_MX_VMOVE_START, kOnePm, 2, 3, 2}, 396, {kOnePm, 2, 3, 2}},
        {"stop", {DF_NETIO_PM_MX_STOP, kOnePm, 2, 3, 1}, 398, {kOnePm, 2, 3, 1}},
        {"emergency stop", {DF_NETIO_PM_MX_STOP_EMG, kOnePm, 1, 1}, 400, {kOnePm, 1, 1}},
        {"correction", {DF_NETIO_PM_SX_SET_CORRECTION, kOnePm, 1, 2, 4095, 0, 15}, 380, {kOnePm, 1, 2, 4095, 0, 15}},
    };
    for (const Record& r : records) {
        SCOPED_TRACE(r.what);
        ASSERT_TRUE(Accepted(h.Request(r.slots).Word(0)));
        ExpectLastPosted(r);
    }
}

// An accepted start marks the channel until the DSP shows the motion; a start the
// DSP answers otherwise leaves no mark. Two-channel starts mark nothing.
TEST_F(PmMotionHandlers, OnlyAcceptedStartsMarkTheChannel) {
    EXPECT_EQ(h.Request({DF_NETIO_PM_SX_MOVE_START, kOnePm, 0, 1000}).Word(0), kNotStarted);  // servo off
    EXPECT_EQ(h.Peer().MotionMark(kOnePm, kMarkCh0), kMarkNone);
    EXPECT_EQ(h.Request({DF_NETIO_PM_SX_VMOVE_START, kOnePm, 1, 0}).Word(0), kNotStarted);
    EXPECT_EQ(h.Peer().MotionMark(kOnePm, kMarkCh1), kMarkNone);
    EXPECT_EQ(Done(kOnePm, 0), 1);

    ServoOn(kOnePm, 1);
    ASSERT_TRUE(Accepted(h.Request({DF_NETIO_PM_SX_MOVE_TO_START, kOnePm, 1, 400000}).Word(0)));
    EXPECT_EQ(Done(kOnePm, 1), 0);
    ASSERT_TRUE(Accepted(h.Request({DF_NETIO_PM_SX_STOP_EMG, kOnePm, 1}).Word(0)));

    ServoOn(kOnePm, 0);
    ASSERT_TRUE(Accepted(h.Request({DF_NETIO_PM_MX_MOVE_START, kOnePm, 1, 1, 10}).Word(0)));
    EXPECT_EQ(h.Peer().MotionMark(kOnePm, kMarkCh0), kMarkNone);
}

// What an accepted start leaves in the marks: moving for the three single-channel
// starts, homing for the homing start, on the started channel alone; a start the
// DSP answers otherwise (not started, queue full) leaves none.
TEST_F(PmMotionHandlers, AcceptedStartsAndHomingMarkTheirChannel) {
    // Both channels stopped and idle, their marks cleared.
    auto rest = [&] {
        for (DF_SLOT channel : {0, 1}) h.Request({DF_NETIO_PM_SX_STOP_EMG, kOnePm, channel});
        ASSERT_EQ(h.Request({DF_ADV_N_SET, 2, kOnePm, 0}).Word(0), 0);
        ASSERT_TRUE(h.Until([&] { return Done(kOnePm, 0) == 1 && Done(kOnePm, 1) == 1; }));
    };
    struct MarkCase {
        const char* what;
        std::vector<DF_SLOT> slots;
        bool accepted;
        uint32_t ch0;
        uint32_t ch1;
    };
    const MarkCase refused[] = {
        {"move, servo off", {DF_NETIO_PM_SX_MOVE_START, kOnePm, 0, 1000}, false, kMarkNone, kMarkNone},
        {"velocity, servo off", {DF_NETIO_PM_SX_VMOVE_START, kOnePm, 1, 0}, false, kMarkNone, kMarkNone},
    };
    const MarkCase accepted[] = {
        {"move", {DF_NETIO_PM_SX_MOVE_START, kOnePm, 0, 400000}, true, kMarkMoving, kMarkNone},
        {"move to", {DF_NETIO_PM_SX_MOVE_TO_START, kOnePm, 1, 400000}, true, kMarkNone, kMarkMoving},
        {"velocity", {DF_NETIO_PM_SX_VMOVE_START, kOnePm, 1, 1}, true, kMarkNone, kMarkMoving},
        {"homing", {DF_NETIO_PM_HOME_MOVE_START, kOnePm, 0}, true, kMarkHoming, kMarkNone},
        {"homing, channel 1", {DF_NETIO_PM_HOME_MOVE_START, kOnePm, 1}, true, kMarkNone, kMarkHoming},
    };
    auto run = [&](const MarkCase& c) {
        SCOPED_TRACE(c.what);
        rest();
        const int32_t word = h.Request(c.slots).Word(0);
        if (c.accepted) {
            EXPECT_TRUE(Accepted(word)) << word;
        } else {
            EXPECT_EQ(word, kNotStarted);
        }
        EXPECT_EQ(h.Peer().MotionMark(kOnePm, kMarkCh0), c.ch0);
        EXPECT_EQ(h.Peer().MotionMark(kOnePm, kMarkCh1), c.ch1);
    };
    for (const MarkCase& c : refused) run(c);
    ServoOn(kOnePm, 0);
    ServoOn(kOnePm, 1);
    for (const MarkCase& c : accepted) run(c);

    // The queue full: neither a start nor a homing start marks its channel.
    for (const std::vector<DF_SLOT>& slots : {std::vector<DF_SLOT>{DF_NETIO_PM_SX_MOVE_START, kOnePm, 0, 1000},
                                              std::vector<DF_SLOT>{DF_NETIO_PM_HOME_MOVE_START, kOnePm, 0}}) {
        rest();
        std::string error;
        ASSERT_TRUE(h.Board().SetKnob("queue_full", "1", error)) << error;
        EXPECT_EQ(h.Request(slots).Word(0), DSP_QUE_FULL);
        EXPECT_EQ(h.Peer().MotionMark(kOnePm, kMarkCh0), kMarkNone);
    }
}

// The done query on a block written into the node's area (the firmware stopped).
TEST_F(PmMotionHandlers, DoneQueryReadsTheNibbleAndTheMark) {
    h.Board().Stop();
    const uint32_t area = netio::rtdpaddrRTS + h.Peer().Node(kTwoPm).DPRAMoffset;
    auto status = [&](uint32_t block, uint16_t word) {
        h.Board().PokeFdpram(area + block * pmblock::kBlockSize, {uint8_t(word), uint8_t(word >> 8)});
    };
    status(0, 0x00F0);  // channel 0 idle, channel 1 stopped in an error
    status(1, 0x0030);  // channel 2 idle, channel 3 moving
    EXPECT_EQ(Done(kTwoPm, 0), 1);
    EXPECT_EQ(Done(kTwoPm, 1), 0);
    EXPECT_EQ(Done(kTwoPm, 2), 1);
    EXPECT_EQ(Done(kTwoPm, 3), 0);
    // A start accepted on channel 0 that the DSP does not show yet: not done; the
    // mark is channel 0's alone.
    h.Peer().SetMotionMarks(358, {kTwoPm, 0});
    EXPECT_EQ(Done(kTwoPm, 0), 0);
    EXPECT_EQ(Done(kTwoPm, 2), 1);
    int32_t done = 0;
    EXPECT_EQ(h.Request({DF_NETIO_PM_SX_IS_DONE, kTwoPm, 4, Addr(&done)}).Word(0), DF_ERR_INVALID_CHANNEL);
    EXPECT_EQ(h.Request({DF_NETIO_PM_SX_IS_DONE, kTwoPm, 0, 0}).Word(0), DF_ERR_NULL_POINTER);
}


// ---- interpolation ----------------------------------------------------------------------

class PmIxHandlersTest : public PmMotionHandlers {};

TEST_F(PmIxHandlersTest, ChecksOfNodeMapAndValues) {
    const DF_SLOT minus1 = DF_SLOT(uint32_t(-1));
    const Case cases[] = {
        {"absent node", {DF_NETIO_PM_IX_STOP, 9, 0}, DF_ERR_NODE_NOT_PRESENT},
        {"servo node", {DF_NETIO_PM_IX_UNMAP_AXES, 0, 0}, DF_ERR_NOT_NETIO_NODE},
        {"node 32", {DF_NETIO_PM_IX_STOP_EMG, 32, 0}, DF_ERR_PARAM_RANGE},
        {"map 18", {DF_NETIO_PM_IX_MAP_AXES, kOnePm, 18, 3}, DF_ERR_INVALID_PM_IX_MAP},
        {"map -1 before a bad value", {DF_NETIO_PM_IX_ARCP_START, kOnePm, minus1, 0, 0, 0, 0, 2},
         DF_ERR_INVALID_PM_IX_MAP},
        {"map 18, line", {DF_NETIO_PM_IX_LINE_START, kOnePm, 18, 1, 1}, DF_ERR_INVALID_PM_IX_MAP},
        {"mask 4", {DF_NETIO_PM_IX_MAP_AXES, kOnePm, 0, 4}, DF_ERR_INVALID_CHANNEL},
        {"mask -1 is posted", {DF_NETIO_PM_IX_MAP_AXES, kOnePm, 1, minus1}, 0},
        {"no pulse module, posted", {DF_NETIO_PM_IX_MAP_AXES, kNoPm, 0, 3}, 0},
        {"correction a 3", {DF_NETIO_PM_IX_SET_VEL_CORR_MODE, kOnePm, 0, 3, 0}, DF_ERR_PARAM_RANGE},
        {"correction b -1", {DF_NETIO_PM_IX_SET_VEL_CORR_MODE, kOnePm, 0, 2, minus1}, DF_ERR_PARAM_RANGE},
        {"pattern mode 2", {DF_NETIO_PM_IX_SET_SPEED_PATTERN, kOnePm, 0, 2, 0, 1, 1, 1}, DF_ERR_PARAM_RANGE},
        {"pattern speed mode 3", {DF_NETIO_PM_IX_SET_SPEED_PATTERN, kOnePm, 0, 1, 3, 1, 1, 1}, DF_ERR_PARAM_RANGE},
        {"pattern negative acc", {DF_NETIO_PM_IX_SET_SPEED_PATTERN, kOnePm, 0, 1, 2, 1, minus1, 1},
         DF_ERR_PARAM_RANGE},
        {"pattern all 0", {DF_NETIO_PM_IX_SET_SPEED_PATTERN, kOnePm, 0, 0, 0, 0, 0, 0}, 0},
        {"arc P direction 2", {DF_NETIO_PM_IX_ARCP_START, kOnePm, 0, 0, 0, 0, 0, 2}, DF_ERR_PARAM_RANGE},
        {"arc P to direction -1", {DF_NETIO_PM_IX_ARCP_TO_START, kOnePm, 0, 0, 0, 0, 0, minus1},
         DF_ERR_PARAM_RANGE},
    };
    ExpectChecks(cases);
}

TEST_F(PmIxHandlersTest, RecordsAreNodeMapAndTheValues) {
    ServoOn(kOnePm, 0);
    ServoOn(kOnePm, 1);
    ASSERT_TRUE(Accepted(h.Request({DF_NETIO_PM_IX_MAP_AXES, kOnePm, 17, 3}).Word(0)));
    const DF_SLOT m5 = DF_SLOT(uint32_t(-5));
    const Record records[] = {
        {"map", {DF_NETIO_PM_IX_MAP_AXES, kOnePm, 17, 3}, 402, {kOnePm, 17, 3}},
        {"correction", {DF_NETIO_PM_IX_SET_VEL_CORR_MODE, kOnePm, 17, 2, 1}, 406, {kOnePm, 17, 2, 1}},
        {"pattern", {DF_NETIO_PM_IX_SET_SPEED_PATTERN, kOnePm, 17, 1, 2, 5000, 40000, 30000}, 410,
         {kOnePm, 17, 1, 2, 5000, 40000, 30000}},
        {"line", {DF_NETIO_PM_IX_LINE_START, kOnePm, 17, 10, m5}, 414, {kOnePm, 17, 10, uint32_t(-5)}},
        {"line to", {DF_NETIO_PM_IX_LINE_TO_START, kOnePm, 17, 0, 0}, 416, {kOnePm, 17, 0, 0}},
        {"arc A", {DF_NETIO_PM_IX_ARCA_START, kOnePm, 17, m5, 0, 90}, 418, {kOnePm, 17, uint32_t(-5), 0, 90}},
        {"arc P to", {DF_NETIO_PM_IX_ARCP_TO_START, kOnePm, 17, 0, 0, 0, 0, 1}, 424, {kOnePm, 17, 0, 0, 0, 0, 1}},
        {"arc 3P", {DF_NETIO_PM_IX_ARC3P_START, kOnePm, 17, 1, 2, 3, 4, 5}, 426, {kOnePm, 17, 1, 2, 3, 4, 5}},
        {"stop", {DF_NETIO_PM_IX_STOP, kOnePm, 17}, 430, {kOnePm, 17}},
        {"emergency stop", {DF_NETIO_PM_IX_STOP_EMG, kOnePm, 17}, 432, {kOnePm, 17}},
        {"unmap", {DF_NETIO_PM_IX_UNMAP_AXES, kOnePm, 17}, 404, {kOnePm, 17}},
    };
    for (const Record& r : records) {
        SCOPED_TRACE(r.what);
        // A start the DSP does not take (a channel still moving) is its answer, not the driver's.
        const int32_t word = h.Request(r.slots).Word(0);
        EXPECT_TRUE(Accepted(word) || word == kNotStarted) << word;
        ExpectLastPosted(r);
        // No motion mark for an interpolation start.
        EXPECT_EQ(h.Peer().MotionMark(kOnePm, kMarkCh0), kMarkNone);
        EXPECT_EQ(h.Peer().MotionMark(kOnePm, kMarkCh1), kMarkNone);
    }
}

// The channels are busy from the acknowledge of a start on: a done query right after
// it never says done, though the driver marks nothing.
TEST_F(PmIxHandlersTest, ChannelsAreBusyFromTheAcknowledge) {
    ServoOn(kOnePm, 0);
    ServoOn(kOnePm, 1);
    ASSERT_TRUE(Accepted(h.Request({DF_NETIO_PM_IX_MAP_AXES, kOnePm, 2, 3}).Word(0)));
    for (int k = 0; k < 5; ++k) {
        SCOPED_TRACE(k);
        ASSERT_TRUE(Accepted(h.Request({DF_NETIO_PM_IX_LINE_START, kOnePm, 2, 2000000, 2000000}).Word(0)));
        EXPECT_EQ(Done(kOnePm, 0), 0);
        EXPECT_EQ(Done(kOnePm, 1), 0);
        // A second start on the busy channels is the DSP's refusal.
        EXPECT_EQ(h.Request({DF_NETIO_PM_IX_LINE_START, kOnePm, 2, 1, 1}).Word(0), kNotStarted);
        ASSERT_TRUE(Accepted(h.Request({DF_NETIO_PM_IX_STOP_EMG, kOnePm, 2}).Word(0)));
        EXPECT_EQ(Done(kOnePm, 0), 1);
        EXPECT_EQ(Done(kOnePm, 1), 1);
    }
}

TEST_F(PmIxHandlersTest, DelayedGettersCarryTheMapsSettings) {
    ASSERT_TRUE(Accepted(h.Request({DF_NETIO_PM_IX_SET_VEL_CORR_MODE, kOnePm, 3, 1, 2}).Word(0)));
    ASSERT_TRUE(
        Accepted(h.Request({DF_NETIO_PM_IX_SET_SPEED_PATTERN, kOnePm, 3, 1, 0, 7000, 8000, 9000}).Word(0)));
    const DelayedCase cases[] = {
        {"correction", {DF_NETIO_PM_IX_GET_VEL_CORR_MODE, kOnePm, 3}, {1, 2}},
        {"pattern", {DF_NETIO_PM_IX_GET_SPEED_PATTERN, kOnePm, 3}, {1, 0, 7000, 8000, 9000}},
        {"another map keeps its own", {DF_NETIO_PM_IX_GET_VEL_CORR_MODE, kOnePm, 4}, {0, 0}},
    };
    ExpectDelayedReplies(cases);
}

}  // namespace
}  // namespace vexa

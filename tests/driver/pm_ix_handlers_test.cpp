// The pulse-module interpolation handlers: node, map and value checks, the records
// they post (no channel check, no motion mark), the delayed getters, and the
// channels busy from the acknowledge of a start on.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "board/config.h"
#include "driver_harness.h"

namespace vexa {
namespace {

constexpr int kOnePm = 5;  // PM 2 + DI 32
constexpr int kNoPm = 7;   // DI 32
// The reply word the DSP gives for a start it does not take; the tests below expect it for a
// second start on channels still busy, while the driver's own checks never give it.
constexpr int32_t kNotStarted = 0x50000004;

// Node 0 is a servo node, node 5 carries one pulse module and node 7 none; node 9 is absent and 32
// is past the node range, as the checks below use them.
constexpr const char* kBoardText =
    "board_id = 0\n"
    "[node 0]\nkind = servo\n"
    "[node 5]\nkind = io\nmodule = PM 2\nmodule = DI 32\n"
    "[node 7]\nkind = io\nmodule = DI 32\n";

// A handler's word 0 counts as accepted when it is either 0 or the DSP's OK reply.
bool Accepted(int32_t word) { return word == 0 || word == DSP_IMD_REPLY_OK; }

class PmIxHandlers : public ::testing::Test {
protected:
    // Starts the driver and waits for the delayed node-information call to complete, so each test
    // begins with that information already fetched.
    PmIxHandlers() : h(MakeBoard()) {
        EXPECT_EQ(h.Start(), kx::STATUS_SUCCESS);
        auto call = h.Begin({DF_NETIO_GN_GET_NODE_INFO_TO_DRIVER}, 4, h.File());
        EXPECT_TRUE(WaitCompleted(*call));
    }
    // A parse failure is reported with the parser's message through EXPECT, yet a board is still
    // built from whatever the config holds.
    static std::unique_ptr<board::SimBoard> MakeBoard() {
        board::BoardConfig config;
        std::string error;
        EXPECT_TRUE(board::ParseBoardConfig(kBoardText, "pm.board", config, error)) << error;
        return std::make_unique<board::SimBoard>(config);
    }
    // Switches a channel's servo on, then polls the flag up to 5000 times with a 1 ms sleep, since
    // the firmware takes a few cycles; an ASSERT here ends only this helper, not the calling test.
    void ServoOn(int channel) {
        ASSERT_TRUE(Accepted(h.Request({DF_NETIO_PM_GN_SET_SERVO_ON, kOnePm, DF_SLOT(channel), 1}).Word(0)));
        int32_t on = 0;
        for (int pass = 0; pass < 5000 && on == 0; ++pass) {
            h.Request({DF_NETIO_PM_GN_GET_SERVO_ON, kOnePm, DF_SLOT(channel), Addr(&on)});
            if (on == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_EQ(on, 1);
    }
    // The flag starts at -1, so a handler that never writes the variable shows as neither busy (0)
    // nor done (1).
    int32_t Done(int channel) {
        int32_t done = -1;
        EXPECT_EQ(h.Request({DF_NETIO_PM_SX_IS_DONE, kOnePm, DF_SLOT(channel), Addr(&done)}).Word(0), 0);
        return done;
    }
    // Reads the k-th 32-bit word of a completed call's system buffer: word 0 is the reply word and
    // the values follow, so k = 2 takes bytes 8 to 11; memcpy needs no alignment.
    static int32_t OutWord(PendingCall& call, size_t k) {
        int32_t v = 0;
        std::memcpy(&v, static_cast<const uint8_t*>(call.request.SystemBuffer()) + 4 * k, 4);
        return v;
    }
    DriverHarness h;
};

// A refused case must carry its error in word 0 and leave the board's command count unchanged; an
// accepted case only needs an accepted word.
TEST_F(PmIxHandlers, ChecksOfNodeMapAndValues) {
    // -1 as the unsigned slot the requests carry.
    const DF_SLOT minus1 = DF_SLOT(uint32_t(-1));
    struct Case {
        const char* what;
        std::vector<DF_SLOT> slots;
        int32_t word;  // 0: posted and accepted
    };
    // The "map -1 before a bad value" case also has direction 2, which alone gives
    // DF_ERR_PARAM_RANGE, so it shows the map is checked before the values.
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

// With both servos on and map 17 set to mask 3, each request must post node, map and its values
// with no channel, at 4 bytes a value: the stop's {5, 17} is 8 bytes long.
TEST_F(PmIxHandlers, RecordsAreNodeMapAndTheValues) {
    ServoOn(0);
    ServoOn(1);
    ASSERT_TRUE(Accepted(h.Request({DF_NETIO_PM_IX_MAP_AXES, kOnePm, 17, 3}).Word(0)));
    const DF_SLOT m5 = DF_SLOT(uint32_t(-5));
    struct Record {
        const char* what;
        std::vector<DF_SLOT> slots;
        uint16_t code;
        std::vector<uint32_t> params;
    };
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
        // An earlier start may still be moving the channels, so the DSP's refusal of a later start
        // is allowed as well.
        EXPECT_TRUE(Accepted(word) || word == kNotStarted) << word;
        const board::TakenCommand taken = h.Board().RecentCommands().back();
        EXPECT_EQ(taken.code, r.code);
        EXPECT_EQ(taken.length, 4 * r.params.size());
        EXPECT_EQ(taken.params, r.params);
        // No motion mark for an interpolation start.
        EXPECT_EQ(h.Peer().MotionMark(kOnePm, kMarkCh0), kMarkNone);
        EXPECT_EQ(h.Peer().MotionMark(kOnePm, kMarkCh1), kMarkNone);
    }
}

// The channels are busy from the acknowledge of a start on: a done query right after
// it never says done, though the driver marks nothing.
TEST_F(PmIxHandlers, ChannelsAreBusyFromTheAcknowledge) {
    ServoOn(0);
    ServoOn(1);
    ASSERT_TRUE(Accepted(h.Request({DF_NETIO_PM_IX_MAP_AXES, kOnePm, 2, 3}).Word(0)));
    // Five rounds of a long line start (2000000 on both axes, so it cannot finish before the
    // query), each checking busy right after the acknowledge, a refused second start, then done at
    // once after the emergency stop.
    for (int k = 0; k < 5; ++k) {
        SCOPED_TRACE(k);
        ASSERT_TRUE(Accepted(h.Request({DF_NETIO_PM_IX_LINE_START, kOnePm, 2, 2000000, 2000000}).Word(0)));
        EXPECT_EQ(Done(0), 0);
        EXPECT_EQ(Done(1), 0);
        // A second start on the busy channels is the DSP's refusal.
        EXPECT_EQ(h.Request({DF_NETIO_PM_IX_LINE_START, kOnePm, 2, 1, 1}).Word(0), kNotStarted);
        ASSERT_TRUE(Accepted(h.Request({DF_NETIO_PM_IX_STOP_EMG, kOnePm, 2}).Word(0)));
        EXPECT_EQ(Done(0), 1);
        EXPECT_EQ(Done(1), 1);
    }
}

// The settings go to map 3; each getter pends and completes with its values after the reply word,
// sized 4 × (1 + count) bytes, so the pattern's five values need 24 bytes, while map 4, never set,
// reads zeros.
TEST_F(PmIxHandlers, DelayedGettersCarryTheMapsSettings) {
    ASSERT_TRUE(Accepted(h.Request({DF_NETIO_PM_IX_SET_VEL_CORR_MODE, kOnePm, 3, 1, 2}).Word(0)));
    ASSERT_TRUE(
        Accepted(h.Request({DF_NETIO_PM_IX_SET_SPEED_PATTERN, kOnePm, 3, 1, 0, 7000, 8000, 9000}).Word(0)));
    struct Case {
        const char* what;
        std::vector<DF_SLOT> slots;
        std::vector<int32_t> values;
    };
    const Case cases[] = {
        {"correction", {DF_NETIO_PM_IX_GET_VEL_CORR_MODE, kOnePm, 3}, {1, 2}},
        {"pattern", {DF_NETIO_PM_IX_GET_SPEED_PATTERN, kOnePm, 3}, {1, 0, 7000, 8000, 9000}},
        {"another map keeps its own", {DF_NETIO_PM_IX_GET_VEL_CORR_MODE, kOnePm, 4}, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t length = 4 * static_cast<uint32_t>(1 + c.values.size());
        auto call = h.Begin(c.slots, length, h.File());
        ASSERT_EQ(call->dispatch, kx::STATUS_PENDING);
        ASSERT_TRUE(WaitCompleted(*call));
        EXPECT_EQ(call->request.IoStatus.Status, kx::STATUS_SUCCESS);
        for (size_t k = 0; k < c.values.size(); ++k) EXPECT_EQ(OutWord(*call, 1 + k), c.values[k]);
    }
}

}  // namespace
}  // namespace vexa

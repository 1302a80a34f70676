// The homing and override handlers: the homing configuration and speed-step
// shadows and their queries, what an axis, item or step out of range does, the
// records the setters, starts and overrides post, and the busy and success
// queries against the DSP's status bits and the driver's homing mark.
#include <gtest/gtest.h>

#include <thread>

#include "driver_harness.h"
#include "servo_data.h"

namespace vexa {
namespace {

using namespace std::chrono_literals;

constexpr uint32_t kIoNode = 4;
constexpr uint32_t kUntouched = 0xDEAD;

class HomingHandlers : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(h.Start(), kx::STATUS_SUCCESS);
        ASSERT_TRUE(h.AwaitAxisMap()) << "the node table never arrived";
    }
    board::TakenCommand LastCommand() { return h.Board().RecentCommands().back(); }
    // The query's word 0 and the variable, which starts at kUntouched.
    std::pair<int32_t, uint32_t> Query(std::vector<DF_SLOT> slots) {
        uint32_t var = kUntouched;
        slots.push_back(Addr(&var));
        const Outcome o = h.Request(slots);
        EXPECT_EQ(o.status, kx::STATUS_SUCCESS);
        return {o.Word(0), var};
    }
    uint32_t Config(uint32_t axis, uint32_t item) { return Query({DF_HM_GET_CONFIG, axis, item}).second; }
    std::vector<uint32_t> Steps(uint32_t axis, uint32_t step, int32_t* word0 = nullptr) {
        std::vector<uint32_t> v(4, kUntouched);
        const Outcome o = h.Request({DF_HM_GET_SPEEDPATTERN, axis, step, Addr(&v[0]), Addr(&v[1]), Addr(&v[2]),
                                     Addr(&v[3])});
        if (word0 != nullptr) *word0 = o.Word(0);
        return v;
    }
    uint32_t Busy(uint32_t axis) { return Query({DF_HM_IS_BUSY, axis}).second; }
    uint32_t Success(uint32_t axis) { return Query({DF_HM_GET_SUCCESS, axis}).second; }
    // Waits until the firmware's status word of the axis has the homing bits `bits`.
    bool AwaitStatusBits(uint32_t axis, uint32_t bits) {
        return h.Until([&] {
            return (peer.ServoStatusWord(axis) & (servo::kHomingBusy | servo::kHomingSucceeded)) == bits;
        });
    }

    DriverHarness h;
    VexaKORDDeviceTestPeer peer = h.Peer();
};

TEST_F(HomingHandlers, ConfigurationShadowAndItsQuery) {
    EXPECT_EQ(Config(0, 0), 1u);
    for (uint32_t item : {1u, 2u, 3u}) EXPECT_EQ(Config(0, item), 0u);
    EXPECT_EQ(h.Request({DF_HM_SET_CONFIG, 2, 2, static_cast<uint32_t>(-1000)}).Word(0), DSP_IMD_REPLY_OK);
    EXPECT_EQ(LastCommand().code, 120);
    EXPECT_EQ(LastCommand().params, (std::vector<uint32_t>{2, 2, static_cast<uint32_t>(-1000)}));
    EXPECT_EQ(static_cast<int32_t>(Config(2, 2)), -1000);
    EXPECT_EQ(Config(1, 2), 0u);  // another axis keeps its own

    // Outside the shadow: posted, nothing kept; the query answers 0.
    h.Request({DF_HM_SET_CONFIG, 40, 0, 3});
    EXPECT_EQ(LastCommand().params, (std::vector<uint32_t>{40, 0, 3}));
    h.Request({DF_HM_SET_CONFIG, 2, 4, 3});
    EXPECT_EQ(LastCommand().params, (std::vector<uint32_t>{2, 4, 3}));
    EXPECT_EQ(std::vector<uint32_t>(peer.HomeConfig(2), peer.HomeConfig(2) + 4),
              (std::vector<uint32_t>{1, 0, static_cast<uint32_t>(-1000), 0}));
    EXPECT_EQ(Config(40, 0), 0u);
    EXPECT_EQ(Config(2, 4), 0u);
    // Without a variable nothing is written.
    EXPECT_EQ(h.Request({DF_HM_GET_CONFIG, 2, 0, 0}).status, kx::STATUS_SUCCESS);
}

TEST_F(HomingHandlers, SpeedStepShadowAndItsQuery) {
    EXPECT_EQ(Steps(3, 0), (std::vector<uint32_t>{2, 400000, 400000, 400000}));
    EXPECT_EQ(Steps(3, 1), (std::vector<uint32_t>{2, 20000, 20000, 20000}));
    EXPECT_EQ(Steps(3, 2), (std::vector<uint32_t>{2, 2000, 2000, 2000}));
    EXPECT_EQ(h.Request({DF_HM_SET_SPEEDPATTERN, 3, 1, 0, 150000, 250000, 350000}).Word(0), DSP_IMD_REPLY_OK);
    EXPECT_EQ(LastCommand().code, 128);
    EXPECT_EQ(LastCommand().params, (std::vector<uint32_t>{3, 1, 0, 150000, 250000, 350000}));
    EXPECT_EQ(Steps(3, 1), (std::vector<uint32_t>{0, 150000, 250000, 350000}));
    EXPECT_EQ(Steps(3, 0), (std::vector<uint32_t>{2, 400000, 400000, 400000}));

    // An axis outside 0 to 31 is posted and kept nowhere; its query writes nothing.
    h.Request({DF_HM_SET_SPEEDPATTERN, 32, 0, 1, 2, 3, 4});
    EXPECT_EQ(LastCommand().params, (std::vector<uint32_t>{32, 0, 1, 2, 3, 4}));
    EXPECT_EQ(Steps(32, 0), std::vector<uint32_t>(4, kUntouched));
}

// A step outside 0 to 2 is refused before any shadow is touched, and not posted.
TEST_F(HomingHandlers, StepOutsideTheThreeIsRefused) {
    for (uint32_t step : {3u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(step);
        const uint64_t taken = h.Board().CommandsTaken();
        const Outcome set = h.Request({DF_HM_SET_SPEEDPATTERN, 1, step, 1, 2, 3, 4});
        EXPECT_EQ(set.dispatch, kx::STATUS_INVALID_PARAMETER);
        EXPECT_EQ(set.Word(0), DF_ERR_PARAM_RANGE);
        EXPECT_EQ(h.Board().CommandsTaken(), taken);
        int32_t word0 = 0;
        EXPECT_EQ(Steps(1, step, &word0), std::vector<uint32_t>(4, kUntouched));
        EXPECT_EQ(word0, DF_ERR_PARAM_RANGE);
    }
    for (unsigned step = 0; step < 3; ++step)
        EXPECT_EQ(std::vector<uint32_t>(peer.HomeSpeedPattern(1, step), peer.HomeSpeedPattern(1, step) + 4),
                  Steps(0, step));
}

TEST_F(HomingHandlers, CommandsPostTheirRecordsInSlotOrder) {
    int reserved = 0;
    struct Case {
        std::vector<DF_SLOT> slots;
        uint16_t code;
        std::vector<uint32_t> params;
    };
    const Case cases[] = {
        {{DF_HM_SET_POSCLRMODE, 1, 2}, 124, {1, 2}},
        {{DF_HM_GET_POSCLRMODE, 1}, 126, {1}},
        {{DF_HM_SET_SUCCESS, 2, 1}, 136, {2, 1}},
        {{DF_OR_SPEED_SET, 3}, 172, {3}},
        {{DF_OR_MOVE, 3, static_cast<uint32_t>(-500), Addr(&reserved)}, 174, {3, static_cast<uint32_t>(-500)}},
        {{DF_OR_MOVE_TO, 3, 0, Addr(&reserved)}, 176, {3, 0}},
        {{DF_HM_MOVE_ALL_START, 0, 0}, 134, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(h.Request(c.slots).Word(0), DSP_IMD_REPLY_OK);
        EXPECT_EQ(LastCommand().code, c.code);
        EXPECT_EQ(LastCommand().params, c.params);
    }
}

// From the DSP's acceptance of a start the mark makes the axis busy and not yet
// successful, whatever bits 29 and 30 say, until the status engine ages it out.
TEST_F(HomingHandlers, MarkOverridesTheStatusBitsUntilItAgesOut) {
    ASSERT_EQ(h.Request({DF_HM_SET_SUCCESS, 1, 1}).Word(0), DSP_IMD_REPLY_OK);
    ASSERT_TRUE(AwaitStatusBits(1, servo::kHomingSucceeded));
    EXPECT_EQ(Busy(1), 0u);
    EXPECT_EQ(Success(1), 1u);

    peer.StopAutomaticTicks();
    // Axis 1's drive is off: the DSP takes the start but does not home.
    EXPECT_EQ(h.Request({DF_HM_MOVE_START, 1}).Word(0), DSP_IMD_REPLY_OK);
    EXPECT_EQ(LastCommand().code, 132);
    EXPECT_EQ(LastCommand().params, std::vector<uint32_t>{1});
    EXPECT_EQ(peer.MotionMark(1, kMarkAxis), static_cast<uint32_t>(kMarkHoming));
    ASSERT_EQ(h.Request({DF_HM_SET_SUCCESS, 1, 1}).Word(0), DSP_IMD_REPLY_OK);
    ASSERT_TRUE(AwaitStatusBits(1, servo::kHomingSucceeded));
    EXPECT_EQ(Busy(1), 1u);
    EXPECT_EQ(Success(1), 0u);

    peer.RunTicks(kAxisMarkMaxAge + 1);
    EXPECT_EQ(peer.MotionMark(1, kMarkAxis), static_cast<uint32_t>(kMarkNone));
    EXPECT_EQ(Busy(1), 0u);
    EXPECT_EQ(Success(1), 1u);

    // The start of several marks every axis of its mask.
    EXPECT_EQ(h.Request({DF_HM_MOVE_ALL_START, 2, 0x6}).Word(0), DSP_IMD_REPLY_OK);
    EXPECT_EQ(LastCommand().params, (std::vector<uint32_t>{2, 0x6}));
    EXPECT_EQ(peer.MotionMark(0, kMarkAxis), static_cast<uint32_t>(kMarkNone));
    EXPECT_EQ(Busy(1), 1u);
    EXPECT_EQ(Busy(2), 1u);
    EXPECT_EQ(Busy(3), 0u);
}

// A node that is not a servo drive, and an axis outside 0 to 31, are answered with
// success and an untouched variable.
TEST_F(HomingHandlers, QueriesOfOtherNodesWriteNothing) {
    for (uint32_t node : {kIoNode, 6u, 32u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(node);
        EXPECT_EQ(Query({DF_HM_IS_BUSY, node}), (std::pair<int32_t, uint32_t>{0, kUntouched}));
        EXPECT_EQ(Query({DF_HM_GET_SUCCESS, node}), (std::pair<int32_t, uint32_t>{0, kUntouched}));
    }
}

}  // namespace
}  // namespace vexa

// Pulse-module channels of the firmware, seen through the mailbox and the 26-byte
// block of the node's input area as the driver sees them. Default board node 5:
// PM 2 (channels 0 and 1), DI 32.
#include <gtest/gtest.h>

#include "board/config.h"
#include "host_side.h"
#include "trovan/protocol.h"

namespace board {
namespace {

// Reply code that every accepted command and getter returns first; the expected vectors below
// start with it.
constexpr uint32_t kOk = static_cast<uint32_t>(DSP_IMD_REPLY_OK);
constexpr uint32_t kNotStarted = 0x50000004;  // a start the channel did not take
constexpr uint32_t kNode = 5;
// MIO status bits are tested in the word that Read takes from the block at 2 + 2 * position.
constexpr uint32_t kMioAlarm = 1u << 1;
constexpr uint32_t kMioServoOn = 1u << 2;
// Motion-state nibble that an alarm during a move leaves; the speed field then carries the full
// state behind it.
constexpr uint32_t kStateError = 15;

// Command codes sent through Post and Get; the configuration round trip uses raw numbers instead.
enum Code : uint16_t {
    kServoOn = 268, kAlarmReset = 272, kHomeStart = 346, kLatched = 456, kMoveBy = 358, kMoveTo = 360,
    kStop = 364, kStopNow = 366, kTarget = 370, kSpeedRange = 310, kSpeedPattern = 314, kRun = 362, kMoveBothBy = 392, kOverrideMoveTo = 440,
    kReadLatch = 458, kRingCounter = 322,
};

// Decoded snapshot of one channel; status is shared by both channels of a block, so position picks
// that channel's bits out of it.
struct Channel {
    uint32_t status;  // the block's status word (both channels)
    uint32_t mio;
    int32_t counter0;
    int32_t counter1;
    uint32_t speed;
    unsigned position;
    // Channel 0 owns bits 0 to 3 and channel 1 bits 4 to 7: status 0x0025 gives 5 for position 0
    // and 2 for position 1.
    uint32_t MotionState() const { return (status >> (4 * position)) & 0xF; }
    // Homed flags sit at bits 12 and 13, one per channel.
    bool Homed() const { return (status >> (12 + position)) & 1; }
    // Servo-on flags sit at bits 14 and 15, one per channel.
    bool ServoOn() const { return (status >> (14 + position)) & 1; }
};

class PulseModule : public testing::RunningBoard {
protected:
    // Each 26-byte block serves two channels, so channel 3 reads the block at NodeData + 26 as its
    // position 1. For position 1 the MIO word is at +4 and the counters at +16 and +20, with the
    // speed at +24, which ends the block. For position 0 they are at +2, +6, +10 and +14. The
    // 16-bit fields keep only the low half of what FdAt returns.
    Channel Read(unsigned channel) {
        const uint32_t block = host_.NodeData(kNode) + 26 * (channel / 2);
        const unsigned pos = channel % 2;
        const uint32_t counters = block + 6 + 10 * pos;
        return {host_.FdAt(block) & 0xFFFF, host_.FdAt(block + 2 + 2 * pos) & 0xFFFF,
                static_cast<int32_t>(host_.FdAt(counters)), static_cast<int32_t>(host_.FdAt(counters + 4)),
                host_.FdAt(counters + 8) & 0xFFFF, pos};
    }
    // The post's reply only says the command was taken, so the helper also waits for the status
    // word to show the servo on.
    void ServoOn(unsigned channel) {
        ASSERT_EQ(Post(kServoOn, {kNode, channel, 1}), kOk);
        ASSERT_TRUE(WaitFor([&] { return Read(channel).ServoOn(); }));
    }
    // Waits for motion state 0, then requires both counters to agree on the target and the speed
    // field to read zero.
    void ExpectRestAt(unsigned channel, int32_t target) {
        ASSERT_TRUE(WaitFor([&] { return Read(channel).MotionState() == 0; }));
        const Channel end = Read(channel);
        EXPECT_EQ(end.counter0, target);
        EXPECT_EQ(end.counter1, target);
        EXPECT_EQ(end.speed, 0u);
    }
    // The immediate reply of a getter, or its delayed reply.
    std::vector<uint32_t> Get(uint16_t code, const std::vector<uint32_t>& params, size_t values, bool delayed) {
        // A delayed getter asks for no immediate values and then collects the values from the
        // delayed reply. An empty immediate reply is returned as is, with no wait for a delayed
        // one.
        const auto reply = host_.Command(code, params, delayed ? 0 : values);
        if (!delayed || reply.empty()) return reply;
        return host_.TakeDelayedReply(values);
    }
};

TEST_F(PulseModule, ServoOnShowsInTheMioStatusAndStatusWord) {
    // The third word is 1 to switch the servo on and 0 to switch it off; only channel 1 is
    // addressed, so channel 0's bits must stay clear.
    ASSERT_EQ(Post(kServoOn, {kNode, 1, 1}), kOk);
    ASSERT_TRUE(WaitFor([&] { return (Read(1).mio & kMioServoOn) != 0; }));
    EXPECT_TRUE(Read(1).ServoOn());
    EXPECT_FALSE(Read(0).ServoOn());
    EXPECT_EQ(Read(0).mio, 0u);

    ASSERT_EQ(Post(kServoOn, {kNode, 1, 0}), kOk);
    ASSERT_TRUE(WaitFor([&] { return !Read(1).ServoOn(); }));
    EXPECT_EQ(Read(1).mio & kMioServoOn, 0u);
}

TEST_F(PulseModule, AlarmDropsTheServoUntilReset) {
    ServoOn(0);
    // The knob names node 5 and channel mask 0x1, so only channel 0 alarms.
    Knob("pm_alarm", "5 0x1");
    ASSERT_TRUE(WaitFor([&] { return (Read(0).mio & kMioAlarm) != 0; }));
    EXPECT_FALSE(Read(0).ServoOn());
    EXPECT_EQ(Read(1).mio & kMioAlarm, 0u);

    // The servo cannot come back on and a move does not start while the alarm stands.
    ASSERT_EQ(Post(kServoOn, {kNode, 0, 1}), kOk);
    EXPECT_EQ(Post(kMoveBy, {kNode, 0, 1000}), kNotStarted);
    // Four cycles give a wrongly accepted servo-on or move time to show before the checks.
    ASSERT_TRUE(board_->WaitCycles(4, testing::kWait));
    EXPECT_FALSE(Read(0).ServoOn());
    EXPECT_EQ(Read(0).counter0, 0);

    ASSERT_EQ(Post(kAlarmReset, {kNode, 0, 0}), kOk);  // 0 does not reset
    // Read at once after the post: a reset with 0 must leave the alarm bit standing.
    EXPECT_NE(Read(0).mio & kMioAlarm, 0u);
    ASSERT_EQ(Post(kAlarmReset, {kNode, 0, 1}), kOk);
    ASSERT_TRUE(WaitFor([&] { return (Read(0).mio & kMioAlarm) == 0; }));
    EXPECT_EQ(Read(0).MotionState(), 0u);
    ServoOn(0);
}

TEST_F(PulseModule, MovesEndAtTheirTargets) {
    ServoOn(0);
    ServoOn(1);
    ASSERT_EQ(Post(kMoveTo, {kNode, 0, 5000}), kOk);
    EXPECT_NE(Read(0).MotionState(), 0u);  // shown as soon as the command is taken
    ExpectRestAt(0, 5000);
    // A relative move from 5000 by -7000 ends at -2000.
    ASSERT_EQ(Post(kMoveBy, {kNode, 0, static_cast<uint32_t>(-7000)}), kOk);
    ExpectRestAt(0, -2000);
    EXPECT_EQ(Get(kTarget, {kNode, 0}, 1, true), (std::vector<uint32_t>{kOk, static_cast<uint32_t>(-2000)}));

    // Two channels: the values follow the mask's channels in ascending order.
    ASSERT_EQ(Post(kMoveBothBy, {kNode, 2, 0b11, 1500, static_cast<uint32_t>(-2500)}), kOk);
    ExpectRestAt(0, -500);
    ExpectRestAt(1, -2500);
    // Count 1 with mask 0b10 moves only channel 1, from -2500 by 500 to -2000; channel 0 must stay
    // at -500.
    ASSERT_EQ(Post(kMoveBothBy, {kNode, 1, 0b10, 500, 0}), kOk);
    ExpectRestAt(1, -2000);
    EXPECT_EQ(Read(0).counter0, -500);

    // An override gives a running move a new target.
    ASSERT_EQ(Post(kMoveTo, {kNode, 1, 200000000}), kOk);
    ASSERT_TRUE(WaitFor([&] { return Read(1).MotionState() == 2; }));  // at speed
    // The second reply word is 1 when a running move took the new target and 0 when the channel
    // was idle.
    EXPECT_EQ(Get(kOverrideMoveTo, {kNode, 1, 100000, 0}, 1, true), (std::vector<uint32_t>{kOk, 1}));
    ExpectRestAt(1, 100000);
    EXPECT_EQ(Get(kOverrideMoveTo, {kNode, 1, 0, 0}, 1, true), (std::vector<uint32_t>{kOk, 0}));  // idle
}

TEST_F(PulseModule, AlarmMidMoveEndsInAFullErrorStateWithNibble15) {
    ServoOn(0);
    ServoOn(1);
    ASSERT_EQ(Post(kMoveBy, {kNode, 0, 200000000}), kOk);
    ASSERT_EQ(Post(kMoveBy, {kNode, 1, 200000000}), kOk);
    // Waits until the move is under way, so the alarm lands mid-move.
    ASSERT_TRUE(WaitFor([&] { return Read(0).counter0 > 1000; }));
    Knob("pm_alarm", "5 0x1");
    ASSERT_TRUE(WaitFor([&] { return Read(0).MotionState() == kStateError; }));
    const Channel stopped = Read(0);
    EXPECT_EQ(stopped.speed & 0xF, 0xFu);  // the full state behind nibble 15
    EXPECT_EQ(stopped.speed, 0x1Fu);       // drive alarm
    EXPECT_LT(stopped.counter0, 200000000);
    // Three more cycles must not advance the stopped counter.
    ASSERT_TRUE(board_->WaitCycles(3, testing::kWait));
    EXPECT_EQ(Read(0).counter0, stopped.counter0);
    // The other channel goes on.
    EXPECT_EQ(Read(1).mio & kMioAlarm, 0u);
    const int32_t other = Read(1).counter0;
    ASSERT_TRUE(WaitFor([&] { return Read(1).counter0 > other; }));
    EXPECT_NE(Read(1).MotionState(), 0u);
    ASSERT_EQ(Post(kStopNow, {kNode, 1}), kOk);
    // The target is read before the wait, so this relies on an immediate stop leaving the counter
    // where it stood when the post returned.
    ExpectRestAt(1, Read(1).counter0);

    ASSERT_EQ(Post(kAlarmReset, {kNode, 0, 1}), kOk);
    // The reset clears the error state and the speed field's full state.
    ASSERT_TRUE(WaitFor([&] { return Read(0).MotionState() == 0; }));
    EXPECT_EQ(Read(0).speed, 0u);
}

// The speed field shows the command speed; above 65,535 pulses/s it counts hundreds
// with MIO bit 13 set. The speed range caps the working speed.
TEST_F(PulseModule, SpeedFieldAndSpeedRange) {
    ServoOn(0);
    ASSERT_EQ(Post(kSpeedPattern, {kNode, 0, 0, 200000, 0, 0}), kOk);  // no ramps
    ASSERT_EQ(Post(kRun, {kNode, 0, 0}), kOk);
    // 200000 pulses/s is above 65,535, so the field shows 2000 hundreds and sets MIO bit 13.
    ASSERT_TRUE(WaitFor([&] { return Read(0).speed == 2000; }));
    EXPECT_NE(Read(0).mio & (1u << 13), 0u);
    // The range of 50000 caps the next run; 50000 fits in 16 bits, so bit 13 must clear.
    ASSERT_EQ(Post(kSpeedRange, {kNode, 0, 50000}), kOk);
    ASSERT_EQ(Post(kRun, {kNode, 0, 1}), kOk);
    ASSERT_TRUE(WaitFor([&] { return Read(0).speed == 50000; }));
    EXPECT_EQ(Read(0).mio & (1u << 13), 0u);
    const int32_t before = Read(0).counter0;
    ASSERT_TRUE(WaitFor([&] { return Read(0).counter0 < before; }));  // direction 1 counts down
    ASSERT_EQ(Post(kStop, {kNode, 0, 0}), kOk);
    ASSERT_TRUE(WaitFor([&] { return Read(0).MotionState() == 0; }));
    // After the stop the two counters agree again.
    EXPECT_EQ(Read(0).counter1, Read(0).counter0);
}

TEST_F(PulseModule, HomingSearchesLatchesAndSucceeds) {
    ServoOn(0);
    // Moving to 7000 first gives homing a distance to cover back to zero.
    ASSERT_EQ(Post(kMoveTo, {kNode, 0, 7000}), kOk);
    ExpectRestAt(0, 7000);
    ASSERT_EQ(Post(kHomeStart, {kNode, 0}), kOk);
    // State 5 shows homing as soon as the command is taken, before the homed bit is set.
    EXPECT_EQ(Read(0).MotionState(), 5u);
    EXPECT_FALSE(Read(0).Homed());
    ASSERT_TRUE(WaitFor([&] { return Read(0).Homed(); }));
    EXPECT_EQ(Read(0).MotionState(), 0u);
    EXPECT_EQ(Read(0).counter0, 0);  // position-clear mode 0: both counters
    EXPECT_EQ(Read(0).counter1, 0);
    // A successful homing leaves the latch flag set.
    EXPECT_EQ(Get(kLatched, {kNode, 0}, 1, true), (std::vector<uint32_t>{kOk, 1}));

    // A stop during homing ends it without success.
    ASSERT_EQ(Post(kMoveTo, {kNode, 0, 7000}), kOk);
    ExpectRestAt(0, 7000);
    ASSERT_EQ(Post(kHomeStart, {kNode, 0}), kOk);
    // The stop follows the start before any homing could finish, so the homed bit must stay clear.
    ASSERT_EQ(Post(kStop, {kNode, 0, 1}), kOk);
    ASSERT_TRUE(board_->WaitCycles(3, testing::kWait));
    EXPECT_EQ(Read(0).MotionState(), 0u);
    EXPECT_FALSE(Read(0).Homed());
}

// The latch knob takes both counters of the selected channels as they stand; the
// flag stays until the latch is read.
TEST_F(PulseModule, LatchKnobLatchesUntilRead) {
    ServoOn(1);
    ASSERT_EQ(Post(kMoveTo, {kNode, 1, 3000}), kOk);
    ExpectRestAt(1, 3000);
    EXPECT_EQ(Get(kLatched, {kNode, 1}, 1, true), (std::vector<uint32_t>{kOk, 0}));
    Knob("pm_latch", "5 0x2");
    // Each poll sends a latch getter, since the flag only shows through the mailbox.
    ASSERT_TRUE(WaitFor([&] { return Get(kLatched, {kNode, 1}, 1, true) == std::vector<uint32_t>{kOk, 1}; }));
    // Moving away after the latch proves the latched values stay 3000, not the live counters.
    ASSERT_EQ(Post(kMoveTo, {kNode, 1, 0}), kOk);
    ExpectRestAt(1, 0);
    EXPECT_EQ(Get(kLatched, {kNode, 1}, 1, true), (std::vector<uint32_t>{kOk, 1}));
    EXPECT_EQ(Get(kLatched, {kNode, 0}, 1, true), (std::vector<uint32_t>{kOk, 0}));
    // Reading the latch clears the flag but keeps the values; with both counters latched at 3000,
    // both selectors return 3000.
    EXPECT_EQ(Get(kReadLatch, {kNode, 1, 1}, 1, true), (std::vector<uint32_t>{kOk, 3000}));
    EXPECT_EQ(Get(kLatched, {kNode, 1}, 1, true), (std::vector<uint32_t>{kOk, 0}));
    EXPECT_EQ(Get(kReadLatch, {kNode, 1, 0}, 1, true), (std::vector<uint32_t>{kOk, 3000}));  // kept
}

// An enabled ring counter reports its counter within 0 to its maximum, both ways.
TEST_F(PulseModule, RingCounterWraps) {
    ServoOn(0);
    // With the ring counter on, counter0 keeps counting plainly, while counter1 reports its count
    // wrapped into 0 to 999.
    ASSERT_EQ(Post(kRingCounter, {kNode, 0, 1, 1, 999}), kOk);  // feedback counter, 0 to 999
    ASSERT_EQ(Post(kMoveTo, {kNode, 0, 2500}), kOk);
    ASSERT_TRUE(WaitFor([&] { return Read(0).MotionState() == 0; }));
    EXPECT_EQ(Read(0).counter0, 2500);
    // 2500 wraps to 2500 mod 1000 = 500.
    EXPECT_EQ(Read(0).counter1, 500);
    ASSERT_EQ(Post(kMoveTo, {kNode, 0, static_cast<uint32_t>(-10)}), kOk);
    ASSERT_TRUE(WaitFor([&] { return Read(0).MotionState() == 0; }));
    // -10 wraps upward to 990.
    EXPECT_EQ(Read(0).counter1, 990);
    ASSERT_EQ(Post(kRingCounter, {kNode, 0, 1, 0, 999}), kOk);
    // Turning the ring off shows that the unwrapped count of -10 was kept underneath.
    EXPECT_TRUE(WaitFor([&] { return Read(0).counter1 == -10; }));
}

// A board file's pm_alarm and pm_latch lines for several nodes each act at power-up,
// on exactly the channels they name.
TEST(PulseModuleBoardFile, AlarmAndLatchLinesOfSeveralNodesActAtPowerUp) {
    BoardConfig config;
    std::string error;
    // The alarms name node 5 channel 0 and node 6 channel 1; the latches name node 5 channel 1 and
    // node 6 channel 0.
    ASSERT_TRUE(ParseBoardConfig("pm_alarm = 5 0x1\npm_alarm = 6 0x2\npm_latch = 5 0x2\npm_latch = 6 0x1\n"
                                 "[node 5]\nkind = io\nmodule = PM\n[node 6]\nkind = io\nmodule = PM\n",
                                 "pm.board", config, error))
        << error;
    SimBoard board(config);
    // With manual cycles nothing advances until the loop below runs cycles.
    board.SetManualCycles(true);
    board.Start();
    testing::HostSide host{board};
    const auto alarmed = [&](unsigned node, unsigned channel) {
        // The address matches Read's MIO word only for channels 0 and 1, the first block of the
        // node.
        return (host.FdAt(host.NodeData(node) + 2 + 2 * channel) & kMioAlarm) != 0;
    };
    const auto latched = [&](unsigned node, unsigned channel) {
        host.Command(kLatched, {node, channel});
        return host.TakeDelayedReply(1) == std::vector<uint32_t>{kOk, 1};
    };
    bool both = false;
    // Runs one cycle at a time, up to 3000, until both alarms show.
    for (unsigned i = 0; i < 3000 && !both; ++i) {
        both = alarmed(5, 0) && alarmed(6, 1);
        if (!both) {
            ASSERT_TRUE(board.WaitCycles(1, testing::kWait));
        }
    }
    EXPECT_TRUE(both);
    EXPECT_FALSE(alarmed(5, 1));
    EXPECT_FALSE(alarmed(6, 0));
    // Elements of a braced list are evaluated left to right, so the four getters run in the order
    // listed.
    EXPECT_EQ((std::vector<bool>{latched(5, 0), latched(5, 1), latched(6, 0), latched(6, 1)}),
              (std::vector<bool>{false, true, true, false}));
    board.Stop();
}

struct RoundTrip {
    const char* name;
    uint16_t set;
    std::vector<uint32_t> setWords;  // after node and channel
    uint16_t get;
    std::vector<uint32_t> getWords;  // after node and channel
    std::vector<uint32_t> expected;
    // Selects how Get collects the reply: immediate or delayed.
    bool delayed;
};

TEST_F(PulseModule, ConfigurationReadsBackWhatWasSet) {
    // Every case runs on channel 1 in order, and later cases depend on earlier ones. Property 24
    // must leave 23 at the 1000000 the case before set. Ring counter 0 must still read 0, 0 after
    // ring counter 1 is set.
    const RoundTrip cases[] = {
        {"speed pattern", 314, {1, 3000, 20000, 40000}, 316, {}, {1, 3000, 20000, 40000}, false},
        {"MIO property 23", 274, {23, 1000000}, 276, {23}, {1000000}, false},
        {"MIO property 24 apart", 274, {24, 7}, 276, {23}, {1000000}, false},
        {"ring counter 1", 322, {1, 1, 99999}, 324, {1}, {1, 99999}, true},
        {"ring counter 0 untouched", 322, {1, 1, 5}, 324, {0}, {0, 0}, true},
        {"filter b", 282, {0, 1}, 284, {1}, {1}, true},
        {"soft limit", 318, {1, static_cast<uint32_t>(-500), 500}, 320, {}, {1, static_cast<uint32_t>(-500), 500}, false},
        {"correction", 380, {2, 4095, 0, 15}, 382, {}, {2, 4095, 0, 15}, true},
    };
    for (const RoundTrip& c : cases) {
        SCOPED_TRACE(c.name);
        // Set and get words both start with the node and channel 1 before the case's own words.
        std::vector<uint32_t> set{kNode, 1};
        set.insert(set.end(), c.setWords.begin(), c.setWords.end());
        ASSERT_EQ(Post(c.set, set), kOk);
        std::vector<uint32_t> get{kNode, 1};
        get.insert(get.end(), c.getWords.begin(), c.getWords.end());
        std::vector<uint32_t> expected{kOk};
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        // The case's value count tells Get how many words to take after kOk.
        EXPECT_EQ(Get(c.get, get, c.expected.size(), c.delayed), expected);
    }
    // Channel 0 keeps its own settings.
    EXPECT_EQ(Get(316, {kNode, 0}, 4, false), (std::vector<uint32_t>{kOk, 2, 10000, 100000, 100000}));
}

}  // namespace
}  // namespace board

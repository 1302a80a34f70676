// The command mailbox as the driver relies on it.
#include <gtest/gtest.h>

#include "host_side.h"
#include "trovan/protocol.h"

namespace board {
namespace {

using testing::HostSide;
using testing::kWait;

// Status words the firmware writes into the first parameter word of the command record once it has
// taken a command; the tests compare that word with these values.
constexpr uint32_t kOk = static_cast<uint32_t>(DSP_IMD_REPLY_OK);
constexpr uint32_t kFull = static_cast<uint32_t>(DSP_QUE_FULL);
constexpr uint16_t kImmediateCode = 40;   // an immediate-reply code without behaviour yet
constexpr uint16_t kSetCommStates = 2;    // delayed reply
constexpr uint16_t kNodeInfoToDriver = 198;  // delayed reply

// Each test gets a freshly started default board whose cycles run only when a test calls
// WaitCycles, so each check lands in a known cycle.
class Mailbox : public ::testing::Test {
protected:
    void SetUp() override {
        board_->SetManualCycles(true);  // cycles run when the test runs them (WaitCycles)
        board_->Start();
    }
    void TearDown() override {
        board_->Stop();
        // After every test, the board must report zero unaligned and zero out-of-range accesses,
        // whatever the test itself checked.
        EXPECT_EQ(board_->UnalignedAccessCount(), 0u);
        EXPECT_EQ(board_->OutOfRangeAccessCount(), 0u);
    }
    // Fails the calling test with the board's error text when the board refuses the key or the
    // value.
    void Knob(const char* key, const char* value) {
        std::string error;
        ASSERT_TRUE(board_->SetKnob(key, value, error)) << error;
    }
    std::unique_ptr<SimBoard> board_ = SimBoard::MakeDefault();
    // Declared after board_, so board_ already holds the board when this member is built from it;
    // members are initialised in declaration order.
    HostSide host_{*board_};
};

// Top byte of the command header is the posted flag. Each of the 40 rounds posts, waits for that
// byte to clear, then checks that the counter and the status are already written.
TEST_F(Mailbox, ReplyAndCounterAreInPlaceWhenTheFlagClears) {
    for (uint32_t i = 0; i < 40; ++i) {
        const uint8_t before = host_.DpByte(kDpCommandCounter);
        host_.Post(kImmediateCode, {i, 0xA5A5A5A5, 7});
        // Spin without the region lock too, so the first view of a clear flag is checked.
        uint32_t header = 0;
        // Bounded by kWait, so a command that is never taken fails the ASSERT instead of hanging
        // the test.
        const auto end = std::chrono::steady_clock::now() + kWait;
        do {
            header = host_.Dp(kDpCommandHeader);
        } while ((header >> 24) != 0 && std::chrono::steady_clock::now() < end);
        ASSERT_EQ(header >> 24, 0u) << i;
        // The counter is one byte, so the expected value is cast to uint8_t: a counter at 255 must
        // read 0 after the next command.
        EXPECT_EQ(host_.DpByte(kDpCommandCounter), static_cast<uint8_t>(before + 1)) << i;
        EXPECT_EQ(host_.Dp(kDpCommandParams), kOk) << i;
        EXPECT_EQ(host_.Dp(kDpCommandParams + 4), 0u) << i;  // no stale parameter behind the status
    }
    const auto log = board_->RecentCommands();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().code, kImmediateCode);
    // Three 32-bit parameters give a length of 12 bytes.
    EXPECT_EQ(log.back().length, 12);
    // The last round posted i = 39.
    EXPECT_EQ(log.back().params, (std::vector<uint32_t>{39, 0xA5A5A5A5, 7}));
    EXPECT_EQ(log.back().counter, host_.DpByte(kDpCommandCounter));
    EXPECT_EQ(log.back().status, kOk);
}

// With false, Post leaves the doorbell alone, so the test drives the doorbell register itself.
TEST_F(Mailbox, OnlyARisingDoorbellEdgeCallsTheDsp) {
    host_.Post(kImmediateCode, {1}, false);
    host_.SetReg(kRegDoorbell, 1);
    ASSERT_TRUE(host_.WaitTaken());
    const uint64_t taken = board_->CommandsTaken();
    host_.Post(kImmediateCode, {2}, false);
    host_.SetReg(kRegDoorbell, 1);  // still high: no edge
    // Five cycles with the doorbell held high give the DSP time to act on it; the unchanged count
    // shows a level alone takes nothing.
    ASSERT_TRUE(board_->WaitCycles(5, kWait));
    EXPECT_EQ(board_->CommandsTaken(), taken);
    host_.SetReg(kRegDoorbell, 0);
    host_.SetReg(kRegDoorbell, 1);
    EXPECT_TRUE(host_.WaitTaken());
    EXPECT_EQ(host_.Reg(kRegDoorbell) & 1, 1u);  // the doorbell reads back as written
}

// queue_full 2 answers the next two commands with kFull and then reads back 0, so the third is
// accepted with kOk.
TEST_F(Mailbox, QueueFullKnobAnswersTheNextCommandsAndCountsDown) {
    Knob("queue_full", "2");
    for (uint32_t expected : {kFull, kFull, kOk}) {
        host_.Post(kSetCommStates, {0, 3, 0xFFFFFFFF});
        ASSERT_TRUE(host_.WaitTaken());
        EXPECT_EQ(host_.Dp(kDpCommandParams), expected);
    }
    EXPECT_EQ(board_->GetKnob("queue_full"), "0");
    // Only the accepted one brings a delayed reply.
    ASSERT_TRUE(host_.WaitDelayedReply());
    // Writing 0 to the delayed header frees the slot. The ten cycles that follow show that no
    // further reply arrives for the two refused commands.
    host_.SetDp(kDpDelayedHeader, 0);
    ASSERT_TRUE(board_->WaitCycles(10, kWait));
    EXPECT_EQ(host_.DpByte(kDpDelayedPresent), 0u);
}

TEST_F(Mailbox, IgnoredDoorbellLeavesTheCommandPosted) {
    Knob("ignore_doorbell", "1");
    const uint64_t taken = board_->CommandsTaken();
    host_.Post(kImmediateCode, {1});
    ASSERT_TRUE(board_->WaitCycles(10, kWait));
    uint32_t header = 0;
    ASSERT_TRUE(host_.ReadHeader(header));
    // Flag still 1 means the command stays posted and unread while the doorbell is ignored.
    EXPECT_EQ(header >> 24, 1u);
    EXPECT_EQ(board_->CommandsTaken(), taken);
    Knob("ignore_doorbell", "0");
    // Clearing the knob does not take the waiting command; the test rings again to get it taken.
    host_.Ring();
    EXPECT_TRUE(host_.WaitTaken());
}

// The delay runs on the firmware's clock: 30 cycles of 1 ms after the doorbell.
TEST_F(Mailbox, LateAcknowledgeStillTakesTheCommandOnce) {
    Knob("ack_delay_ms", "30");
    const uint64_t taken = board_->CommandsTaken();
    host_.Post(kImmediateCode, {5});
    host_.Ring();  // a driver ringing again must not make it run twice
    ASSERT_TRUE(board_->WaitCycles(29, kWait));
    EXPECT_EQ(board_->CommandsTaken(), taken);  // not yet
    // Runs at most two more cycles and stops as soon as the command is taken. The later 40 cycles
    // then show the second ring did not queue a second run.
    for (int cycle = 0; cycle < 2 && board_->CommandsTaken() == taken; ++cycle) ASSERT_TRUE(board_->WaitCycles(1, kWait));
    ASSERT_TRUE(host_.WaitTaken());
    ASSERT_TRUE(board_->WaitCycles(40, kWait));
    EXPECT_EQ(board_->CommandsTaken(), taken + 1);
}

TEST_F(Mailbox, CommandWaitsWhileTheHostHoldsTheCommandRegion) {
    ASSERT_TRUE(host_.Lock(kRegionPcToDsp));
    const uint64_t taken = board_->CommandsTaken();
    host_.Post(kImmediateCode, {1});
    ASSERT_TRUE(board_->WaitCycles(5, kWait));
    EXPECT_EQ(board_->CommandsTaken(), taken);
    // With the region held, no status is written over the first parameter, which still holds the
    // posted 1.
    EXPECT_EQ(host_.Dp(kDpCommandParams), 1u);  // the record is untouched
    host_.Unlock(kRegionPcToDsp);
    EXPECT_TRUE(host_.WaitTaken());
}

TEST_F(Mailbox, DelayedRepliesComeOneAtATimeWithCodeAndCounter) {
    host_.Post(kSetCommStates, {0, 3, 0xFFFFFFFF});
    ASSERT_TRUE(host_.WaitTaken());
    EXPECT_EQ(host_.Dp(kDpCommandParams), kOk);
    const uint8_t first = host_.DpByte(kDpCommandCounter);
    host_.Post(kNodeInfoToDriver, {0});
    ASSERT_TRUE(host_.WaitTaken());
    const uint8_t second = host_.DpByte(kDpCommandCounter);

    ASSERT_TRUE(host_.WaitDelayedReply());
    // Delayed header layout: code in bits 0–15, counter in bits 16–23, present flag in bit 24. For
    // example, code 2 with counter 7 gives 0x01070002.
    EXPECT_EQ(host_.Dp(kDpDelayedHeader), kSetCommStates | (uint32_t{first} << 16) | (1u << 24));
    EXPECT_EQ(host_.Dp(kDpDelayedReply), kOk);
    ASSERT_TRUE(board_->WaitCycles(10, kWait));
    // The slot holds one reply, so the second stays queued until the host clears the header.
    EXPECT_EQ(host_.Dp(kDpDelayedHeader) & 0xFFFF, kSetCommStates);  // the second waits

    host_.SetDp(kDpDelayedHeader, 0);
    ASSERT_TRUE(host_.WaitDelayedReply());
    EXPECT_EQ(host_.Dp(kDpDelayedHeader), kNodeInfoToDriver | (uint32_t{second} << 16) | (1u << 24));
}

// A delay of N cycles posts the reply in the N-th cycle after the command was taken:
// the node-table load (1) in the very next one, the communication-state change (3) in
// the third.
TEST_F(Mailbox, ADelayedReplyComesInTheCycleItsDelayNames) {
    const struct {
        uint16_t code;
        std::vector<uint32_t> params;
        int cycles;
    } cases[] = {{kNodeInfoToDriver, {0}, 1}, {kSetCommStates, {0, 3, 0xFFFFFFFF}, 3}};
    for (const auto& c : cases) {
        host_.Post(c.code, c.params);
        ASSERT_TRUE(host_.WaitTaken());
        // For a delay of N, this checks after cycles 1 to N−1 that nothing is present. For N = 3
        // that is after cycles 1 and 2; the reply must then be there after the third.
        for (int cycle = 1; cycle < c.cycles; ++cycle) {
            ASSERT_TRUE(board_->WaitCycles(1, kWait));
            EXPECT_EQ(host_.DpByte(kDpDelayedPresent), 0u) << c.code << " cycle " << cycle;
        }
        ASSERT_TRUE(board_->WaitCycles(1, kWait));
        EXPECT_EQ(host_.Dp(kDpDelayedHeader) & 0xFFFF, c.code);
        // Clears the slot so the next case's reply is not held behind this one.
        host_.SetDp(kDpDelayedHeader, 0);
    }
}

TEST_F(Mailbox, WithheldDelayedReplyComesWhenReleased) {
    Knob("withhold_delayed_reply", "1");
    host_.Post(kNodeInfoToDriver, {0});
    ASSERT_TRUE(host_.WaitTaken());
    // Ten cycles exceed both delays exercised above, so an absent reply here is withheld, not
    // late.
    ASSERT_TRUE(board_->WaitCycles(10, kWait));
    EXPECT_EQ(host_.DpByte(kDpDelayedPresent), 0u);
    Knob("withhold_delayed_reply", "0");
    ASSERT_TRUE(host_.WaitDelayedReply());
    EXPECT_EQ(host_.Dp(kDpDelayedHeader) & 0xFFFF, kNodeInfoToDriver);
}

// Holding the DSP-to-PC region blocks the delayed reply in the same way the command region blocks
// the command.
TEST_F(Mailbox, DelayedReplyWaitsWhileTheHostHoldsItsRegion) {
    ASSERT_TRUE(host_.Lock(kRegionDspToPc));
    host_.Post(kNodeInfoToDriver, {0});
    ASSERT_TRUE(host_.WaitTaken());
    ASSERT_TRUE(board_->WaitCycles(10, kWait));
    EXPECT_EQ(host_.DpByte(kDpDelayedPresent), 0u);
    host_.Unlock(kRegionDspToPc);
    EXPECT_TRUE(host_.WaitDelayedReply());
}

TEST(MailboxKnobs, RejectBadValuesAndReadBack) {
    auto board = SimBoard::MakeDefault();
    std::string error;
    // Refused values: a negative count, a non-numeric flag, three fields for a two-field knob and
    // an unknown key. The unknown key's name appears in the error text.
    EXPECT_FALSE(board->SetKnob("queue_full", "-1", error));
    EXPECT_FALSE(board->SetKnob("ignore_doorbell", "maybe", error));
    EXPECT_FALSE(board->SetKnob("hold_region", "0x4 10 3", error));
    EXPECT_FALSE(board->SetKnob("no_such_knob", "1", error));
    EXPECT_NE(error.find("no_such_knob"), std::string::npos);
    ASSERT_TRUE(board->SetKnob("hold_region", "0x10 250", error));
    EXPECT_EQ(board->GetKnob("hold_region"), "0x10 250");
    ASSERT_TRUE(board->SetKnob("ack_delay_ms", "70", error));
    EXPECT_EQ(board->GetKnob("ack_delay_ms"), "70");
    // An unknown key reads back as an empty string.
    EXPECT_EQ(board->GetKnob("no_such_knob"), "");

    struct Row { const char* key; const char* value; const char* readBack; };
    // A lone raise_alarm mask reads back in hex with 1 as its second field.
    const Row good[] = {{"raise_alarm", "0x3 -7", "0x3 -7"}, {"raise_alarm", "4", "0x4 1"},
                        {"not_ready", "0x80000000", "0x80000000"}, {"servo_on_cycles", "0", "0"},
                        {"motion_speedup", "250", "250"}};
    for (const Row& row : good) {
        ASSERT_TRUE(board->SetKnob(row.key, row.value, error)) << row.key << ": " << error;
        EXPECT_EQ(board->GetKnob(row.key), row.readBack) << row.key;
    }
    // Also refused: a raise_alarm second field of 200, an empty value, a motion_speedup of 0 and a
    // non-numeric cycle count.
    for (const Row& row : {Row{"raise_alarm", "0x1 200", ""}, Row{"raise_alarm", "", ""},
                           Row{"motion_speedup", "0", ""}, Row{"servo_on_cycles", "x", ""}}) {
        EXPECT_FALSE(board->SetKnob(row.key, row.value, error)) << row.key << " " << row.value;
    }
    EXPECT_EQ(board->GetKnob("motion_speedup"), "250");  // a refused value changes nothing
}

// A DSP restarted by the reset takes commands before its first cycle; the counter
// runs on from there through that cycle, so the counter the driver read when it saw
// a command taken is the one the delayed reply carries.
TEST_F(Mailbox, CounterRunsOnThroughTheFirstCycleAfterAReset) {
    // Raising and then clearing the reset bit restarts the DSP before the command is posted.
    host_.SetReg(kRegControl, kControlDspReset);
    host_.SetReg(kRegControl, 0);
    host_.Post(kNodeInfoToDriver, {0});
    ASSERT_TRUE(host_.WaitTaken());
    const uint8_t taken = host_.DpByte(kDpCommandCounter);
    ASSERT_TRUE(host_.WaitDelayedReply());
    EXPECT_EQ(host_.DpByte(kDpCommandCounter), taken);
    // The counter byte of the delayed header equals the counter the host read when the command was
    // taken.
    EXPECT_EQ((host_.Dp(kDpDelayedHeader) >> 16) & 0xFF, taken);
}

}  // namespace
}  // namespace board

// The single- and multi-axis handlers: the DSP records they post, the busy check
// against the DSP's motion state and the driver's motion marks (skipped by a listed
// replay), the done queries, the refusals of what the senders should have checked,
// and a move that runs to its target on the firmware model.
#include <gtest/gtest.h>

#include <cstring>

#include "driver_harness.h"
#include "motion_test_peer.h"
#include "servo_data.h"

namespace vexa {
namespace {

using namespace std::chrono_literals;

// A mask with only bits 4 and 5 set, for requests whose mask names only non-servo nodes: a
// multi-axis move over it is accepted and its done query reads 1.
constexpr uint32_t kIoNodes = 0x30;  // nodes 4 and 5 of the default board
// No node sits in this slot, so a done query naming it answers DF_ERR_NODE_NOT_PRESENT and leaves
// its variable untouched.
constexpr uint32_t kEmptyNode = 6;
constexpr int32_t kOk = DSP_IMD_REPLY_OK;

// Builds the expected 35-word multi-axis record: count, mask, positions from word 2, sequence id
// in word 34, every other word 0; positions must hold at most 32 values. Example: MxRecord(2, 0x5,
// {100, uint32_t(-200)}, 0) gives {2, 5, 100, 0xFFFFFF38, 0, ..., 0}.
std::vector<uint32_t> MxRecord(uint32_t count, uint32_t mask, std::vector<uint32_t> positions, uint32_t seq) {
    std::vector<uint32_t> record(35, 0);
    record[0] = count;
    record[1] = mask;
    for (size_t i = 0; i < positions.size(); ++i) record[2 + i] = positions[i];
    record[34] = seq;
    return record;
}

class MotionHandlers : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(h.Start(), kx::STATUS_SUCCESS);
        // The cases use servo axes 0 to 3; Until steps the harness until the driver's axis map
        // shows all four, so no case meets an axis not yet known.
        ASSERT_TRUE(h.Until([this] { return AxisMap() == 0xF; })) << "the node table never arrived";
        kx::ClearTraceCapture();
    }
    uint32_t AxisMap() {
        uint32_t mask = 0;
        h.Request({DF_GN_GET_AXIS_MAP, Addr(&mask)});
        return mask;
    }
    void Knob(const std::string& key, const std::string& value) {
        std::string error;
        ASSERT_TRUE(h.Board().SetKnob(key, value, error)) << error;
    }
    // The done query's word 0 (0 when answered) and the variable, which starts at 77.
    std::pair<int32_t, uint32_t> Done(std::vector<DF_SLOT> slots) {
        // The variable's address goes in as the last slot; a refusal that never writes it leaves
        // the sentinel 77 visible in the result.
        uint32_t var = 77;
        slots.push_back(Addr(&var));
        const Outcome o = h.Request(slots);
        return {o.Word(0), var};
    }
    // True only when the query was answered (word 0 is 0) and the variable reads 1; an error
    // answer counts as not done.
    bool AxisDone(uint32_t axis) { return Done({DF_SX_IS_DONE, axis}) == std::pair<int32_t, uint32_t>{0, 1}; }
    void AwaitIdle(uint32_t mask) {
        // Each case of a table waits here first, so the motion of an earlier case cannot make the
        // next one read busy.
        ASSERT_TRUE(h.Until([&] { return Done({DF_MX_IS_DONE, 0, mask}).second == 1; }));
    }
    void ServoOn(uint32_t axis) { ASSERT_TRUE(SwitchServoOn(h, axis)) << "axis " << axis; }
    board::TakenCommand LastTaken() {
        const auto taken = h.Board().RecentCommands();
        // An empty history gives a default record, so a comparison fails instead of calling back()
        // on an empty vector.
        return taken.empty() ? board::TakenCommand{} : taken.back();
    }
    // Runs the handler of `slots` under the mailbox lock, after the marks of `marked`
    // were set under the same hold; `listed` runs it as the listed replay does.
    NTSTATUS RunMarked(std::vector<DF_SLOT> slots, uint32_t marked, bool listed, int32_t* word0 = nullptr) {
        int32_t reply = 0;
        kx::Request request(kx::MajorFunction::DeviceControl);
        DfCall call;
        // A listed call has no client request, as in the replay, and takes its layout from the
        // id's listed entry rather than the request's slots.
        call.request = listed ? nullptr : &request;
        call.pParam = slots.data();
        call.slots = slots.size();
        call.out = reinterpret_cast<uint8_t*>(&reply);
        call.outLength = sizeof reply;
        call.listed = listed;
        if (listed) call.layout = &FindId(static_cast<uint32_t>(slots[0]))->listed;  // as the replay sets it
        // Marking and the handler share one hold of the mailbox lock, so no other post runs
        // between the marks being set and the handler's busy check.
        const NTSTATUS status = peer.UnderMailboxLock([&] {
            for (uint32_t axis = 0; axis < kAxes; ++axis)
                if (marked & (1u << axis)) peer.SetAxisMark(axis, kMarkMoving);
            return peer.Call(call);
        });
        if (word0 != nullptr) *word0 = reply;
        return status;
    }

    DriverHarness h;
    MotionTestPeer peer{h.Device()};
};

TEST_F(MotionHandlers, PostsTheRecordOfEachOperation) {
    struct Case {
        const char* name;
        std::vector<DF_SLOT> slots;
        uint16_t code;
        std::vector<uint32_t> record;
    } const cases[] = {
        {"relative move", {DF_SX_MOVE_START, 1, DF_SLOT(-1500)}, 58, {1, uint32_t(-1500), 0}},
        {"relative move, even id", {DF_SX_MOVE, 2, 300}, 58, {2, 300, 0}},
        {"absolute move", {DF_SX_MOVE_TO_START, 3, 4000}, 60, {3, 4000, 0}},
        {"velocity move", {DF_SX_VMOVE_START, 0, 1}, 62, {0, 1}},
        {"decelerating stop", {DF_SX_STOP, 0}, 64, {0}},
        {"immediate stop", {DF_SX_STOP_EMG, 0}, 66, {0}},
        {"set correction", {DF_SX_SET_CORRECTION, 2, 1, 50, 700, 3}, 70, {2, 1, 50, 700, 3}},
        {"get correction", {DF_SX_GET_CORRECTION, 2}, 72, {2}},
        {"multi-axis move", {DF_MX_MOVE_START, 2, 0x5, 100, DF_SLOT(-200)}, 74, MxRecord(2, 0x5, {100, uint32_t(-200)}, 0)},
        {"multi-axis move to", {DF_MX_MOVE_TO_START, 1, 0x8, 9}, 76, MxRecord(1, 0x8, {9}, 0)},
        {"multi-axis velocity move", {DF_MX_VMOVE_START, 2, 0x3, 0x2}, 78, {2, 0x3, 0x2}},
        {"multi-axis stop", {DF_MX_STOP, 2, 0x3}, 80, {2, 0x3}},
        {"multi-axis immediate stop", {DF_MX_STOP_EMG, 2, 0x3}, 82, {2, 0x3}},
    };
    // Each case checks the code, the length at 4 bytes a record word (a multi-axis move: 35 words,
    // 140 bytes) and the words; a non-listed move carries 0 where a listed one carries its
    // sequence id.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AwaitIdle(0xF);
        const Outcome o = h.Request(c.slots);
        EXPECT_EQ(o.dispatch, kx::STATUS_SUCCESS);
        EXPECT_EQ(o.Word(0), kOk);
        const board::TakenCommand taken = LastTaken();
        EXPECT_EQ(taken.code, c.code);
        EXPECT_EQ(taken.length, 4 * c.record.size());
        EXPECT_EQ(taken.params, c.record);
    }
}

TEST_F(MotionHandlers, CorrectionReadsBackBehindTheStatus) {
    ASSERT_EQ(h.Request({DF_SX_SET_CORRECTION, 1, 2, DF_SLOT(-40), 900, 6}).Word(0), kOk);
    // A 20-byte output holds word 0, the status, then the four values set above in slot order: 2,
    // -40, 900, 6.
    const Outcome o = h.Request({DF_SX_GET_CORRECTION, 1}, 20);
    EXPECT_EQ(o.information, 20u);
    EXPECT_EQ(o.Word(1), 2);
    EXPECT_EQ(o.Word(2), -40);
    EXPECT_EQ(o.Word(3), 900);
    EXPECT_EQ(o.Word(4), 6);
}

// A start a few ticks earlier: the DSP still shows the axis idle, the mark does not.
TEST_F(MotionHandlers, MarkedAxisIsBusyUnlessReplayedFromAList) {
    struct Case {
        const char* name;
        std::vector<DF_SLOT> slots;
        uint32_t marked;
        bool listed;
        NTSTATUS expected;
    } const cases[] = {
        {"single move", {DF_SX_MOVE_START, 1, 10}, 0x2, false, kx::STATUS_CANCELLED},
        {"single move to", {DF_SX_MOVE_TO, 1, 10}, 0x2, false, kx::STATUS_CANCELLED},
        {"velocity move", {DF_SX_VMOVE_START, 1, 0}, 0x2, false, kx::STATUS_CANCELLED},
        {"mask, last axis marked", {DF_MX_MOVE_START, 2, 0x9, 1, 2}, 0x8, false, kx::STATUS_CANCELLED},
        {"mask velocity move", {DF_MX_VMOVE_START, 1, 0x4, 0}, 0x4, false, kx::STATUS_CANCELLED},
        {"mask of other axes", {DF_MX_MOVE_START, 1, 0x1, 1}, 0x8, false, kx::STATUS_SUCCESS},
        {"mask of I/O nodes", {DF_MX_MOVE_START, 0, kIoNodes}, 0, false, kx::STATUS_SUCCESS},
        {"listed single move", {DF_SX_MOVE, 1, 10, 42}, 0x2, true, kx::STATUS_SUCCESS},
    };
    // Masks are bit per axis: mask 0x9 covers axes 0 and 3, so marking axis 3 (0x8) refuses it,
    // while mask 0x1 against mark 0x8 shares no axis and is posted. A refusal posts nothing; an
    // accepted call posts exactly one command.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AwaitIdle(0xF);
        const uint64_t before = h.Board().CommandsTaken();
        EXPECT_EQ(RunMarked(c.slots, c.marked, c.listed), c.expected);
        EXPECT_EQ(h.Board().CommandsTaken(), before + (c.expected == kx::STATUS_SUCCESS ? 1 : 0));
    }
    // The last case is the listed move, whose fourth slot, 42, lands in record word 2.
    EXPECT_EQ(LastTaken().params, (std::vector<uint32_t>{1, 10, 42}));  // the item's sequence id in word 2
    EXPECT_GE(CountTrace("[VexaKORDDevice::WDMKORD_ApiMxMoveStart] dwAxis[9]nBusyCheck[5]"), 1u);
}

TEST_F(MotionHandlers, ListedMultiAxisMoveTakesItsPositionsAndSequenceId) {
    const int32_t positions[3] = {7, -8, 9};
    // Listed, the positions come through an address as the listed layout reads them, and the
    // sequence id 5 fills word 34; marks on all three axes do not refuse it.
    ASSERT_EQ(RunMarked({DF_MX_MOVE_TO, 3, 0x7, Addr(positions), 5}, 0x7, true), kx::STATUS_SUCCESS);
    const board::TakenCommand taken = LastTaken();
    EXPECT_EQ(taken.code, 76);
    EXPECT_EQ(taken.params, MxRecord(3, 0x7, {7, uint32_t(-8), 9}, 5));
}

TEST_F(MotionHandlers, MovingAxisIsBusyThroughTheRouter) {
    ServoOn(2);
    ASSERT_EQ(h.Request({DF_SX_VMOVE_START, 2, 0}).Word(0), kOk);
    // Waits until the DSP itself reports motion, not just the driver's mark, so the refusals below
    // come from the DSP's motion state.
    ASSERT_TRUE(h.Until([&] {
        uint32_t state = 0;
        h.Request({DF_ST_SX_READ_MOTION_STATE, 2, Addr(&state)});
        return state != 0 && state != servo::kMotionStateMarked;
    }));
    const uint64_t before = h.Board().CommandsTaken();
    // The multi-axis mask 0x6 includes axis 2, so both requests are refused: cancelled at
    // dispatch, completed with no information and no command posted.
    for (const std::vector<DF_SLOT>& slots : {std::vector<DF_SLOT>{DF_SX_MOVE_START, 2, 10},
                                              std::vector<DF_SLOT>{DF_MX_MOVE_TO_START, 2, 0x6, 1, 2}}) {
        const Outcome o = h.Request(slots);
        EXPECT_EQ(o.dispatch, kx::STATUS_CANCELLED);
        EXPECT_TRUE(o.completed);
        EXPECT_EQ(o.status, kx::STATUS_CANCELLED);
        EXPECT_EQ(o.information, 0u);
    }
    EXPECT_EQ(h.Board().CommandsTaken(), before);
    EXPECT_EQ(Done({DF_SX_IS_DONE, 2}), (std::pair<int32_t, uint32_t>{0, 0}));
    // The immediate stop brings the axis back to idle before the fixture's teardown.
    ASSERT_EQ(h.Request({DF_SX_STOP_EMG, 2}).Word(0), kOk);
    EXPECT_TRUE(h.Until([&] { return AxisDone(2); }));
}

// Only a move the DSP accepts marks its axes: a refused one leaves the axis idle.
TEST_F(MotionHandlers, RefusedMoveMarksNothing) {
    ServoOn(3);
    // The knob is set before each request: one use makes one queue-full answer, as the listed
    // queue-full test shows with the value 2 giving two.
    Knob("queue_full", "1");
    EXPECT_EQ(h.Request({DF_SX_MOVE_START, 3, 100}).Word(0), DSP_QUE_FULL);
    EXPECT_EQ(VexaKORDDeviceTestPeer(h.Device()).MotionMark(3, kMarkAxis), kMarkNone);
    Knob("queue_full", "1");
    EXPECT_EQ(h.Request({DF_MX_MOVE_START, 1, 0x8, 100}).Word(0), DSP_QUE_FULL);
    EXPECT_EQ(VexaKORDDeviceTestPeer(h.Device()).MotionMark(3, kMarkAxis), kMarkNone);
    EXPECT_TRUE(AxisDone(3));
}

TEST_F(MotionHandlers, MoveEndsAtItsTarget) {
    // The knob shortens the run on the firmware model; the absolute move to 25000 and the relative
    // move of -5000 leave the count at 20000.
    Knob("motion_speedup", "50");
    ServoOn(0);
    ASSERT_EQ(h.Request({DF_SX_MOVE_TO_START, 0, 25000}).Word(0), kOk);
    ASSERT_TRUE(h.Until([&] { return AxisDone(0); }));
    ASSERT_EQ(h.Request({DF_SX_MOVE_START, 0, DF_SLOT(-5000)}).Word(0), kOk);
    ASSERT_TRUE(h.Until([&] { return AxisDone(0); }));
    int32_t count = 0;
    h.Request({DF_ST_GET_COUNT, 0, 0, Addr(&count)});
    EXPECT_EQ(count, 20000);
}

TEST_F(MotionHandlers, DoneQueries) {
    struct Case {
        const char* name;
        std::vector<DF_SLOT> slots;  // the variable's address follows
        int32_t word0;
        uint32_t var;
    } const cases[] = {
        {"idle axis", {DF_SX_IS_DONE, 1}, 0, 1},
        {"empty slot", {DF_SX_IS_DONE, kEmptyNode}, DF_ERR_NODE_NOT_PRESENT, 77},
        {"I/O node", {DF_SX_IS_DONE, 4}, DF_ERR_NOT_SERVO_AXIS, 0},
        {"axis outside 0 to 31", {DF_SX_IS_DONE, 32}, DF_ERR_PARAM_RANGE, 77},
        {"empty mask", {DF_MX_IS_DONE, 0, 0}, 0, 1},
        {"idle axes", {DF_MX_IS_DONE, 4, 0xF}, 0, 1},
        {"I/O nodes only", {DF_MX_IS_DONE, 2, kIoNodes}, 0, 1},
        {"mask with an empty slot", {DF_MX_IS_DONE, 2, 0x1 | (1u << kEmptyNode)}, DF_ERR_NODE_NOT_PRESENT, 77},
    };
    // Range and missing-node errors leave the variable at 77, while an I/O node answers
    // DF_ERR_NOT_SERVO_AXIS and still writes 0; an empty mask or a mask of I/O nodes only reads
    // done.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Done(c.slots), (std::pair<int32_t, uint32_t>{c.word0, c.var}));
    }
    // Adding 0u gives both ids the type uint32_t, so the braced list deduces one element type; a
    // zero address slot answers DF_ERR_NULL_POINTER.
    for (const uint32_t id : {DF_SX_IS_DONE + 0u, DF_MX_IS_DONE + 0u}) {
        EXPECT_EQ(h.Request({id, 0, 0, 0}).Word(0), DF_ERR_NULL_POINTER);
    }
}

TEST_F(MotionHandlers, MarkedAxisIsNotDone) {
    uint32_t single = 77, multi = 77;
    // The DSP shows axis 3 idle, but its mark alone makes both queries read 0; mask 0x9 includes
    // axis 3.
    ASSERT_EQ(RunMarked({DF_SX_IS_DONE, 3, Addr(&single)}, 0x8, false), kx::STATUS_SUCCESS);
    ASSERT_EQ(RunMarked({DF_MX_IS_DONE, 2, 0x9, Addr(&multi)}, 0x8, false), kx::STATUS_SUCCESS);
    EXPECT_EQ(single, 0u);
    EXPECT_EQ(multi, 0u);
}

TEST_F(MotionHandlers, RefusesWhatTheSenderShouldHaveChecked) {
    const std::vector<DF_SLOT> cases[] = {
        {DF_SX_MOVE_START, 32, 1},
        {DF_SX_VMOVE_START, 0xFFFFFFFF, 0},
        {DF_SX_STOP, 40},
        {DF_SX_GET_CORRECTION, 32},
        {DF_MX_MOVE_START, 33, 0x1},
    };
    const uint64_t before = h.Board().CommandsTaken();
    for (const std::vector<DF_SLOT>& slots : cases) {
        // Padding gives each request 40 slots, so every handler has all the slots it could read;
        // axes 32, 40 and 0xFFFFFFFF fall outside 0 to 31, and a count of 33 exceeds the 32
        // positions a record holds.
        std::vector<DF_SLOT> padded = slots;
        padded.resize(40, 0);
        const Outcome o = h.Request(padded);
        EXPECT_EQ(o.dispatch, kx::STATUS_INVALID_PARAMETER) << std::hex << slots[0];
        EXPECT_EQ(o.Word(0), DF_ERR_PARAM_RANGE) << std::hex << slots[0];
    }
    int32_t tooMany[40] = {};
    // The listed path refuses a count of 33 as well; the 40-word array keeps any read of the
    // positions inside it, and across all cases no command reaches the DSP.
    EXPECT_EQ(RunMarked({DF_MX_MOVE, 33, 0x1, Addr(tooMany), 1}, 0, true), kx::STATUS_INVALID_PARAMETER);
    EXPECT_EQ(h.Board().CommandsTaken(), before);
}

}  // namespace
}  // namespace vexa

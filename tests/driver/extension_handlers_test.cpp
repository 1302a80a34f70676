// The axis extension handlers: the records they post, the delayed replies of the
// latch, absolute-mode, alarm-code and rotary queries as the firmware model
// answers them, the master table (which changes only on an accepted command and
// survives a device reset), and the rotary moves' busy check and motion marks.
#include <gtest/gtest.h>

#include <cstring>

#include "driver_harness.h"
#include "motion_test_peer.h"

namespace vexa {
namespace {

constexpr int32_t kOk = DSP_IMD_REPLY_OK;

class ExtensionHandlers : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(h.Start(), kx::STATUS_SUCCESS);
        ASSERT_TRUE(h.AwaitAxisMap()) << "the node table never arrived";
        kx::ClearTraceCapture();
    }
    void Knob(const std::string& key, const std::string& value) {
        std::string error;
        ASSERT_TRUE(h.Board().SetKnob(key, value, error)) << error;
    }
    board::TakenCommand LastTaken() {
        const auto taken = h.Board().RecentCommands();
        return taken.empty() ? board::TakenCommand{} : taken.back();
    }
    // A query whose reply comes later: the reply words (status first) once completed.
    std::vector<int32_t> Delayed(const std::vector<DF_SLOT>& slots, size_t values) {
        auto call = h.Begin(slots, static_cast<uint32_t>(4 * (values + 1)), h.File());
        EXPECT_EQ(call->dispatch, kx::STATUS_PENDING);
        EXPECT_TRUE(WaitCompleted(*call));
        std::vector<int32_t> words(values + 1);
        std::memcpy(words.data(), call->request.SystemBuffer(), 4 * words.size());
        return words;
    }
    int32_t Master(uint32_t axis) {
        int32_t master = 77;
        EXPECT_EQ(h.Request({DF_MS_GET_MASTER_AXIS, axis, Addr(&master)}).status, kx::STATUS_SUCCESS);
        return master;
    }
    void ServoOn(uint32_t axis) { ASSERT_TRUE(SwitchServoOn(h, axis)) << "axis " << axis; }

    DriverHarness h;
    MotionTestPeer peer{h.Device()};
};

TEST_F(ExtensionHandlers, PostsTheRecordOfEachCommand) {
    struct Case {
        const char* name;
        std::vector<DF_SLOT> slots;
        uint16_t code;
        std::vector<uint32_t> record;
    } const cases[] = {
        {"latch set", {DF_LTC_SET_CONFIG, 2, 1, 3}, 474, {2, 1, 3}},
        {"latch get", {DF_LTC_GET_CONFIG, 2}, 476, {2}},
        {"absolute mode", {DF_GN_SET_ABS_MODE, 1, 1}, 482, {1, 1}},
        {"absolute update: one word 0 whatever the slots hold", {DF_GN_ABS_UPDATE, 9, 9}, 486, {0}},
        {"absolute home", {DF_GN_SET_ABS_HOME, 3}, 488, {3}},
        {"ring counter", {DF_CFG_SET_RING_CNTR, 1, 1, DF_SLOT(-500), 7281000}, 490,
         {1, 1, uint32_t(-500), 7281000}},
        {"ring counter get", {DF_CFG_GET_RING_CNTR, 1}, 492, {1}},
        {"unregister", {DF_MS_UNREGISTER_SLAVE, 40}, 496, {40}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome o = h.Request(c.slots, 16);
        EXPECT_EQ(o.dispatch, kx::STATUS_SUCCESS);
        EXPECT_EQ(LastTaken().code, c.code);
        EXPECT_EQ(LastTaken().params, c.record);
    }
    // The ring counter and latch settings come back unchanged behind the status.
    const Outcome ring = h.Request({DF_CFG_GET_RING_CNTR, 1}, 16);
    EXPECT_EQ(ring.Word(1), 1);
    EXPECT_EQ(ring.Word(2), -500);
    EXPECT_EQ(ring.Word(3), 7281000);
    const Outcome latch = h.Request({DF_LTC_GET_CONFIG, 2}, 12);
    EXPECT_EQ(latch.Word(1), 1);
    EXPECT_EQ(latch.Word(2), 3);
}

TEST_F(ExtensionHandlers, DelayedQueriesAnswerWhatTheFirmwareKeeps) {
    ServoOn(1);
    // Latch: armed, the input rises, both counts are captured.
    ASSERT_EQ(h.Request({DF_ST_SET_COUNT, 1, 0, 1234}).dispatch, kx::STATUS_SUCCESS);
    ASSERT_EQ(h.Request({DF_LTC_SET_CONFIG, 1, 1, 0}).Word(0), kOk);
    EXPECT_EQ(Delayed({DF_LTC_IS_LATCHED, 1}, 1), (std::vector<int32_t>{kOk, 0}));
    h.Step(3);
    Knob("latch", "0x2");
    h.Step(2);
    EXPECT_EQ(Delayed({DF_LTC_IS_LATCHED, 1}, 1), (std::vector<int32_t>{kOk, 1}));
    EXPECT_EQ(Delayed({DF_LTC_READ_LATCH, 1, 0}, 1), (std::vector<int32_t>{kOk, 1234}));
    EXPECT_EQ(Delayed({DF_LTC_READ_LATCH, 1, 1}, 1), (std::vector<int32_t>{kOk, 1234}));
    EXPECT_EQ(LastTaken().params, (std::vector<uint32_t>{1, 1}));

    ASSERT_EQ(h.Request({DF_GN_SET_ABS_MODE, 1, 1}).Word(0), kOk);
    EXPECT_EQ(Delayed({DF_GN_GET_ABS_MODE, 1}, 1), (std::vector<int32_t>{kOk, 1}));
    EXPECT_EQ(Delayed({DF_GN_GET_ABS_MODE, 2}, 1), (std::vector<int32_t>{kOk, 0}));

    EXPECT_EQ(Delayed({DF_CFG_SET_ROTATE_AXIS, 2, 1}, 0), (std::vector<int32_t>{kOk}));
    EXPECT_EQ(Delayed({DF_CFG_GET_ROTATE_AXIS_INFO, 2}, 2), (std::vector<int32_t>{kOk, 1, 262144}));
    EXPECT_EQ(Delayed({DF_CFG_GET_ROTATE_AXIS_INFO, 3}, 2), (std::vector<int32_t>{kOk, 0, 262144}));

    EXPECT_EQ(Delayed({DF_GN_GET_ALARM_CODE, 3}, 1), (std::vector<int32_t>{kOk, 0}));
    Knob("raise_alarm", "0x8 -7");
    h.Step(2);
    EXPECT_EQ(Delayed({DF_GN_GET_ALARM_CODE, 3}, 1), (std::vector<int32_t>{kOk, -7}));
    ASSERT_EQ(h.Request({DF_GN_SET_ALARM_RES, 3}).dispatch, kx::STATUS_SUCCESS);
    h.Step(2);
    EXPECT_EQ(Delayed({DF_GN_GET_ALARM_CODE, 3}, 1), (std::vector<int32_t>{kOk, 0}));
}

// A query the driver gives up on carries the acknowledge time-out, never success.
TEST_F(ExtensionHandlers, GivenUpQueryReportsTheTimeOut) {
    h.Peer().SetReplyTickLimit(5);
    Knob("withhold_delayed_reply", "1");
    EXPECT_EQ(Delayed({DF_GN_GET_ALARM_CODE, 0}, 1)[0], DSP_IMD_REPLY_TIMEOUT);
}

TEST_F(ExtensionHandlers, MasterTableGuardsTheRegistration) {
    for (uint32_t axis = 0; axis < 32; ++axis) EXPECT_EQ(Master(axis), -1) << axis;
    EXPECT_EQ(Master(40), 77);  // outside the table: nothing written

    EXPECT_EQ(h.Request({DF_MS_REGISTER_SLAVE, 3, 1}).Word(0), kOk);
    EXPECT_EQ(LastTaken().code, 494);
    EXPECT_EQ(LastTaken().params, (std::vector<uint32_t>{3, 1}));
    EXPECT_EQ(Master(3), 1);
    const uint64_t taken = h.Board().CommandsTaken();
    const Outcome again = h.Request({DF_MS_REGISTER_SLAVE, 3, 2});
    EXPECT_EQ(again.Word(0), DF_ERR_SLAVE_REGISTERED);
    const Outcome circular = h.Request({DF_MS_REGISTER_SLAVE, 1, 3});
    EXPECT_EQ(circular.Word(0), DF_ERR_SLAVE_CIRCULAR);
    EXPECT_EQ(h.Board().CommandsTaken(), taken);  // neither was posted

    // A device reset leaves the table alone.
    auto reset = h.Begin({DF_GN_RESET_DEVICE, 0xFF}, 4, h.File());
    ASSERT_TRUE(WaitCompleted(*reset));
    EXPECT_EQ(Master(3), 1);

    EXPECT_EQ(h.Request({DF_MS_UNREGISTER_SLAVE, 3}).Word(0), kOk);
    EXPECT_EQ(Master(3), -1);
}

// A command the DSP did not accept changes nothing, so that the resend of a full
// queue registers the slave instead of finding it registered.
TEST_F(ExtensionHandlers, RefusedRegistrationLeavesTheTable) {
    Knob("queue_full", "1");
    EXPECT_EQ(h.Request({DF_MS_REGISTER_SLAVE, 2, 0}).Word(0), DSP_QUE_FULL);
    EXPECT_EQ(Master(2), -1);
    EXPECT_EQ(h.Request({DF_MS_REGISTER_SLAVE, 2, 0}).Word(0), kOk);
    EXPECT_EQ(Master(2), 0);
    Knob("queue_full", "1");
    EXPECT_EQ(h.Request({DF_MS_UNREGISTER_SLAVE, 2}).Word(0), DSP_QUE_FULL);
    EXPECT_EQ(Master(2), 0);
}

TEST_F(ExtensionHandlers, RotaryMovesAreSingleAxisMoves) {
    struct Case {
        uint32_t id;
        uint16_t code;
    } const cases[] = {
        {DF_SX_RMOVE_START, 506}, {DF_SX_RMOVE, 506}, {DF_SX_RMOVE_TO_START, 508},
        {DF_SX_RMOVE_TO, 508},    {DF_SX_RSEARCH_START, 510}, {DF_SX_RSEARCH, 510},
    };
    ServoOn(2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        ASSERT_TRUE(h.Until([&] {
            uint32_t done = 0;
            h.Request({DF_SX_IS_DONE, 2, Addr(&done)});
            return done == 1;
        }));
        EXPECT_EQ(h.Request({c.id, 2, 90000}).Word(0), kOk);
        EXPECT_EQ(LastTaken().code, c.code);
        EXPECT_EQ(LastTaken().params, (std::vector<uint32_t>{2, 90000, 0}));
        // Marked at once: a done query or a second start right after says busy.
        EXPECT_EQ(h.Peer().MotionMark(2, kMarkAxis), kMarkMoving);
        uint32_t done = 77;
        h.Request({DF_SX_IS_DONE, 2, Addr(&done)});
        EXPECT_EQ(done, 0u);
        EXPECT_EQ(h.Request({c.id, 2, 1}).status, kx::STATUS_CANCELLED);
    }
    EXPECT_EQ(h.Request({DF_SX_RSEARCH_START, 32, 1}).Word(0), DF_ERR_PARAM_RANGE);

    // The listed replay skips the check and carries the item's sequence id.
    std::vector<DF_SLOT> slots{DF_SX_RMOVE_TO, 1, 5000, 9};
    kx::Request request(kx::MajorFunction::DeviceControl);
    int32_t reply = 0;
    DfCall call;
    call.pParam = slots.data();
    call.slots = slots.size();
    call.out = reinterpret_cast<uint8_t*>(&reply);
    call.outLength = sizeof reply;
    call.listed = true;
    call.layout = &FindId(DF_SX_RMOVE_TO)->listed;  // as the replay sets it
    peer.UnderMailboxLock([&] {
        peer.SetAxisMark(1, kMarkMoving);
        return peer.Call(call);
    });
    EXPECT_EQ(LastTaken().code, 508);
    EXPECT_EQ(LastTaken().params, (std::vector<uint32_t>{1, 5000, 9}));
}

}  // namespace
}  // namespace vexa

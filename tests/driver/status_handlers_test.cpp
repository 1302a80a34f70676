// The status handlers: the servo node data and the FDPRAM status area decoded, what
// each query does with an axis it cannot answer, the motion mark behind the motion
// state, and the records of the three setters. The decoding cases stop the firmware
// so that the window holds what the test put there.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "driver_harness.h"
#include "servo_data.h"

namespace vexa {
namespace {

using namespace std::chrono_literals;

class StatusHandlers : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(h.Start(), kx::STATUS_SUCCESS);
        ASSERT_TRUE(h.AwaitAxisMap()) << "the node table never loaded";
    }
    void FreezeFirmware() { h.Board().Stop(); }
    void PokeServo(uint32_t axis, uint32_t offset, uint32_t value) {
        std::vector<uint8_t> bytes(4);
        std::memcpy(bytes.data(), &value, 4);
        h.Board().PokeFdpram(fdpram::kCyclicData + peer.Node(axis).DPRAMoffset + offset, bytes);
    }
    // The query's word 0 (0 when it answered without a refusal) and the variable,
    // which starts at 77.
    std::pair<int32_t, int32_t> Query(std::vector<DF_SLOT> slots) {
        int32_t var = 77;
        slots.push_back(Addr(&var));
        const Outcome o = h.Request(slots);
        return {o.Word(0), var};
    }

    DriverHarness h;
    VexaKORDDeviceTestPeer peer = h.Peer();
};

TEST_F(StatusHandlers, ServoDataDecoded) {
    FreezeFirmware();
    struct Case {
        const char* name;
        uint32_t offset, value;
        std::vector<DF_SLOT> slots;  // the variable's address follows
        int32_t expected;
    } const cases[] = {
        {"torque 0xFFF", servo::kStatusWord, 0xFFF, {DF_ST_GET_TORQUE, 1}, -1},
        {"torque 0x7FF", servo::kStatusWord, 0x7FF, {DF_ST_GET_TORQUE, 1}, 2047},
        {"last error 0xFF", servo::kStatusWord, 0xFFu << 21, {DF_ST_SX_GET_LAST_ERROR, 1}, -1},
        {"last error 5", servo::kStatusWord, 5u << 21, {DF_ST_SX_GET_LAST_ERROR, 1}, 5},
        {"motion mode", servo::kStatusWord, (0xAu << 17) | (0xFu << 13), {DF_ST_GET_MOTION_MODE, 1}, 0xA},
        {"motion state", servo::kStatusWord, 0x3u << 13, {DF_ST_SX_READ_MOTION_STATE, 1}, 3},
        {"multi-turn 0x8000", servo::kMultiTurnCount, 0x8000, {DF_ST_GET_MULTI_REV_CNT, 1}, -32768},
        {"one-turn position", servo::kOneTurnPosition, 0xFFFFFFFEu, {DF_ST_GET_ONE_REV_POS, 1}, -2},
        {"MIO statuses", servo::kMioStatus, 0xA5, {DF_ST_READ_MIO_STATUSES, 1}, 0xA5},
        {"command speed", servo::kCommandSpeed, 1234, {DF_ST_GET_SPEED, 1, 0}, 1234},
        {"feedback speed", servo::kFeedbackSpeed, 0xFFFFFFF6u, {DF_ST_GET_SPEED, 1, 1}, -10},
        {"speed selector 3", servo::kFeedbackSpeed, 5, {DF_ST_GET_SPEED, 1, 3}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PokeServo(1, c.offset, c.value);
        const auto [word0, var] = Query(c.slots);
        EXPECT_EQ(word0, 0);
        EXPECT_EQ(var, c.expected);
    }
}

TEST_F(StatusHandlers, CountersBySelector) {
    FreezeFirmware();
    PokeServo(2, servo::kCommandCounter, 1000);
    PokeServo(2, servo::kFeedbackCounter, 990);
    const std::pair<uint32_t, int32_t> cases[] = {{0, 1000}, {1, 990}, {2, -10}, {5, 0}};
    for (const auto& [selector, expected] : cases) {
        SCOPED_TRACE(selector);
        EXPECT_EQ(Query({DF_ST_GET_COUNT, 2, selector}).second, expected);
    }
}

// Map 9's state is bits 4 to 7 of the word at byte 12; map 3's last error is the
// signed byte at 16 + 3. A map outside 0 to 15: the state query writes nothing, the
// last-error query writes 0.
TEST_F(StatusHandlers, InterpolationMapStatesAndErrors) {
    FreezeFirmware();
    h.Board().PokeFdpram(fdpram::kIxMotionState + 4, {0x5F, 0x00, 0x00, 0x00});
    h.Board().PokeFdpram(fdpram::kIxLastError + 3, {0xFE});
    EXPECT_EQ(Query({DF_ST_IX_READ_MOTION_STATE, 9}).second, 5);
    EXPECT_EQ(Query({DF_ST_IX_READ_MOTION_STATE, 8}).second, 0xF);
    EXPECT_EQ(Query({DF_ST_IX_READ_MOTION_STATE, 16}).second, 77);
    EXPECT_EQ(Query({DF_ST_IX_GET_LAST_ERROR, 3}).second, -2);
    EXPECT_EQ(Query({DF_ST_IX_GET_LAST_ERROR, 16}).second, 0);
}

// What each query does with a network I/O node (4), an empty slot (9) and an axis
// outside the table (40).
TEST_F(StatusHandlers, AxesThatCannotBeAnswered) {
    struct Case {
        std::vector<DF_SLOT> slots;
        int32_t word0, var;
    } const cases[] = {
        {{DF_ST_GET_SPEED, 4, 0}, 0, 77},
        {{DF_ST_GET_COUNT, 4, 0}, 0, 77},
        {{DF_ST_GET_TORQUE, 4}, 0, 77},
        {{DF_ST_SX_READ_MOTION_STATE, 4}, 0, 77},
        {{DF_ST_GET_MOTION_MODE, 4}, 0, 77},
        {{DF_ST_SX_GET_LAST_ERROR, 4}, 0, 77},
        {{DF_ST_READ_MIO_STATUSES, 4}, DF_ERR_NOT_SERVO_AXIS, 0},
        {{DF_ST_READ_MIO_STATUSES, 9}, DF_ERR_NODE_NOT_PRESENT, 77},
        {{DF_ST_GET_MULTI_REV_CNT, 4}, DF_ERR_NOT_SERVO_AXIS, 77},
        {{DF_ST_GET_ONE_REV_POS, 9}, DF_ERR_NOT_SERVO_AXIS, 77},
        {{DF_ST_GET_SPEED, 40, 0}, 0, 77},
        {{DF_ST_SX_READ_MOTION_STATE, 40}, 0, 77},
        {{DF_ST_GET_COUNT, 40, 0}, DF_ERR_PARAM_RANGE, 77},
        {{DF_ST_READ_MIO_STATUSES, 40}, DF_ERR_PARAM_RANGE, 77},
        {{DF_ST_GET_ONE_REV_POS, 40}, DF_ERR_PARAM_RANGE, 77},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "id 0x" << std::hex << c.slots[0] << " axis " << std::dec << c.slots[1]);
        const auto [word0, var] = Query(c.slots);
        EXPECT_EQ(word0, c.word0);
        EXPECT_EQ(var, c.var);
    }
    int32_t var = 0;
    const Outcome axisMapClear = [&] {
        h.Board().PokeDpram32(dpram::kAxisMapMask, 0x7);
        return h.Request({DF_ST_READ_MIO_STATUSES, 3, Addr(&var)});
    }();
    EXPECT_EQ(axisMapClear.Word(0), DF_ERR_NOT_SERVO_AXIS);
}

// An axis the driver marked as moving reads 5 while the DSP still shows it idle.
TEST_F(StatusHandlers, MotionStateOfAMarkedAxis) {
    peer.StopAutomaticTicks();  // the mark must not age away
    FreezeFirmware();
    PokeServo(0, servo::kStatusWord, 0);
    peer.SetMotionMarks(58, {0});
    EXPECT_EQ(Query({DF_ST_SX_READ_MOTION_STATE, 0}).second, 5);
    PokeServo(0, servo::kStatusWord, 2u << 13);
    EXPECT_EQ(Query({DF_ST_SX_READ_MOTION_STATE, 0}).second, 2);
}

TEST_F(StatusHandlers, SettersPostTheirRecords) {
    struct Case {
        std::vector<DF_SLOT> slots;
        uint16_t code;
        std::vector<uint32_t> record;
    } const cases[] = {
        {{DF_ST_SET_COUNT, 1, 1, static_cast<DF_SLOT>(-5)}, 148, {1, 1, 0xFFFFFFFBu}},
        {{DF_ST_SET_MULTI_REV_CNT, 2, 3}, 156, {2, 3}},
        {{DF_ST_SET_ONE_REV_POS, 3, 1000}, 158, {3, 1000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const Outcome o = h.Request(c.slots);
        EXPECT_EQ(o.status, kx::STATUS_SUCCESS);
        EXPECT_EQ(o.information, 4u);
        const board::TakenCommand taken = h.Board().RecentCommands().back();
        EXPECT_EQ(taken.code, c.code);
        EXPECT_EQ(taken.params, c.record);
    }
}

}  // namespace
}  // namespace vexa

// Servo, alarm, motion and listed-motion behaviour of the firmware, seen through the
// mailbox and the status window as the driver sees them.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "host_side.h"
#include "trovan/protocol.h"

namespace board {
namespace {

using testing::HostSide;
using testing::kWait;

constexpr uint32_t kOk = static_cast<uint32_t>(DSP_IMD_REPLY_OK);
constexpr uint32_t kFull = static_cast<uint32_t>(DSP_QUE_FULL);
constexpr uint32_t kServoOnBit = 1u << 7;
constexpr uint32_t kAlarmBit = 1u << 5;

enum Code : uint16_t {
    kServo = 6, kSimulation = 12, kAlarmReset = 30, kSpeedPattern = 42, kMoveBy = 58, kMoveTo = 60,
    kRun = 62, kStop = 64, kStopNow = 66, kMultiMoveBy = 74, kMultiMoveTo = 76, kSetCount = 148,
    kListStart = 160, kListEnd = 162, kListSuspend = 164, kListResume = 166, kListSetSeq = 168,
    kSoftLimit = 46, kSetAckMode = 460, kMultiStop = 80, kMultiStopNow = 82, kMapAxes = 86, kLineBy = 94,
    kMapStop = 114, kMapStopNow = 116,
};

struct Servo {
    uint32_t mio;
    uint32_t status;
    int32_t command;
    int32_t feedback;
    int32_t commandSpeed;
    uint32_t MotionState() const { return (status >> 13) & 0xF; }
    uint32_t MotionMode() const { return (status >> 17) & 0xF; }
    int32_t LastError() const { return static_cast<int8_t>(status >> 21); }
};

class FirmwareModel : public testing::RunningBoard {
protected:
    Servo Read(unsigned axis) {
        const uint32_t base = host_.NodeData(axis);
        return {host_.FdAt(base), host_.FdAt(base + 4), static_cast<int32_t>(host_.FdAt(base + 8)),
                static_cast<int32_t>(host_.FdAt(base + 12)), static_cast<int32_t>(host_.FdAt(base + 16))};
    }
    void ServoOn(std::initializer_list<unsigned> axes) {
        for (unsigned axis : axes) ASSERT_EQ(Post(kServo, {axis, 1}), kOk);
        for (unsigned axis : axes) ASSERT_TRUE(WaitFor([&] { return (Read(axis).mio & kServoOnBit) != 0; })) << axis;
    }
    // Waits for the end of the axis's motion and checks where it came to rest.
    void ExpectRestAt(unsigned axis, int32_t target) {
        ASSERT_TRUE(WaitFor([&] { return Read(axis).MotionState() == 0; }));
        const Servo end = Read(axis);
        EXPECT_EQ(end.command, target);
        EXPECT_EQ(end.feedback, target);
        EXPECT_EQ(end.commandSpeed, 0);
        EXPECT_EQ(end.MotionMode(), 0u);
    }
    bool ListBit(uint32_t mask, unsigned list) { return (host_.Fd(mask) >> list) & 1; }
    uint32_t ListSeqId(unsigned list) { return (host_.Fd(kFdListSequenceIds + 2 * (list & ~1u)) >> (16 * (list % 2))) & 0xFFFF; }
    // Waits until the axis is at rest, checks over 200 more cycles that it stays
    // where it came to rest, and gives that command count.
    int32_t RestingCommand(unsigned axis) {
        EXPECT_TRUE(WaitFor([&] { return Read(axis).MotionState() == 0; }));
        const int32_t rest = Read(axis).command;
        EXPECT_TRUE(board_->WaitCycles(200, kWait));
        EXPECT_EQ(Read(axis).command, rest) << "axis " << axis;
        EXPECT_EQ(Read(axis).MotionState(), 0u) << "axis " << axis;
        return rest;
    }
    // Reads true while the list is held by a stop: suspended and not ready.
    bool Held(unsigned list) { return ListBit(kFdListSuspendedMask, list) && !ListBit(kFdListReadyMask, list); }
};

TEST_F(FirmwareModel, ServoComesOnAfterTheDelayAndClearsTheBusyBitInAckMode1) {
    Knob("servo_on_cycles", "20");
    ASSERT_EQ(Post(kSetAckMode, {1}), kOk);
    host_.SetDp(kDpServoOnBusy, 0b0110);  // the driver set the bits of axes 1 and 2
    Knob("not_ready", "0x4");
    ASSERT_EQ(Post(kServo, {1, 1}), kOk);
    ASSERT_EQ(Post(kServo, {2, 1}), kOk);
    EXPECT_EQ(Read(1).mio & kServoOnBit, 0u);  // not yet
    EXPECT_NE(host_.Dp(kDpServoOnBusy) & 0b0010, 0u);
    ASSERT_TRUE(WaitFor([&] { return (Read(1).mio & kServoOnBit) != 0; }));
    ASSERT_TRUE(WaitFor([&] { return host_.Dp(kDpServoOnBusy) == 0; }));
    EXPECT_EQ(Read(2).mio & kServoOnBit, 0u);  // a drive that is not ready stays off

    ASSERT_EQ(Post(kServo, {1, 0}), kOk);
    ASSERT_TRUE(WaitFor([&] { return (Read(1).mio & kServoOnBit) == 0; }));
}

TEST_F(FirmwareModel, AckMode0LeavesTheBusyMaskAlone) {
    host_.SetDp(kDpServoOnBusy, 0b0001);
    ServoOn({0});
    ASSERT_TRUE(board_->WaitCycles(3, kWait));
    EXPECT_EQ(host_.Dp(kDpServoOnBusy), 0b0001u);
}

TEST_F(FirmwareModel, AlarmStopsTheAxisUntilReset) {
    ServoOn({0});
    ASSERT_EQ(Post(kRun, {0, 0}), kOk);
    Knob("raise_alarm", "0x1 -7");
    ASSERT_TRUE(WaitFor([&] { return (Read(0).mio & kAlarmBit) != 0; }));
    Servo s = Read(0);
    EXPECT_EQ(s.mio & kServoOnBit, 0u);
    EXPECT_EQ(s.MotionState(), 0u);
    EXPECT_EQ(s.LastError(), -7);
    EXPECT_EQ(host_.Dp(kDpCommandParams), kOk);

    ASSERT_EQ(Post(kServo, {0, 1}), kOk);  // refused while in alarm
    ASSERT_TRUE(board_->WaitCycles(5, kWait));
    EXPECT_EQ(Read(0).mio & kServoOnBit, 0u);

    ASSERT_EQ(Post(kAlarmReset, {0}), kOk);
    s = Read(0);
    EXPECT_EQ(s.mio & kAlarmBit, 0u);
    EXPECT_EQ(s.LastError(), 0);
    ServoOn({0});
}

TEST_F(FirmwareModel, MovesEndExactlyAtTheirTarget) {
    ServoOn({0});
    // A long move lasts more than one cycle, so the host, which reads before it runs
    // the next cycle, sees it run; a short one may end in the cycle after it was
    // accepted.
    struct Case { uint16_t code; int32_t value; int32_t target; bool isLong; };
    const Case cases[] = {
        {kMoveBy, 10000, 10000, true}, {kMoveBy, -2501, 7499, true}, {kMoveTo, -30000, -30000, true},
        {kMoveTo, -30000, -30000, false}, {kMoveBy, 1, -29999, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.code << " " << c.value);
        ASSERT_EQ(Post(c.code, {0, static_cast<uint32_t>(c.value), 0}), kOk);
        if (c.isLong) {
            const Servo s = Read(0);
            EXPECT_NE(s.MotionState(), 0u);  // from the moment the move is accepted
            EXPECT_EQ(s.MotionMode(), 1u);
        }
        ExpectRestAt(0, c.target);
    }
}

TEST_F(FirmwareModel, SpeedPatternShapesTheMove) {
    ServoOn({1});
    // Record order: axis, mode, acc, dec, work, ini, end. A slow pattern keeps the axis
    // moving for many cycles; its command speed never exceeds the working speed.
    ASSERT_EQ(Post(kSpeedPattern, {1, 1, 100000, 100000, 50000, 0, 0}), kOk);
    ASSERT_EQ(Post(kMoveBy, {1, 100000, 0}), kOk);
    unsigned cycles = 0;
    ASSERT_TRUE(WaitFor([&] {
        const Servo s = Read(1);
        EXPECT_LE(s.commandSpeed, 50000);
        ++cycles;
        return s.MotionState() == 0;
    }));
    EXPECT_GT(cycles, 10u);  // 2.5 s of profile at 100 ms per cycle
    EXPECT_EQ(Read(1).command, 100000);
}

// Mode 0 runs at the working speed from the start, without ramps.
TEST_F(FirmwareModel, SpeedModeZeroHasNoRamps) {
    ServoOn({1});
    ASSERT_EQ(Post(kSpeedPattern, {1, 0, 100000, 100000, 50000, 0, 0}), kOk);
    ASSERT_EQ(Post(kMoveBy, {1, 1000000, 0}), kOk);
    ASSERT_TRUE(WaitFor([&] { return Read(1).commandSpeed != 0; }));
    const Servo s = Read(1);
    EXPECT_EQ(s.commandSpeed, 50000);
    EXPECT_EQ(s.MotionState(), 2u);
    ASSERT_EQ(Post(kStopNow, {1}), kOk);
}

// A pattern that arrives during a move shapes the next move, not this one.
TEST_F(FirmwareModel, SpeedPatternDuringAMoveLeavesItAlone) {
    ServoOn({1});
    ASSERT_EQ(Post(kSpeedPattern, {1, 1, 100000, 100000, 50000, 0, 0}), kOk);
    ASSERT_EQ(Post(kMoveBy, {1, 100000, 0}), kOk);
    ASSERT_EQ(Post(kSpeedPattern, {1, 0, 0, 0, 5000000, 0, 0}), kOk);
    ASSERT_TRUE(WaitFor([&] {
        const Servo s = Read(1);
        EXPECT_LE(s.commandSpeed, 50000);
        return s.MotionState() == 0;
    }));
    ExpectRestAt(1, 100000);
}

// An enabled soft limit is never passed, with or without ramps: the move stops at
// or before it, without an alarm; the axis comes back, and passes freely once the
// limit is disabled.
TEST_F(FirmwareModel, SoftLimitsAreNeverPassed) {
    ServoOn({2});
    const uint32_t minus1000 = static_cast<uint32_t>(-1000);
    for (const uint32_t mode : {0u, 2u}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(Post(kSpeedPattern, {2, mode, 4000000, 4000000, 2000000, 0, 0}), kOk);
        ASSERT_EQ(Post(kMoveTo, {2, 0, 0}), kOk);
        ExpectRestAt(2, 0);
        ASSERT_EQ(Post(kSoftLimit, {2, 1, minus1000, 1000}), kOk);
        int32_t highest = 0;
        ASSERT_EQ(Post(kMoveBy, {2, 500000, 0}), kOk);
        ASSERT_TRUE(WaitFor([&] {
            highest = std::max(highest, Read(2).command);
            return Read(2).MotionState() == 0;
        }));
        EXPECT_LE(highest, 1000);
        EXPECT_GT(Read(2).command, 0);
        EXPECT_EQ(Read(2).mio & kAlarmBit, 0u);
        EXPECT_NE(Read(2).mio & kServoOnBit, 0u);
        int32_t lowest = 0;
        ASSERT_EQ(Post(kMoveTo, {2, static_cast<uint32_t>(-500000), 0}), kOk);
        ASSERT_TRUE(WaitFor([&] {
            lowest = std::min(lowest, Read(2).command);
            return Read(2).MotionState() == 0;
        }));
        EXPECT_GE(lowest, -1000);
        ASSERT_EQ(Post(kMoveTo, {2, 10, 0}), kOk);
        ExpectRestAt(2, 10);
        ASSERT_EQ(Post(kSoftLimit, {2, 0, minus1000, 1000}), kOk);
        ASSERT_EQ(Post(kMoveTo, {2, 300000, 0}), kOk);
        ExpectRestAt(2, 300000);
    }
}

TEST_F(FirmwareModel, DeceleratingStopEndsShortOfTheTargetAndEmergencyStopAtOnce) {
    ServoOn({0, 1});
    ASSERT_EQ(Post(kSpeedPattern, {0, 1, 400000, 400000, 400000, 0, 0}), kOk);
    ASSERT_EQ(Post(kMoveBy, {0, 50000000, 0}), kOk);
    ASSERT_TRUE(WaitFor([&] { return Read(0).command > 100000; }));
    ASSERT_EQ(Post(kStop, {0}), kOk);
    const int32_t atStop = Read(0).command;
    EXPECT_NE(Read(0).MotionState(), 0u);  // it ramps down
    ASSERT_TRUE(WaitFor([&] { return Read(0).MotionState() == 0; }));
    const Servo stopped = Read(0);
    EXPECT_GT(stopped.command, atStop);
    EXPECT_LT(stopped.command, 50000000);
    EXPECT_EQ(stopped.feedback, stopped.command);

    ASSERT_EQ(Post(kRun, {1, 1}), kOk);  // direction 1 counts down
    ASSERT_TRUE(WaitFor([&] { return Read(1).command < -100000; }));
    ASSERT_EQ(Post(kStopNow, {1}), kOk);
    const Servo s = Read(1);
    EXPECT_EQ(s.MotionState(), 0u);
    EXPECT_EQ(s.commandSpeed, 0);
    ASSERT_TRUE(board_->WaitCycles(3, kWait));
    EXPECT_EQ(Read(1).command, s.command);
    EXPECT_EQ(Read(1).feedback, s.command);
}

TEST_F(FirmwareModel, MultiAxisPositionsGoToTheMaskBitsInAscendingOrder) {
    ServoOn({0, 1, 2, 3});
    std::vector<uint32_t> record(35, 0);
    record[0] = 2;
    record[1] = 0b1010;  // axes 1 and 3
    record[2] = 30000;
    record[3] = static_cast<uint32_t>(-50000);
    ASSERT_EQ(Post(kMultiMoveBy, record), kOk);
    EXPECT_EQ(Read(1).MotionMode(), 6u);
    ExpectRestAt(1, 30000);
    ExpectRestAt(3, -50000);
    EXPECT_EQ(Read(0).command, 0);
    EXPECT_EQ(Read(2).command, 0);

    record[1] = 0b0111;  // axes 0, 1, 2 to targets
    record[2] = 11000;
    record[3] = 22000;
    record[4] = 33000;
    ASSERT_EQ(Post(kMultiMoveTo, record), kOk);
    for (unsigned axis = 0; axis < 3; ++axis) ExpectRestAt(axis, 11000 * static_cast<int32_t>(axis + 1));
    EXPECT_EQ(Read(3).command, -50000);
}

TEST_F(FirmwareModel, ListedMovesRunInOrderWithReadyMaskAndSequenceIds) {
    Knob("motion_speedup", "10");  // the first item runs for many cycles
    ServoOn({0});
    ASSERT_EQ(Post(kSpeedPattern, {0, 1, 100000, 100000, 50000, 0, 0}), kOk);
    constexpr unsigned kList = 2;
    constexpr uint32_t kBit = 1u << kList;
    auto seqId = [&] { return (host_.Fd(kFdListSequenceIds + 2 * kList) >> (16 * (kList % 2))) & 0xFFFF; };
    EXPECT_NE(host_.Fd(kFdListReadyMask) & kBit, 0u);
    ASSERT_EQ(Post(kListStart, {kList, 0, 0b0001}), kOk);
    EXPECT_NE(host_.Fd(kFdListStartedMask) & kBit, 0u);

    ASSERT_EQ(Post(kMoveBy, {0, 20000, 11}), kOk);  // runs at once
    EXPECT_EQ(seqId(), 11u);
    EXPECT_NE(host_.Fd(kFdListReadyMask) & kBit, 0u);
    ASSERT_EQ(Post(kMoveTo, {0, 5000, 12}), kOk);  // waits behind it: the list is full
    EXPECT_EQ(host_.Fd(kFdListReadyMask) & kBit, 0u);
    EXPECT_EQ(Post(kMoveBy, {0, 1, 13}), kFull);
    EXPECT_EQ(seqId(), 11u);
    ASSERT_TRUE(WaitFor([&] { return seqId() == 12; }));
    EXPECT_NE(host_.Fd(kFdListReadyMask) & kBit, 0u);
    ExpectRestAt(0, 5000);

    ASSERT_EQ(Post(kListSuspend, {kList, 0}), kOk);
    EXPECT_EQ(host_.Fd(kFdListReadyMask) & kBit, 0u);
    EXPECT_NE(host_.Fd(kFdListSuspendedMask) & kBit, 0u);
    ASSERT_EQ(Post(kListResume, {kList, 0}), kOk);
    EXPECT_NE(host_.Fd(kFdListReadyMask) & kBit, 0u);
    EXPECT_EQ(host_.Fd(kFdListSuspendedMask) & kBit, 0u);
    ASSERT_EQ(Post(kListSetSeq, {kList, 0xBEEF}), kOk);
    EXPECT_EQ(seqId(), 0xBEEFu);

    ASSERT_EQ(Post(kListEnd, {kList}), kOk);
    EXPECT_EQ(host_.Fd(kFdListStartedMask) & kBit, 0u);
    ASSERT_EQ(Post(kMoveBy, {0, 1, 14}), kOk);  // no longer listed
    EXPECT_EQ(seqId(), 0xBEEFu);
    ExpectRestAt(0, 5001);
}

TEST_F(FirmwareModel, SuspendedListHoldsItsNextItem) {
    ServoOn({0});
    ASSERT_EQ(Post(kListStart, {0, 0, 0b0001}), kOk);
    ASSERT_EQ(Post(kListSuspend, {0, 0}), kOk);
    EXPECT_EQ(host_.Fd(kFdListReadyMask) & 1u, 0u);
    ASSERT_EQ(Post(kMoveBy, {0, 700, 5}), kOk);  // the driver would have waited; the DSP queues it
    ASSERT_TRUE(board_->WaitCycles(5, kWait));
    EXPECT_EQ(Read(0).command, 0);
    ASSERT_EQ(Post(kListResume, {0, 0}), kOk);
    ExpectRestAt(0, 700);
}

// A stop command and its record.
struct StopCommand {
    const char* name;
    uint16_t code;
    std::vector<uint32_t> params;
};

// The stop commands of one axis, single- and multi-axis, decelerating or at once.
std::vector<StopCommand> StopsOf(uint32_t axis) {
    return {
        {"stop", kStop, {axis}},
        {"emergency stop", kStopNow, {axis}},
        {"multi-axis stop", kMultiStop, {1, 1u << axis}},
        {"multi-axis emergency stop", kMultiStopNow, {1, 1u << axis}},
    };
}

// A stop of an axis holds the started list that holds it: the item it stopped is
// not followed by the waiting one (nor by one that joins later), the list reads
// suspended and not ready, and the axis stays where the stop left it until the list
// is resumed. Each stop command, single- or multi-axis, decelerating or at once.
TEST_F(FirmwareModel, StopHoldsTheListOfItsAxisUntilItIsResumed) {
    Knob("motion_speedup", "1");  // an item runs for many cycles
    ServoOn({1});
    uint32_t seq = 1;
    for (const auto& stop : StopsOf(1)) {
        SCOPED_TRACE(stop.name);
        const int32_t start = Read(1).command;
        ASSERT_EQ(Post(kListStart, {4, 0, 0b0010}), kOk);
        ASSERT_EQ(Post(kMoveBy, {1, 100000, seq}), kOk);      // runs
        ASSERT_EQ(Post(kMoveBy, {1, 30000, seq + 1}), kOk);   // waits behind it
        ASSERT_TRUE(WaitFor([&] { return Read(1).command > start; }));
        ASSERT_EQ(Post(stop.code, stop.params), kOk);
        EXPECT_TRUE(Held(4));
        const int32_t held = RestingCommand(1);
        EXPECT_LT(held, start + 100000);
        EXPECT_EQ(ListSeqId(4), seq);
        EXPECT_TRUE(Held(4));
        ASSERT_EQ(Post(kMoveBy, {1, 1, seq + 2}), kOk);  // the driver would have waited; the DSP queues it
        EXPECT_EQ(RestingCommand(1), held);

        ASSERT_EQ(Post(kListResume, {4, 0}), kOk);
        EXPECT_FALSE(ListBit(kFdListSuspendedMask, 4));
        ASSERT_TRUE(WaitFor([&] { return ListSeqId(4) == seq + 2; }));
        ExpectRestAt(1, held + 30001);
        ASSERT_EQ(Post(kListEnd, {4}), kOk);
        seq += 3;
    }
}

// An ended held list runs nothing more; a list of other axes runs on through the
// stop; a start of the held list lets it go, without the item that waited.
TEST_F(FirmwareModel, HeldListEndedRunsNothingAndOtherListsRunOn) {
    Knob("motion_speedup", "1");
    ServoOn({0, 1});
    ASSERT_EQ(Post(kListStart, {4, 0, 0b0010}), kOk);
    ASSERT_EQ(Post(kListStart, {5, 0, 0b0001}), kOk);
    ASSERT_EQ(Post(kMoveBy, {1, 100000, 1}), kOk);
    ASSERT_EQ(Post(kMoveBy, {1, 30000, 2}), kOk);
    ASSERT_EQ(Post(kMoveBy, {0, 20000, 11}), kOk);
    ASSERT_EQ(Post(kMoveBy, {0, 20000, 12}), kOk);
    ASSERT_TRUE(WaitFor([&] { return Read(1).command > 0; }));
    ASSERT_EQ(Post(kStopNow, {1}), kOk);
    EXPECT_TRUE(Held(4));
    EXPECT_FALSE(ListBit(kFdListSuspendedMask, 5));
    ASSERT_TRUE(WaitFor([&] { return ListSeqId(5) == 12; }));
    ExpectRestAt(0, 40000);

    ASSERT_EQ(Post(kListEnd, {4}), kOk);
    const int32_t held = RestingCommand(1);
    EXPECT_EQ(ListSeqId(4), 1u);

    ASSERT_EQ(Post(kListStart, {4, 0, 0b0010}), kOk);
    EXPECT_FALSE(ListBit(kFdListSuspendedMask, 4));
    EXPECT_EQ(RestingCommand(1), held);
    ASSERT_EQ(Post(kMoveBy, {1, 500, 3}), kOk);
    ExpectRestAt(1, held + 500);
    ASSERT_EQ(Post(kListEnd, {4}), kOk);
    ASSERT_EQ(Post(kListEnd, {5}), kOk);
}

// A map stop, or a stop of one axis of a moving map, holds the lists of all the
// map's axes: here the list holds only axis 1 of map 3 (axes 0 and 1).
TEST_F(FirmwareModel, MapStopHoldsTheListsOfTheMapsAxes) {
    Knob("motion_speedup", "1");
    ServoOn({0, 1});
    ASSERT_EQ(Post(kMapAxes, {3, 0b0011, 0}), kOk);
    const StopCommand stops[] = {
        {"map stop", kMapStop, {3}},
        {"map emergency stop", kMapStopNow, {3}},
        {"stop of the map's other axis", kStop, {0}},
        {"emergency stop of the map's other axis", kStopNow, {0}},
    };
    auto line = [](uint32_t x, uint32_t y, uint32_t seq) {
        std::vector<uint32_t> record(34, 0);
        record[0] = 3;
        record[1] = x;
        record[2] = y;
        record[33] = seq;
        return record;
    };
    uint32_t seq = 1;
    for (const auto& stop : stops) {
        SCOPED_TRACE(stop.name);
        const int32_t start = Read(1).command;
        ASSERT_EQ(Post(kListStart, {6, 0, 0b0010}), kOk);
        ASSERT_EQ(Post(kLineBy, line(100000, 100000, seq)), kOk);
        ASSERT_EQ(Post(kLineBy, line(0, 20000, seq + 1)), kOk);
        ASSERT_TRUE(WaitFor([&] { return Read(1).command > start; }));
        ASSERT_EQ(Post(stop.code, stop.params), kOk);
        EXPECT_TRUE(Held(6));
        RestingCommand(0);
        const int32_t held = RestingCommand(1);
        EXPECT_LT(held, start + 100000);
        EXPECT_EQ(ListSeqId(6), seq);

        ASSERT_EQ(Post(kListResume, {6, 0}), kOk);
        ASSERT_TRUE(WaitFor([&] { return ListSeqId(6) == seq + 1; }));
        ExpectRestAt(1, held + 20000);
        ASSERT_EQ(Post(kListEnd, {6}), kOk);
        seq += 2;
    }
}

// A stop of one axis of an idle map holds only the lists of the axes it stops: axes
// 0 and 1 are map 3, which has no move; list 7 holds axis 0 and list 6 axis 1, each
// with a single-axis move running and one waiting. The stop of axis 0 holds list 7,
// while list 6 runs both its items.
TEST_F(FirmwareModel, StopOfAnAxisOfAnIdleMapLeavesTheListsOfItsOtherAxesRunning) {
    Knob("motion_speedup", "1");
    ServoOn({0, 1});
    ASSERT_EQ(Post(kMapAxes, {3, 0b0011, 0}), kOk);
    uint32_t seq = 1;
    for (const auto& stop : StopsOf(0)) {
        SCOPED_TRACE(stop.name);
        const int32_t start0 = Read(0).command;
        const int32_t start = Read(1).command;
        ASSERT_EQ(Post(kListStart, {7, 0, 0b0001}), kOk);
        ASSERT_EQ(Post(kListStart, {6, 0, 0b0010}), kOk);
        ASSERT_EQ(Post(kMoveBy, {0, 100000, seq}), kOk);
        ASSERT_EQ(Post(kMoveBy, {0, 100000, seq + 1}), kOk);
        ASSERT_EQ(Post(kMoveBy, {1, 50000, seq + 2}), kOk);
        ASSERT_EQ(Post(kMoveBy, {1, 20000, seq + 3}), kOk);
        ASSERT_TRUE(WaitFor([&] { return Read(0).command > start0 && Read(1).command > start; }));
        ASSERT_EQ(Post(stop.code, stop.params), kOk);
        EXPECT_TRUE(Held(7));
        EXPECT_FALSE(ListBit(kFdListSuspendedMask, 6));
        ASSERT_TRUE(WaitFor([&] { return ListSeqId(6) == seq + 3; }));
        ExpectRestAt(1, start + 70000);
        EXPECT_FALSE(ListBit(kFdListSuspendedMask, 6));

        ASSERT_EQ(Post(kListEnd, {7}), kOk);
        ASSERT_EQ(Post(kListEnd, {6}), kOk);
        EXPECT_LT(RestingCommand(0), start0 + 100000);
        seq += 4;
    }
}

// Configuration items of a list run when they reach its head and end at once: no
// motion is needed for the list to move on.
TEST_F(FirmwareModel, QueuedSpeedPatternsRetireWithoutMotion) {
    ServoOn({1});
    ASSERT_EQ(Post(kListStart, {1, 0, 0b0010}), kOk);
    ASSERT_EQ(Post(kListSuspend, {1, 0}), kOk);
    ASSERT_EQ(Post(kSpeedPattern, {1, 1, 1000, 1000, 1000, 0, 0}), kOk);
    ASSERT_EQ(Post(kSpeedPattern, {1, 0, 0, 0, 50000, 0, 0}), kOk);
    EXPECT_EQ(Post(kSpeedPattern, {1, 2, 1, 1, 1, 0, 0}), kFull);
    ASSERT_EQ(Post(kListResume, {1, 0}), kOk);
    ASSERT_TRUE(WaitFor([&] { return (host_.Fd(kFdListReadyMask) & 0b0010) != 0; }));
    ASSERT_TRUE(board_->WaitCycles(3, kWait));
    ASSERT_EQ(Post(kMoveBy, {1, 1000000, 0}), kOk);  // joins the list, runs at once
    ASSERT_TRUE(WaitFor([&] { return Read(1).commandSpeed != 0; }));
    EXPECT_EQ(Read(1).commandSpeed, 50000);  // the second pattern
    ASSERT_EQ(Post(kStopNow, {1}), kOk);
    ASSERT_EQ(Post(kListEnd, {1}), kOk);
}

TEST_F(FirmwareModel, SimulationModeBringsUpADriveInAnEmptySlot) {
    constexpr unsigned kAxis = 7;
    EXPECT_EQ(host_.Dp(kDpAxisMapMask) & (1u << kAxis), 0u);
    host_.SetDp(kDpNodeChangeMask, 0);  // the driver took the boot's change
    ASSERT_TRUE(WaitFor([&] { return (host_.Dp(kDpStatusWord1) & kStatusNodeTableValid) != 0; }));
    ASSERT_EQ(Post(kSimulation, {kAxis, 1}), kOk);
    ASSERT_TRUE(WaitFor([&] { return host_.Dp(kDpNodeChangeMask) == 1u << kAxis; }));
    EXPECT_NE(host_.Dp(kDpAxisMapMask) & (1u << kAxis), 0u);
    EXPECT_EQ(host_.DpByte(kDpServoCount), 5u);
    EXPECT_EQ(host_.Dp(kDpNodeTable + kNodeEntryBytes * kAxis + 40) >> 16, 0u);  // a servo node
    // A simulated drive moves without its servo.
    ASSERT_EQ(Post(kMoveBy, {kAxis, 4321, 0}), kOk);
    ExpectRestAt(kAxis, 4321);
    EXPECT_EQ(host_.Command(14, {kAxis}, 1), (std::vector<uint32_t>{kOk, 1}));
}

TEST_F(FirmwareModel, ServoOffAxisDoesNotMoveAndCountersCanBeSet) {
    ASSERT_EQ(Post(kMoveBy, {0, 1000, 0}), kOk);
    EXPECT_EQ(Read(0).MotionState(), 0u);
    ASSERT_EQ(Post(kSetCount, {0, 0, static_cast<uint32_t>(-42)}), kOk);
    ASSERT_EQ(Post(kSetCount, {0, 1, 99}), kOk);
    EXPECT_EQ(Read(0).command, -42);
    EXPECT_EQ(Read(0).feedback, 99);
}

TEST_F(FirmwareModel, CommandCounterAdvancesForEveryCommand) {
    Knob("queue_full", "1");
    const std::vector<std::pair<uint16_t, std::vector<uint32_t>>> commands = {
        {kMoveBy, {0, 10, 0}},  // answered DSP_QUE_FULL, still counted
        {kServo, {0, 1}},       {kStopNow, {0}},        {kListStart, {1, 0, 0}},
        {kListEnd, {1}},        {16, {0}},              {999, {}},
    };
    for (size_t round = 0; round < 40; ++round) {  // crosses the 8-bit wrap
        const auto& [code, params] = commands[round % commands.size()];
        const uint8_t before = host_.DpByte(kDpCommandCounter);
        ASSERT_FALSE(host_.Command(code, params).empty()) << code;
        EXPECT_EQ(host_.DpByte(kDpCommandCounter), static_cast<uint8_t>(before + 1)) << code;
        if (code == 16) {
            ASSERT_TRUE(host_.WaitDelayedReply());
            host_.SetDp(kDpDelayedHeader, 0);
        }
    }
}

TEST_F(FirmwareModel, SettingsReadBackAsSet) {
    struct Row {
        uint16_t set;
        std::vector<uint32_t> setParams;
        uint16_t get;
        std::vector<uint32_t> getParams;
        std::vector<uint32_t> values;
    };
    const uint32_t minus5 = static_cast<uint32_t>(-5);
    const Row rows[] = {
        {196, {4}, 194, {0}, {4}},
        {18, {25}, 20, {0}, {25}},
        {34, {2, 10, 20, 30, 40}, 36, {2, 3, 0}, {40, 10}},
        {34, {2, 10, 20, 30, 40}, 36, {2, 4, 1}, {0, 20}},  // an index outside 0 to 3 reads 0
        {46, {1, 1, minus5, 900}, 48, {1}, {1, minus5, 900}},
        {70, {3, 1, minus5, 77, 2}, 72, {3}, {1, minus5, 77, 2}},
        {50, {3, 55}, 52, {3}, {55}},
        {54, {3, 300, minus5}, 56, {3}, {300, minus5}},
        {460, {1}, 462, {0}, {1}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.get);
        ASSERT_EQ(Post(row.set, row.setParams), kOk);
        std::vector<uint32_t> expected{kOk};
        expected.insert(expected.end(), row.values.begin(), row.values.end());
        EXPECT_EQ(host_.Command(row.get, row.getParams, row.values.size()), expected);
    }

    // A DSP reset keeps the communication period and clears the acknowledge mode.
    host_.SetReg(kRegControl, kControlDspReset);
    host_.SetReg(kRegControl, 0);
    EXPECT_EQ(host_.Command(194, {0}, 1), (std::vector<uint32_t>{kOk, 4}));
    EXPECT_EQ(host_.Command(462, {0}, 1), (std::vector<uint32_t>{kOk, 0}));
}

}  // namespace
}  // namespace board

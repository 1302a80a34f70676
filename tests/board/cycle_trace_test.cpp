// What the firmware leaves in the DPRAM and the FDPRAM, cycle by cycle, through a
// session that moves axes, maps, pulse-module channels and io: every word of both
// memories after every cycle and every command is folded into a digest per step, and
// each step's digest is pinned. A change to how a cycle does its work must leave
// every word the driver reads as it was at the same cycle.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "host_side.h"
#include "trovan/protocol.h"

namespace board {
namespace {

using testing::kWait;

// The status word every Command expects. RunningBoard::Post returns 0 for a command the DSP never
// took, so a command that is not taken fails this check too.
constexpr uint32_t kOk = static_cast<uint32_t>(DSP_IMD_REPLY_OK);

enum Code : uint16_t {
    kCommState = 2, kServo = 6, kSimulation = 12, kAlarmReset = 30, kSpeedPattern = 42, kMoveBy = 58,
    kMoveTo = 60, kRun = 62, kStop = 64, kMapAxes = 86, kLineBy = 94, kListStart = 160, kListEnd = 162,
    kDoPutOne = 226, kDioSetIomode = 236, kDioPutOne = 250, kAoOut = 266, kPmServoOn = 268, kPmAlarmReset = 272,
    kPmMoveBy = 358, kPmRun = 362, kPmStopNow = 366, kPmMapAxes = 402, kPmLineBy = 414,
};

// Passes a signed value's two's-complement bits as a parameter word, so -3000 is sent as
// 0xFFFFF448.
uint32_t U(int32_t v) { return static_cast<uint32_t>(v); }

// A line of map `map` by {x, y}, with a sequence id, as command 94 takes it.
std::vector<uint32_t> Line(uint32_t map, int32_t x, int32_t y, uint32_t seq) {
    // Words the test does not set stay zero, and the sequence id goes in the last word. Line(3,
    // 6000, -4000, 0) gives {3, 6000, 0xFFFFF060, 0, …, 0}.
    std::vector<uint32_t> record(34, 0);
    record[0] = map;
    record[1] = U(x);
    record[2] = U(y);
    record[33] = seq;
    return record;
}

// Built on RunningBoard, whose cycles are manual. Both memories change only through a command, a
// knob or a cycle the test runs, so each Fold sees a state fixed by the steps alone.
class CycleTrace : public testing::RunningBoard {
protected:
    // FNV-1a over every word of the DPRAM and the FDPRAM as the host reads them.
    void Fold() {
        // Folds a word's four bytes least significant first, with an FNV-1a step for each byte:
        // xor the byte in, then multiply by the 64-bit FNV prime.
        auto word = [this](uint32_t w) {
            for (unsigned i = 0; i < 4; ++i) {
                digest_ ^= (w >> (8 * i)) & 0xFF;
                digest_ *= 0x100000001B3ull;
            }
        };
        // The DPRAM is folded before the FDPRAM, each in ascending offsets. FNV-1a depends on
        // order, so changing this order changes every pinned digest.
        for (uint32_t at = 0; at < kDpramLength; at += 4) word(host_.Dp(at));
        for (uint32_t at = 0; at < kFdpramLength; at += 4) word(host_.Fd(at));
    }
    // Folds after the immediate reply has been read, so the words the command left behind are in
    // the digest.
    void Command(uint16_t code, const std::vector<uint32_t>& params) {
        EXPECT_EQ(Post(code, params), kOk) << "command " << code;
        Fold();
    }
    void SetKnob(const std::string& key, const std::string& value) {
        Knob(key, value);
        Fold();
    }
    // Folds once per cycle, so a word that takes its value even one cycle earlier or later changes
    // the digest. A failed wait returns from this helper only.
    void Cycles(unsigned count) {
        for (unsigned i = 0; i < count; ++i) {
            ASSERT_TRUE(board_->WaitCycles(1, kWait));
            Fold();
        }
    }

    // The FNV-1a 64-bit offset basis. digest_ is never reset, so each step's pinned value also
    // covers every step before it.
    uint64_t digest_ = 0xCBF29CE484222325ull;
};

TEST_F(CycleTrace, EveryWordHoldsItsValueAtEveryCycle) {
    struct Step {
        const char* name;
        std::function<void()> run;
        uint64_t digest;
    };
    // The steps run in this order, and each starts from the board state the earlier ones left.
    // Reordering, removing or inserting a step changes the digest of every step after it.
    const Step steps[] = {
        {"power-up", [&] { Cycles(5); }, 0xd035bd25df9df68bull},
        {"servos on",
         [&] {
             // Replaces the fixture's value of 100 for the rest of the session, so the later
             // motion profiles run at the cycle rate.
             SetKnob("motion_speedup", "1");
             for (uint32_t axis : {0u, 1u, 2u}) Command(kServo, {axis, 1});
             Command(kSpeedPattern, {0, 1, 2000000, 2000000, 100000, 0, 0});
             Command(kSpeedPattern, {1, 1, 1000000, 4000000, 50000, 0, 0});
             Cycles(6);
         },
         0xeff9ae9f3d9bead1ull},
        {"move, run and stop",
         [&] {
             Command(kMoveBy, {0, 8000});
             Command(kRun, {1, 1});
             Cycles(30);
             Command(kStop, {1});
             Cycles(60);
             Command(kMoveTo, {0, U(-3000)});
             Cycles(150);
         },
         0x732b66389cc7f429ull},
        {"interpolated line",
         [&] {
             // Defines map 3 over axes 0 and 1, the mask 0b0011. The line in the next command is
             // taken by that map.
             Command(kMapAxes, {3, 0b0011, 0});
             Command(kLineBy, Line(3, 6000, -4000, 0));
             Cycles(120);
         },
         0x9179e108defa8abcull},
        {"listed moves",
         [&] {
             Command(kListStart, {2, 0, 0b0001});
             Command(kMoveBy, {0, 2000, 11});
             Command(kMoveTo, {0, 500, 12});
             Cycles(120);
             Command(kListEnd, {2});
             Cycles(2);
         },
         0x93ff4464afe0a5a1ull},
        {"digital and analogue io",
         [&] {
             Command(kDoPutOne, {4, 5, 1});
             Command(kAoOut, {4, 2, U(-1234)});
             Command(kDioSetIomode, {4, 67, 1});
             Command(kDioPutOne, {4, 67, 1});
             SetKnob("input", "4 32 1");
             SetKnob("input", "5 8 1");
             SetKnob("ai", "4 1 0x1123");
             SetKnob("loopback", "4 7 4 40");
             Command(kDoPutOne, {4, 7, 1});
             SetKnob("ao_to_ai", "4 2 4 3");
             Cycles(4);
             Command(kDoPutOne, {4, 7, 0});
             SetKnob("input", "clear");
             Cycles(3);
         },
         0x2df5d3a4b404bf11ull},
        {"pulse-module channels",
         [&] {
             Command(kPmServoOn, {5, 0, 1});
             Command(kPmServoOn, {5, 1, 1});
             Cycles(4);
             Command(kPmMoveBy, {5, 0, 3000});
             Command(kPmRun, {5, 1, 0});
             Cycles(40);
             Command(kPmStopNow, {5, 1});
             Command(kPmStopNow, {5, 0});
             Cycles(40);
             Command(kPmMapAxes, {5, 0, 0b11});
             Command(kPmLineBy, {5, 0, 2000, U(-1500)});
             Cycles(60);
         },
         0x05b9f9231dd9032cull},
        {"alarms and latches",
         [&] {
             Command(kRun, {2, 0});
             Cycles(10);
             SetKnob("raise_alarm", "0x4 -7");
             SetKnob("pm_alarm", "5 0x2");
             SetKnob("latch", "0x1 3");
             Cycles(6);
             Command(kAlarmReset, {2});
             Command(kPmAlarmReset, {5, 1, 1});
             Cycles(4);
         },
         0x08e5673dcd6aa83bull},
        {"communication off and on",
         [&] {
             Command(kCommState, {3, 0, 0});
             Cycles(6);
             Command(kCommState, {3, 1, 0});
             Cycles(6);
         },
         0xd4e8f53e2598844eull},
        {"simulated axis",
         [&] {
             Command(kSimulation, {10, 1});
             Cycles(3);
             Command(kMoveBy, {10, 1500});
             Cycles(40);
         },
         0x3f80ba6e170edff2ull},
        {"window held",
         [&] {
             Command(kMoveBy, {0, 4000});
             SetKnob("hold_region", "0x2 5");
             Cycles(12);
             SetKnob("hold_region", "0");
             Cycles(40);
         },
         0xd16fb41e3c422452ull},
        {"DSP reset",
         [&] {
             // Holds the DSP reset bit in the control register for three cycles, then clears it.
             // Cycles are then run so the memories are folded after the firmware comes back.
             host_.SetReg(kRegControl, kControlDspReset);
             Cycles(3);
             host_.SetReg(kRegControl, 0);
             Cycles(6);
         },
         0x708cd5602f1d5f1full},
    };
    // The digest is checked after every step, so the first failing step names where the trace
    // first diverged. Because the digests are cumulative, every later step then fails as well.
    for (const Step& step : steps) {
        step.run();
        char text[32];
        // Prints the value as 16 hex digits with the same 0x prefix the table uses, so a changed
        // digest can be copied into its step.
        std::snprintf(text, sizeof text, "0x%016llx", static_cast<unsigned long long>(digest_));
        EXPECT_EQ(digest_, step.digest) << "after the step '" << step.name << "' the digest is " << text;
    }
}

}  // namespace
}  // namespace board

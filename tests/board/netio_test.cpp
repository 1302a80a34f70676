// Digital and analogue I/O of the firmware's io nodes, seen through the mailbox and
// the node's input area as the driver sees them. Default board node 4: DO 32, DI 32,
// DIO 16, AI 4, AO 4 (all-digital channels 0-31 DO, 32-63 DI, 64-79 DIO); node 5:
// PM 2, DI 32.
#include <gtest/gtest.h>

#include "host_side.h"
#include "trovan/protocol.h"

namespace board {
namespace {

constexpr uint32_t kOk = static_cast<uint32_t>(DSP_IMD_REPLY_OK);
constexpr unsigned kIo = 4;
constexpr unsigned kPmIo = 5;
constexpr unsigned kDoSlot = 0;
constexpr unsigned kDioSlot = 2;
constexpr uint32_t kFirstDio = 64;  // all-digital channel of DIO local 0

enum Code : uint16_t {
    kDoPutOne = 226, kDoPutMulti = 230, kDioSetIomode = 236, kDioSetIomodeMulti = 240, kDioPutOne = 250,
    kDioPutMulti = 254, kAoOut = 266,
};

class NetworkIo : public testing::RunningBoard {
protected:
    // Bit `bit` of the digital part of a node's input area (behind its pulse-module
    // blocks, 13 bytes per channel).
    bool InputBit(unsigned node, unsigned pmChannels, unsigned bit) {
        return (host_.FdAt(host_.NodeData(node) + pmChannels * 13 + bit / 8) >> (bit % 8)) & 1;
    }
    bool WaitInputBit(unsigned node, unsigned pmChannels, unsigned bit, bool level) {
        return WaitFor([&] { return InputBit(node, pmChannels, bit) == level; }, 50);
    }
    // The 13-bit digit of analogue input `c` of node 4 (48 digital bits before it).
    uint32_t AiDigit(unsigned c) {
        const uint32_t base = host_.NodeData(kIo) + 6;
        const uint32_t group = host_.FdAt(base + (c / 2) * 3);
        const uint32_t value = c % 2 ? (group >> 12) & 0xFFF : group & 0xFFF;
        const uint32_t sign = (host_.FdAt(base + (4 / 2) * 3 + c / 8) >> (c % 8)) & 1;
        return value | (sign << 12);
    }
    // Command 2 {node, state, 0} and its delayed reply.
    void SetCommState(unsigned node, uint32_t state) {
        ASSERT_FALSE(host_.Command(2, {node, state, 0}).empty());
        ASSERT_FALSE(host_.TakeDelayedReply(0).empty());
    }
};

TEST_F(NetworkIo, OutputCommandsSetTheOutputImage) {
    ASSERT_EQ(Post(kDoPutOne, {kIo, 5, 1}), kOk);
    ASSERT_EQ(Post(kDoPutMulti, {kIo, 30, 4, 0b1011}), kOk);  // DO 30, 31; 32 and 33 do not exist yet
    EXPECT_EQ(board_->Outputs(kIo).digital[kDoSlot], (1u << 5) | (1u << 30) | (1u << 31));

    // DIO local 3 and 4 become outputs: digital outputs 32 and 33 in the output numbering.
    ASSERT_EQ(Post(kDioSetIomodeMulti, {kIo, kFirstDio + 3, 2, 0b11}), kOk);
    EXPECT_EQ(board_->Outputs(kIo).directions[kDioSlot], 0b11000u);
    ASSERT_EQ(Post(kDoPutOne, {kIo, 33, 1}), kOk);
    EXPECT_EQ(board_->Outputs(kIo).digital[kDioSlot], 1u << 4);

    // The all-digital puts drive outputs and leave inputs alone.
    ASSERT_EQ(Post(kDioPutOne, {kIo, kFirstDio + 3, 1}), kOk);
    ASSERT_EQ(Post(kDioPutOne, {kIo, kFirstDio + 5, 1}), kOk);  // an input
    ASSERT_EQ(Post(kDioPutMulti, {kIo, 0, 2, 0b10}), kOk);       // DO 0 low, DO 1 high
    EXPECT_EQ(board_->Outputs(kIo).digital[kDioSlot], 0b11000u);
    EXPECT_EQ(board_->Outputs(kIo).digital[kDoSlot], (1u << 1) | (1u << 5) | (1u << 30) | (1u << 31));

    // A direction command for a DI channel changes nothing; one back to input does.
    ASSERT_EQ(Post(kDioSetIomode, {kIo, 40, 1}), kOk);
    ASSERT_EQ(Post(kDioSetIomode, {kIo, kFirstDio + 4, 0}), kOk);
    EXPECT_EQ(board_->Outputs(kIo).directions[kDioSlot], 0b01000u);

    ASSERT_EQ(Post(kAoOut, {kIo, 2, static_cast<uint32_t>(-1234)}), kOk);
    ASSERT_EQ(Post(kAoOut, {kIo, 4, 99}), kOk);  // beyond the node's four outputs
    EXPECT_EQ(board_->Outputs(kIo).analogue, (std::vector<int32_t>{0, 0, -1234, 0}));
}

TEST_F(NetworkIo, InputsAppearAtTheirOwnBitsWithDioOutputsAmongThem) {
    // DIO local 0 to 3 are outputs; local 1 drives high.
    ASSERT_EQ(Post(kDioSetIomodeMulti, {kIo, kFirstDio, 4, 0xF}), kOk);
    ASSERT_EQ(Post(kDioPutOne, {kIo, kFirstDio + 1, 1}), kOk);
    Knob("input", "4 32 1");              // DI local 0: input bit 0
    Knob("input", "4 63 1");              // DI local 31: bit 31
    Knob("input", "4 70 1");              // DIO local 6, an input: bit 32 + 6
    Knob("input", "4 66 1");              // DIO local 2 drives low: its level wins
    Knob("input", "5 8 1");               // node 5 DI local 8, behind 26 pulse-module bytes
    ASSERT_TRUE(WaitInputBit(kIo, 0, 38, true));
    for (unsigned bit = 0; bit < 48; ++bit) {
        const bool high = bit == 0 || bit == 31 || bit == 33 || bit == 38;
        EXPECT_EQ(InputBit(kIo, 0, bit), high) << bit;
    }
    ASSERT_TRUE(WaitInputBit(kPmIo, 2, 8, true));
    EXPECT_FALSE(InputBit(kPmIo, 2, 7));

    Knob("input", "4 70 0");
    EXPECT_TRUE(WaitInputBit(kIo, 0, 38, false));
    Knob("input", "clear");
    EXPECT_TRUE(WaitInputBit(kIo, 0, 0, false));
}

TEST_F(NetworkIo, LoopbackCarriesAnOutputToAnInput) {
    Knob("loopback", "4 7 4 40");   // DO 7 drives DI local 8 of the same node
    Knob("loopback", "4 7 5 0");    // and node 5's DI local 0
    Knob("loopback", "4 64 4 79");  // DIO local 0 drives DIO local 15 once it is an output
    Knob("input", "4 40 1");        // the loopback decides, not the level knob
    ASSERT_TRUE(WaitInputBit(kIo, 0, 8, false));

    ASSERT_EQ(Post(kDoPutOne, {kIo, 7, 1}), kOk);
    EXPECT_TRUE(WaitInputBit(kIo, 0, 8, true));
    EXPECT_TRUE(WaitInputBit(kPmIo, 2, 0, true));
    ASSERT_EQ(Post(kDoPutOne, {kIo, 7, 0}), kOk);
    EXPECT_TRUE(WaitInputBit(kIo, 0, 8, false));
    EXPECT_TRUE(WaitInputBit(kPmIo, 2, 0, false));

    ASSERT_EQ(Post(kDioSetIomode, {kIo, kFirstDio, 1}), kOk);
    ASSERT_EQ(Post(kDioPutOne, {kIo, kFirstDio, 1}), kOk);
    EXPECT_TRUE(WaitInputBit(kIo, 0, 32, true));  // the output's own bit reads what it drives
    EXPECT_TRUE(WaitInputBit(kIo, 0, 47, true));

    Knob("loopback", "clear");
    EXPECT_TRUE(WaitInputBit(kIo, 0, 8, true));  // the level knob again
    EXPECT_TRUE(WaitInputBit(kIo, 0, 47, false));
}

TEST_F(NetworkIo, AnalogueInputDigitsFromTheKnob) {
    Knob("ai", "4 1 0x1123");
    Knob("ai", "4 2 4095");
    ASSERT_TRUE(WaitFor([&] { return AiDigit(1) == 0x1123u; }, 50));
    EXPECT_EQ(AiDigit(0), 0u);
    EXPECT_EQ(AiDigit(2), 4095u);
    EXPECT_EQ(AiDigit(3), 0u);
}

// A wired input reads its output on the -10 to 10 V scale; "ao" answers what each
// output last received.
TEST_F(NetworkIo, AnalogueOutputsAnswerTheirDigitAndDriveWiredInputs) {
    EXPECT_EQ(board_->GetKnob("ao 4 2"), "0");  // power-up
    Knob("ai", "4 3 100");
    Knob("ao_to_ai", "4 2 4 3");
    const struct {
        int32_t out;
        uint32_t in;
    } cases[] = {{32767, 8191}, {0, 4096}, {-32767, 0}, {16383, 6143}, {-3276, 3687}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.out);
        ASSERT_EQ(Post(kAoOut, {kIo, 2, static_cast<uint32_t>(c.out)}), kOk);
        EXPECT_EQ(board_->GetKnob("ao 4 2"), std::to_string(c.out));
        EXPECT_TRUE(WaitFor([&] { return AiDigit(3) == c.in; }, 50)) << AiDigit(3);
    }
    ASSERT_EQ(Post(kAoOut, {kIo, 0, 7}), kOk);
    EXPECT_EQ(board_->GetKnob("ao"), "4 0 7, 4 2 -3276");
    EXPECT_EQ(board_->GetKnob("ao_to_ai"), "4 2 4 3");
    Knob("ao_to_ai", "clear");
    EXPECT_TRUE(WaitFor([&] { return AiDigit(3) == 100u; }, 50));  // the knob again
}

// A node whose communication is off delivers no cyclic data: its area keeps what it
// showed; switching it on again brings the data back.
TEST_F(NetworkIo, CommunicationOffFreezesTheNodesData) {
    Knob("ai", "4 0 1234");
    ASSERT_TRUE(WaitFor([&] { return AiDigit(0) == 1234u; }, 50));
    SetCommState(kIo, 0);
    EXPECT_TRUE(WaitFor([&] { return (host_.FdAt(0) & (1u << kIo)) == 0; }, 50));
    Knob("ai", "4 0 99");
    ASSERT_TRUE(board_->WaitCycles(5, std::chrono::seconds(10)));
    EXPECT_EQ(AiDigit(0), 1234u);
    SetCommState(kIo, 1);
    EXPECT_TRUE(WaitFor([&] { return AiDigit(0) == 99u; }, 50));
}

}  // namespace
}  // namespace board

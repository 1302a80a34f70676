// An io node's cyclic data, read back the way the driver's readers place it.
#include <gtest/gtest.h>

#include "board/config.h"
#include "firmware/cyclic_data.h"
#include "node_layout.h"

namespace board {
namespace {

uint32_t Le32(const std::vector<uint8_t>& data, size_t at) {
    uint32_t value = 0;
    for (unsigned i = 0; i < 4 && at + i < data.size(); ++i) value |= uint32_t{data[at + i]} << (8 * i);
    return value;
}

TEST(CyclicLayout, InputsLandWhereTheDriverReadsThem) {
    const NodeConfig node = DefaultBoardConfig().nodes[4];  // DO, DI, DIO, AI 4, AO 4
    NodeState state;
    state.io.inputs[1] = 0x80000001;  // DI channels 0 and 31
    state.io.inputs[2] = 0x8001;      // DIO channels 0 and 15: digital inputs 32 and 47
    state.io.aiDigits[0] = 0x0ABC;
    state.io.aiDigits[1] = 0x1123;    // sign bit set
    state.io.aiDigits[3] = 0x0FFF;
    const auto data = EncodeNodeData(node, state);
    ASSERT_EQ(data.size(), 13u);

    // One bit per DI and DIO channel from the start of the digital part.
    auto diBit = [&](unsigned c) { return (Le32(data, c / 8) >> (c % 8)) & 1; };
    for (unsigned c = 0; c < 48; ++c) EXPECT_EQ(diBit(c), c == 0 || c == 31 || c == 32 || c == 47 ? 1u : 0u) << c;

    // Analogue part after 48 / 8 digital bytes: pairs of 12-bit values, then sign bits.
    const uint32_t ai = 6;
    const unsigned aiTotal = 4;
    auto digit = [&](unsigned c) {
        uint32_t value = Le32(data, ai + (c / 2) * 3);
        value = c % 2 ? (value >> 12) & 0xFFF : value & 0xFFF;
        const uint32_t sign = (Le32(data, ai + (aiTotal / 2) * 3 + c / 8) >> (c % 8)) & 1;
        return value | (sign << 12);
    };
    EXPECT_EQ(digit(0), 0x0ABCu);
    EXPECT_EQ(digit(1), 0x1123u);
    EXPECT_EQ(digit(2), 0u);
    EXPECT_EQ(digit(3), 0x0FFFu);
}

TEST(CyclicLayout, PulseModuleBlockAndServoData) {
    const NodeConfig node = DefaultBoardConfig().nodes[5];  // PM 2, DI 32
    NodeState state;
    state.io.pm.resize(2);
    state.io.pm[0] = {3, true, false, 0x0002, -5, 7, 1000};
    state.io.pm[1] = {15, false, true, 0x2000, 123456, -1, 0xBEEF};
    state.io.inputs[1] = 0x00000004;
    const auto data = EncodeNodeData(node, state);
    ASSERT_EQ(data.size(), 30u);
    EXPECT_EQ(Le32(data, 0) & 0xFFFF, 3u | (15u << 4) | (1u << 12) | (1u << 15));
    EXPECT_EQ(Le32(data, 2) & 0xFFFF, 0x0002u);
    EXPECT_EQ(Le32(data, 4) & 0xFFFF, 0x2000u);
    EXPECT_EQ(static_cast<int32_t>(Le32(data, 6)), -5);
    EXPECT_EQ(static_cast<int32_t>(Le32(data, 10)), 7);
    EXPECT_EQ(Le32(data, 14) & 0xFFFF, 1000u);
    EXPECT_EQ(static_cast<int32_t>(Le32(data, 16)), 123456);
    EXPECT_EQ(static_cast<int32_t>(Le32(data, 20)), -1);
    EXPECT_EQ(Le32(data, 24) & 0xFFFF, 0xBEEFu);
    EXPECT_EQ(data[26], 0x04);  // digital inputs after 2 x 13 bytes

    NodeConfig servo;
    servo.kind = NodeKind::Servo;
    NodeState axis;
    axis.servo = {0x80, 0x2000, -100, 990, 5, 6, 77, -32768};
    const auto sd = EncodeNodeData(servo, axis);
    ASSERT_EQ(sd.size(), 56u);
    EXPECT_EQ(Le32(sd, 0), 0x80u);
    EXPECT_EQ(Le32(sd, 4), 0x2000u);
    EXPECT_EQ(static_cast<int32_t>(Le32(sd, 8)), -100);
    EXPECT_EQ(Le32(sd, 12), 990u);
    EXPECT_EQ(Le32(sd, 48), 77u);
    EXPECT_EQ(Le32(sd, 52) & 0xFFFF, 0x8000u);
}

}  // namespace
}  // namespace board

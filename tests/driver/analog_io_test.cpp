// The analogue I/O handlers against a board whose io nodes carry analogue modules:
// range modes and their refusals, the 13-bit digits with their sign bits (also for
// an odd analogue-input total), the output clamp and the node-kind and channel
// checks.
#include <gtest/gtest.h>

#include <thread>

#include "driver_harness.h"

namespace vexa {
namespace {

using namespace std::chrono_literals;

constexpr int kNode = 4;     // AI 3, DI 32, AI 2, AO 2: five inputs, two outputs
constexpr int kServo = 0;
constexpr int kAbsent = 9;
constexpr int kWide = 6;     // set up by the test: an AI module of 10 channels, then AI 2

constexpr const char* kBoardText =
    "board_id = 0\n"
    "[node 0]\nkind = servo\n"
    "[node 4]\nkind = io\nmodule = AI 3\nmodule = DI 32\nmodule = AI 2\nmodule = AO 2\n";

std::unique_ptr<board::SimBoard> AnalogueBoard() {
    board::BoardConfig config;
    std::string error;
    EXPECT_TRUE(board::ParseBoardConfig(kBoardText, "analog.board", config, error)) << error;
    return std::make_unique<board::SimBoard>(config);
}

class AnalogIo : public ::testing::Test {
protected:
    AnalogIo() : h(AnalogueBoard()) {
        EXPECT_EQ(h.Start(), kx::STATUS_SUCCESS);
        auto call = h.Begin({DF_NETIO_GN_GET_NODE_INFO_TO_DRIVER}, 4, h.File());
        EXPECT_TRUE(WaitCompleted(*call));
    }
    void Knob(const std::string& key, const std::string& value) {
        std::string error;
        ASSERT_TRUE(h.Board().SetKnob(key, value, error)) << error;
    }
    // A direct read into a caller variable: the reply word and the value.
    std::pair<int32_t, int32_t> Read(uint32_t id, int node, int channel) {
        int32_t value = -77;
        const Outcome o = h.Request({id, DF_SLOT(node), DF_SLOT(channel), Addr(&value)});
        return {o.Word(0), value};
    }
    int32_t SetMode(int node, int channel, int mode) {
        return h.Request({DF_NETIO_AI_SET_VOLT_RANGE_MODE, DF_SLOT(node), DF_SLOT(channel), DF_SLOT(mode)}).Word(0);
    }
    int32_t Mode(int node, int channel) { return Read(DF_NETIO_AI_GET_VOLT_RANGE_MODE, node, channel).second; }
    // Polls the digit of an input until it reads `want` (the firmware needs a few cycles).
    bool DigitBecomes(int channel, int32_t want) {
        return h.Until([&] { return Read(DF_NETIO_AI_GET_DIGIT, kNode, channel) == std::pair<int32_t, int32_t>{0, want}; });
    }
    int32_t Out(uint32_t id, int node, int channel, int32_t digit) {
        return h.Request({id, DF_SLOT(node), DF_SLOT(channel), DF_SLOT(static_cast<uint32_t>(digit))}).Word(0);
    }

    DriverHarness h;
    VexaKORDDeviceTestPeer peer = h.Peer();
};

TEST_F(AnalogIo, RangeModesAreStoredAsTheLibraryConvertsThem) {
    const struct {
        int mode;
        int32_t word;
        int32_t stored;
    } cases[] = {
        {0, 0, 0}, {1, 0, 1}, {2, 0, 2}, {3, 0, 3}, {4, 0, 3}, {5, 0, 3}, {6, 0, 3},
        {7, DF_ERR_AI_SET_RANGE_MODE, 2}, {-1, DF_ERR_AI_SET_RANGE_MODE, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        if (c.word != 0) {
            ASSERT_EQ(SetMode(kNode, 4, 2), 0);  // a refusal keeps the mode before it
        }
        EXPECT_EQ(SetMode(kNode, 4, c.mode), c.word);
        EXPECT_EQ(Mode(kNode, 4), c.stored);
    }
    EXPECT_EQ(Mode(kNode, 3), 0);  // the neighbour keeps its own

    int32_t minimum = -1, maximum = -1;
    const Outcome o = h.Request({DF_NETIO_AI_GET_RANGE_DIGIT, kNode, 1, Addr(&minimum), Addr(&maximum)});
    EXPECT_EQ(o.Word(0), 0);
    EXPECT_EQ(minimum, 0);
    EXPECT_EQ(maximum, 8192);
}

// Every input of the node, with and without its sign bit; the last input of the
// first module and the odd total put the sign bits where the driver reads them.
TEST_F(AnalogIo, DigitsCarryTheirSignBit) {
    const int32_t digits[5] = {0x1ABC, 0x0123, 0x1FFF, 0x1000, 0x0FFF};
    for (int c = 0; c < 5; ++c) Knob("ai", "4 " + std::to_string(c) + " " + std::to_string(digits[c]));
    for (int c = 0; c < 5; ++c) {
        SCOPED_TRACE(c);
        ASSERT_TRUE(DigitBecomes(c, digits[c]));
        // The volt and current ids read the same digit.
        EXPECT_EQ(Read(DF_NETIO_AI_GET_VOLT, kNode, c), (std::pair<int32_t, int32_t>{0, digits[c]}));
        EXPECT_EQ(Read(DF_NETIO_AI_GET_CURRENT, kNode, c), (std::pair<int32_t, int32_t>{0, digits[c]}));
    }
}

TEST_F(AnalogIo, OutputsAreClampedAndSent) {
    const struct {
        uint32_t id;
        int channel;
        int32_t digit, sent;
    } cases[] = {
        {DF_NETIO_AO_OUT_DIGIT, 0, 40000, 32767},
        {DF_NETIO_AO_OUT_DIGIT, 1, -40000, -32768},
        {DF_NETIO_AO_OUT_VOLT, 0, 3276, 3276},
        {DF_NETIO_AO_OUT_VOLT, 1, 32767, 32767},
        {DF_NETIO_AO_OUT_CURRENT, 0, -32769, -32768},
        {DF_NETIO_AO_OUT_CURRENT, 1, 16383, 16383},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.digit);
        EXPECT_EQ(Out(c.id, kNode, c.channel, c.digit), DSP_IMD_REPLY_OK);
        const board::TakenCommand taken = h.Board().RecentCommands().back();
        EXPECT_EQ(taken.code, 266);
        EXPECT_EQ(taken.params, (std::vector<uint32_t>{kNode, uint32_t(c.channel), uint32_t(c.sent)}));
        EXPECT_EQ(h.Board().Outputs(kNode).analogue.at(c.channel), c.sent);
        EXPECT_EQ(h.Board().GetKnob("ao 4 " + std::to_string(c.channel)), std::to_string(c.sent));
    }
}

TEST_F(AnalogIo, NodesAndChannelsAreChecked) {
    const uint64_t taken = h.Board().CommandsTaken();
    const struct {
        const char* what;
        uint32_t id;
        int node, channel;
        int32_t word;
    } cases[] = {
        {"input beyond the total", DF_NETIO_AI_GET_DIGIT, kNode, 5, DF_ERR_INVALID_CHANNEL},
        {"negative input", DF_NETIO_AI_GET_VOLT_RANGE_MODE, kNode, -1, DF_ERR_INVALID_CHANNEL},
        {"set on a servo node", DF_NETIO_AI_SET_VOLT_RANGE_MODE, kServo, 0, DF_ERR_NOT_NETIO_NODE},
        {"absent node", DF_NETIO_AI_GET_CURRENT, kAbsent, 0, DF_ERR_NODE_NOT_PRESENT},
        {"node 32", DF_NETIO_AI_GET_VOLT, 32, 0, DF_ERR_PARAM_RANGE},
        {"output at the total", DF_NETIO_AO_OUT_DIGIT, kNode, 2, DF_ERR_INVALID_CHANNEL},
        {"negative output", DF_NETIO_AO_OUT_VOLT, kNode, -1, DF_ERR_INVALID_CHANNEL},
        {"output of a servo node", DF_NETIO_AO_OUT_CURRENT, kServo, 0, DF_ERR_NOT_NETIO_NODE},
        {"output of an absent node", DF_NETIO_AO_OUT_DIGIT, kAbsent, 0, DF_ERR_NODE_NOT_PRESENT},
    };
    for (const auto& c : cases) {
        int32_t value = -77;
        const Outcome o = h.Request({c.id, DF_SLOT(c.node), DF_SLOT(c.channel), Addr(&value)});
        EXPECT_EQ(o.Word(0), c.word) << c.what;
        EXPECT_EQ(value, -77) << c.what;
    }
    EXPECT_EQ(h.Request({DF_NETIO_AI_GET_DIGIT, kNode, 0, 0}).Word(0), DF_ERR_NULL_POINTER);
    EXPECT_EQ(h.Board().CommandsTaken(), taken);  // no refused output reached the DSP
}

// A module reporting more channels than the eight whose modes are kept: its higher
// channels are refused and the neighbouring module's modes stay as they were.
TEST_F(AnalogIo, RangeModesBeyondTheEighthLocalChannelAreRefused) {
    TNodeEntry wide = peer.Node(kNode);
    for (uint32_t& module : wide.ModuleInfo) module = 7u << kModuleTypeShift;
    wide.ModuleInfo[0] = (NIO_MOD_AI << kModuleTypeShift) | (10u << 8);
    wide.ModuleInfo[1] = (NIO_MOD_AI << kModuleTypeShift) | (2u << 8);
    peer.SetNode(kWide, wide);

    EXPECT_EQ(SetMode(kWide, 7, 1), 0);
    EXPECT_EQ(Mode(kWide, 7), 1);
    for (int channel : {8, 9}) {
        EXPECT_EQ(SetMode(kWide, channel, 2), DF_ERR_AI_SET_RANGE_MODE) << channel;
        EXPECT_EQ(Read(DF_NETIO_AI_GET_VOLT_RANGE_MODE, kWide, channel).first, DF_ERR_AI_GET_RANGE_MODE) << channel;
    }
    EXPECT_EQ(Mode(kWide, 10), 0);
    EXPECT_EQ(Mode(kWide, 11), 0);
}

}  // namespace
}  // namespace vexa

// The board-file format.
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <sstream>

#include "board/board.h"
#include "board/config.h"

namespace board {
namespace {

// Every field of every node, and the board number; a difference names its node.
::testing::AssertionResult SameNodes(const BoardConfig& a, const BoardConfig& b) {
    // Nodes are compared by index over all kNodeCount slots, so a node that has no section in
    // either config still has to match field for field. Knobs are not compared at all, which is
    // why callers check a knob such as queueFull on their own.
    for (unsigned n = 0; n < kNodeCount; ++n) {
        const auto& x = a.nodes[n];
        const auto& y = b.nodes[n];
        // The module counts are compared before the loop below, so the loop never reads past the
        // end of y.modules.
        bool same = x.kind == y.kind && x.modules.size() == y.modules.size() && x.pulsesPerTurn == y.pulsesPerTurn &&
                    x.pmHomes == y.pmHomes && x.homeSensor == y.homeSensor;
        // The `same &&` test stops at the first module that differs and leaves same false for the
        // check that follows.
        for (size_t i = 0; same && i < x.modules.size(); ++i)
            same = x.modules[i].type == y.modules[i].type && x.modules[i].channels == y.modules[i].channels;
        // Only the lowest differing node is reported, because the function returns at once. Later
        // nodes and the board id are then never looked at.
        if (!same) return ::testing::AssertionFailure() << "node " << n << " differs";
    }
    // The board id is compared only once every node has matched.
    if (a.boardId != b.boardId) return ::testing::AssertionFailure() << "board_id differs";
    return ::testing::AssertionSuccess();
}

TEST(BoardFile, ExampleDescribesTheDefaultBoard) {
    // The directory is the macro string TROVAN_BOARD_EXAMPLES, joined to "/default.board" by
    // adjacent-literal concatenation.
    std::ifstream in(TROVAN_BOARD_EXAMPLES "/default.board");
    // ASSERT ends the test if the example cannot be opened, so an empty text is never parsed by
    // mistake.
    ASSERT_TRUE(in);
    std::stringstream text;
    // Streaming rdbuf() copies the whole file, line ends included, into the string that is parsed.
    text << in.rdbuf();
    BoardConfig config;
    std::string error;
    // The second argument is the name that error messages begin with. The error case tests show it
    // as "name:line: ...".
    ASSERT_TRUE(ParseBoardConfig(text.str(), "default.board", config, error)) << error;
    // The shipped example must agree node for node, and in board id, with the built-in default
    // board.
    EXPECT_TRUE(SameNodes(config, DefaultBoardConfig()));
}

TEST(BoardFile, KeysCommentsAndKnobs) {
    // The text covers spaces before a '#', a trailing comment and a hex value. It also has spaces
    // inside the brackets, module names in both cases and sections out of node order. In node 2,
    // home_sensor comes before kind.
    const char* text =
        "  # comment line\n"
        "board_id = 0xC   # trailing comment\n"
        "queue_full = 3\n"
        "hold_region = 0x40 100\n"
        "ignore_doorbell = 1\n"
        "withhold_delayed_reply = yes\n"
        "ack_delay_ms = 70\n"
        "\n"
        "[ node 9 ]\n"
        "kind = io\n"
        "module = di\n"
        "module = AO 2\n"
        "[node 2]\n"
        "home_sensor = -25000\n"
        "kind = servo\n";
    BoardConfig config;
    std::string error;
    ASSERT_TRUE(ParseBoardConfig(text, "k.board", config, error)) << error;
    // 0xC is read as hexadecimal: 12.
    EXPECT_EQ(config.boardId, 12u);
    EXPECT_EQ(config.knobs.queueFull, 3u);
    // hold_region takes two words, a mask (0x40) and then a time (100 ms).
    EXPECT_EQ(config.knobs.holdRegionMask, 0x40u);
    EXPECT_EQ(config.knobs.holdRegionMs, 100u);
    // ignore_doorbell = 1 and withhold_delayed_reply = yes are both read as true.
    EXPECT_TRUE(config.knobs.ignoreDoorbell);
    EXPECT_TRUE(config.knobs.withholdDelayedReply);
    EXPECT_EQ(config.knobs.ackDelayMs, 70u);
    ASSERT_EQ(config.nodes[9].modules.size(), 2u);
    EXPECT_EQ(config.nodes[9].modules[0].type, ModuleType::DI);
    // "module = di" names no count, and a DI module gets 32 channels. "AO 2" sets its count of 2
    // itself.
    EXPECT_EQ(config.nodes[9].modules[0].channels, 32u);
    EXPECT_EQ(config.nodes[9].modules[1].channels, 2u);
    EXPECT_EQ(config.nodes[0].kind, NodeKind::None);  // nodes without a section are absent
    EXPECT_EQ(config.nodes[2].homeSensor, -25000);
    // Node 3 has no section, so its home sensor stays at 0.
    EXPECT_EQ(config.nodes[3].homeSensor, 0);
}

TEST(BoardFile, PulsesPerTurnAndLatchKnob) {
    BoardConfig config;
    std::string error;
    // In node 2, pulses_per_turn comes before kind = servo and is still accepted. The rule that it
    // needs a servo node is therefore judged once the section is read, not line by line.
    ASSERT_TRUE(ParseBoardConfig("latch = 0x4 25\n[node 2]\npulses_per_turn = 3600\nkind = servo\n", "p.board",
                                 config, error))
        << error;
    EXPECT_EQ(config.nodes[2].pulsesPerTurn, 3600);
    // A node without a section keeps the default of 262144 pulses per turn.
    EXPECT_EQ(config.nodes[3].pulsesPerTurn, 262144);
    EXPECT_EQ(config.knobs.latchMask, 0x4u);
    EXPECT_EQ(config.knobs.latchCycles, 25u);
    // KnobText writes the latch mask in hex and the cycle count in decimal, as "0x4 25".
    EXPECT_EQ(KnobText(config.knobs, "latch"), "0x4 25");
}

// The knob lines come before the sections of the nodes they name.
TEST(BoardFile, InputKnobsMayRepeat) {
    // An input line is node, digital channel and level. Each channel is one bit in
    // inputLevels[node][channel / 32], at bit channel % 32. For "4 32 1", 32 / 32 = 1 and 32 % 32
    // = 0, so word 1 bit 0 is set, and the later "4 32 0" clears it again. For "4 287 1", 287 / 32
    // = 8 and 287 % 32 = 31, so word 8 gets bit 31. Node 4 has one DO and eight DI modules, which
    // gives 9 × 32 = 288 channels, 0 to 287. Channels 0 to 31 are the DO and 32 upward are the
    // DIs.
    const char* text =
        "input = 4 32 1\n"
        "input = 4 287 1\n"
        "input = 4 32 0\n"
        "loopback = 4 0 4 40\n"
        "loopback = 4 1 5 0\n"
        "loopback = 4 2 4 40\n"  // replaces what drove 4 40
        "ai = 5 3 8191\n"
        "loopback = 5 32 5 33\n"  // a DIO channel is an output and an input
        "input = 5 40 1\n"
        "pm_alarm = 5 0x3\n"
        "[node 4]\nkind = io\n"
        "module = DO\nmodule = DI\nmodule = DI\nmodule = DI\nmodule = DI\nmodule = DI\nmodule = DI\nmodule = DI\n"
        "module = DI\n"
        "[node 5]\nkind = io\nmodule = DI\nmodule = PM\nmodule = AI 4\nmodule = DIO\n";
    BoardConfig config;
    std::string error;
    ASSERT_TRUE(ParseBoardConfig(text, "k.board", config, error)) << error;
    // Word 1 of node 4 is 0 because "4 32 0", the last line for channel 32, wins.
    EXPECT_EQ(config.knobs.inputLevels[4][1], 0u);
    EXPECT_EQ(config.knobs.inputLevels[4][8], 1u << 31);
    // Loopbacks are kept in the order of their lines, but "4 2 4 40" drops the earlier "4 0 4 40"
    // because both drive 4 40. The later line takes its place at the end of the order.
    EXPECT_EQ(config.knobs.loopbacks, (std::vector<Loopback>{{4, 1, 5, 0}, {4, 2, 4, 40}, {5, 32, 5, 33}}));
    // Input 5 40 lands in word 40 / 32 = 1 at bit 40 % 32 = 8. The loopback on channels 32 and 33
    // is called a DIO channel, so here node 5's digital channel numbers skip the PM and AI
    // modules.
    EXPECT_EQ(config.knobs.inputLevels[5][1], 1u << 8);
    // 8191 is the largest AI value the parser takes; AiDigitAbove8191 refuses 8192.
    EXPECT_EQ(config.knobs.aiDigits[5][3], 8191u);
    EXPECT_EQ(config.knobs.pmAlarmNode, 5u);
    EXPECT_EQ(config.knobs.pmAlarmMask, 3u);
    // Only set levels are listed, so the cleared 4 32 is absent, and they appear node by node in
    // channel order.
    EXPECT_EQ(KnobText(config.knobs, "input"), "4 287 1, 5 40 1");
    EXPECT_EQ(KnobText(config.knobs, "loopback"), "4 1 5 0, 4 2 4 40, 5 32 5 33");
}

// Each pm_alarm or pm_latch line adds its channels to those of the lines before,
// whichever node they are on.
TEST(BoardFile, PulseModuleAlarmsAndLatchesOfSeveralLines) {
    // Node 6 has two PM modules of two channels each, which gives channels 0 to 3. So 0x8 names
    // channel 3.
    const char* text =
        "pm_alarm = 5 0x1\npm_alarm = 6 0x8\npm_alarm = 5 0x2\n"
        "pm_latch = 6 0x1\npm_latch = 5 0x2\n"
        "[node 5]\nkind = io\nmodule = PM\n"
        "[node 6]\nkind = io\nmodule = PM\nmodule = PM\n";
    BoardConfig config;
    std::string error;
    ASSERT_TRUE(ParseBoardConfig(text, "a.board", config, error)) << error;
    // The braces zero every node's mask, so the expected arrays differ from zero only at nodes 5
    // and 6.
    std::array<uint32_t, kNodeCount> alarms{}, latches{};
    // The two pm_alarm lines for node 5 are ORed together: 0x1 | 0x2 = 0x3.
    alarms[5] = 0x3;
    alarms[6] = 0x8;
    latches[5] = 0x2;
    latches[6] = 0x1;
    EXPECT_EQ(config.knobs.pmAlarmMasks, alarms);
    EXPECT_EQ(config.knobs.pmLatchMasks, latches);
    EXPECT_EQ(KnobText(config.knobs, "pm_alarm"), "5 0x3, 6 0x8");
    EXPECT_EQ(KnobText(config.knobs, "pm_latch"), "5 0x2, 6 0x1");

    // A set at run time names the knob's channels anew.
    std::string why;
    // A run-time set replaces the channels of every node, not just node 6. Node 5's 0x3 is cleared
    // too, and every mask ends up zero.
    ASSERT_TRUE(ApplyKnob(config.knobs, "pm_alarm", "6 0x0", why, &config)) << why;
    EXPECT_EQ(config.knobs.pmAlarmMasks, (std::array<uint32_t, kNodeCount>{}));
    // After the set, KnobText echoes the text that was set, "6 0x0", even though every mask is
    // zero.
    EXPECT_EQ(KnobText(config.knobs, "pm_alarm"), "6 0x0");
}

// A file is read as written whatever system wrote it: LF, CR LF or CR alone end a
// line, and a byte-order mark before the first line is no part of it.
TEST(BoardFile, LineEndsOfEverySystemAndAByteOrderMark) {
    // The empty string in the list makes a blank line, so each kind of line end is also tried on
    // an empty line.
    const std::string lines[] = {"# a board", "board_id = 7", "queue_full = 2", "[node 3]", "kind = servo",
                                 "", "[node 4]", "kind = io", "module = DI"};
    // The lambda puts start (a byte-order mark or nothing) first, then writes every line followed
    // by end.
    const auto joined = [&](const std::string& start, const std::string& end) {
        std::string text = start;
        for (const std::string& line : lines) text += line + end;
        return text;
    };
    BoardConfig plain;
    std::string error;
    // The LF reading is the reference that every other spelling is compared with.
    ASSERT_TRUE(ParseBoardConfig(joined("", "\n"), "lf.board", plain, error)) << error;
    ASSERT_EQ(plain.boardId, 7u);
    ASSERT_EQ(plain.nodes[4].kind, NodeKind::Io);
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"CR LF", joined("", "\r\n")},
        {"CR", joined("", "\r")},
        {"CR, no end on the last line", joined("", "\r").substr(0, joined("", "\r").size() - 1)},
        {"mixed", "# a board\rboard_id = 7\r\nqueue_full = 2\n[node 3]\rkind = servo\n\r\n[node 4]\r"
                  "kind = io\n\rmodule = DI\r"},
        {"byte-order mark, LF", joined("\xEF\xBB\xBF", "\n")},
        {"byte-order mark, CR LF", joined("\xEF\xBB\xBF", "\r\n")},
    };
    for (const auto& c : cases) {
        BoardConfig config;
        EXPECT_TRUE(ParseBoardConfig(c.text, "e.board", config, error)) << c.name << ": " << error;
        EXPECT_TRUE(SameNodes(config, plain)) << c.name;
        // queue_full is checked apart from SameNodes, which does not compare knobs.
        EXPECT_EQ(config.knobs.queueFull, 2u) << c.name;
    }
}

// A node's pulse-module home sensors: a later line for the same channel wins.
TEST(BoardFile, PulseModuleHomeSensorsAndLatchKnob) {
    // Two "PM 2" modules give node 6 pulse-module channels 0 to 3. The second "1" line removes {1,
    // 500} and is added after {3, -70}, which is why channel 3 comes first. -2147483648 shows that
    // the full int32 range is accepted.
    const char* text =
        "pm_latch = 6 0x2\n"
        "[node 6]\nkind = io\nmodule = PM 2\nmodule = PM 2\n"
        "pm_home = 1 500\npm_home = 3 -70\npm_home = 1 -2147483648\n";
    BoardConfig config;
    std::string error;
    ASSERT_TRUE(ParseBoardConfig(text, "h.board", config, error)) << error;
    EXPECT_EQ(config.nodes[6].pmHomes,
              (std::vector<std::pair<unsigned, int32_t>>{{3, -70}, {1, INT32_MIN}}));
    EXPECT_EQ(KnobText(config.knobs, "pm_latch"), "6 0x2");
}

// Each entry is one bad file, the error it must produce and the name its test instance takes.
struct BadFile {
    const char* name;  // the case's test name
    const char* text;
    // The expected text is matched as a prefix of the error, so a short entry such as
    // "bad.board:1: bad value" also accepts longer messages.
    const char* error;  // expected message, with file and line
};

// A case shows as its name, in the test's name and where the test prints its value.
void PrintTo(const BadFile& bad, std::ostream* out) { *out << bad.name; }

class BoardFileErrors : public ::testing::TestWithParam<BadFile> {};

TEST_P(BoardFileErrors, NameFileAndLine) {
    BoardConfig config;
    // A nonzero board id that is set before parsing shows whether a refused parse wrote into
    // config.
    config.boardId = 5;
    std::string error;
    EXPECT_FALSE(ParseBoardConfig(GetParam().text, "bad.board", config, error));
    // rfind(..., 0) can match only at position 0, so this checks that the error starts with the
    // expected text.
    EXPECT_EQ(error.rfind(GetParam().error, 0), 0u) << error;
    // A number out of range is never called no number.
    const std::string notANumber = "is not a number";
    // The phrase must appear in the error exactly when it appears in the expected text. For
    // BoardIdBeyond64Bits, "99999999999999999999" must be reported as out of range and not as "is
    // not a number".
    const bool expected = std::string(GetParam().error).find(notANumber) != std::string::npos;
    EXPECT_EQ(error.find(notANumber) != std::string::npos, expected) << error;
    EXPECT_EQ(config.boardId, 5u);  // a refused file changes nothing
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BoardFileErrors,
    ::testing::Values(
        BadFile{"UnknownKey", "board_id = 1\ncolour = red\n", "bad.board:2: unknown key 'colour'"},
        BadFile{"LineWithoutEquals", "# c\n\nboard_id 3\n", "bad.board:3: malformed line"},
        BadFile{"MissingValue", "board_id =\n", "bad.board:1: missing value for 'board_id'"},
        BadFile{"MissingKey", "= 3\n", "bad.board:1: malformed line, missing key"},
        BadFile{"BoardIdAbove15", "board_id = 16\n", "bad.board:1: board_id must be 0 to 15"},
        BadFile{"BoardIdBeyond64Bits", "board_id = 99999999999999999999\n", "bad.board:1: board_id must be 0 to 15"},
        // A sign before a value that takes none makes a number out of range.
        BadFile{"BoardIdNegative", "board_id = -1\n", "bad.board:1: board_id must be 0 to 15"},
        BadFile{"NodeNegative", "[node -1]\n",
                "bad.board:1: malformed section, expected '[node N]' with N from 0 to 31"},
        BadFile{"ChannelCountNegative", "[node 1]\nkind = io\nmodule = AI -4\n", "bad.board:3: bad channel count '-4'"},
        BadFile{"PulsesPerTurnNegative", "[node 1]\nkind = servo\npulses_per_turn = -5\n",
                "bad.board:3: pulses_per_turn must be 1 to 2147483647"},
        BadFile{"PmHomeChannelNegative", "[node 1]\npm_home = -1 0\n", "bad.board:2: pm_home must be 'CHANNEL POSITION'"},
        // A value that is not written as a number says so.
        BadFile{"BoardIdNotANumber", "board_id = 1x\n", "bad.board:1: board_id must be 0 to 15: '1x' is not a number"},
        BadFile{"BoardIdHexWithoutDigits", "board_id = 0x\n",
                "bad.board:1: board_id must be 0 to 15: '0x' is not a number"},
        BadFile{"BoardIdHexOfTwoWords", "board_id = 0x 5\n",
                "bad.board:1: board_id must be 0 to 15: '0x 5' is not a number"},
        BadFile{"NodeNotANumber", "[node 1x]\n",
                "bad.board:1: malformed section, expected '[node N]' with N from 0 to 31: '1x' is not a number"},
        BadFile{"ChannelCountNotANumber", "[node 1]\nkind = io\nmodule = AI four\n",
                "bad.board:3: bad channel count: 'four' is not a number"},
        BadFile{"PulsesPerTurnNotANumber", "[node 1]\nkind = servo\npulses_per_turn = 1e6\n",
                "bad.board:3: pulses_per_turn must be 1 to 2147483647: '1e6' is not a number"},
        BadFile{"HomeSensorNotANumber", "[node 1]\nkind = servo\nhome_sensor = -5.5\n",
                "bad.board:3: home_sensor must be a pulse count from -2147483648 to 2147483647: '-5.5' is not a "
                "number"},
        BadFile{"PmHomeChannelNotANumber", "[node 1]\npm_home = x 0\n",
                "bad.board:2: pm_home must be 'CHANNEL POSITION': 'x' is not a number"},
        BadFile{"PmHomePositionNotANumber", "[node 1]\npm_home = 0 +-3\n",
                "bad.board:2: pm_home must be 'CHANNEL POSITION': '+-3' is not a number"},
        BadFile{"DuplicateKey", "board_id = 1\nboard_id = 2\n", "bad.board:2: duplicate key 'board_id'"},
        BadFile{"NodeAbove31", "[node 32]\n", "bad.board:1: malformed section"},
        BadFile{"SectionMisspelt", "[nodes 1]\n", "bad.board:1: malformed section"},
        BadFile{"SectionUnclosed", "[node 1\n", "bad.board:1: malformed section"},
        BadFile{"NodeTwice", "[node 1]\nkind = servo\n[node 1]\n", "bad.board:3: node 1 described twice"},
        BadFile{"UnknownKind", "[node 1]\nkind = stepper\n", "bad.board:2: kind must be servo, io or none"},
        BadFile{"BoardKeyInNode", "[node 1]\nboard_id = 2\n",
                "bad.board:2: 'board_id' belongs before the first [node N] section"},
        BadFile{"KnobInNode", "[node 1]\nkind = servo\nqueue_full = 2\n",
                "bad.board:3: 'queue_full' belongs before the first [node N] section"},
        BadFile{"NodeKeyBeforeAnySection", "board_id = 1\nkind = servo\n",
                "bad.board:2: 'kind' belongs in a [node N] section"},
        BadFile{"UnknownModule", "[node 1]\nkind = io\nmodule = XY 3\n", "bad.board:3: module must be"},
        BadFile{"DigitalModuleOf16", "[node 1]\nkind = io\nmodule = DI 16\n", "bad.board:3: a DO or DI module has 32 channels"},
        BadFile{"AnalogueModuleOf9", "[node 1]\nkind = io\nmodule = AI 9\n", "bad.board:3: an AI or AO module has 1 to 8"},
        BadFile{"ChannelCountAbove63", "[node 1]\nkind = io\nmodule = AI 64\n", "bad.board:3: bad channel count '64'"},
        BadFile{"PulseModuleOf3", "[node 1]\nkind = io\nmodule = PM 3\n", "bad.board:3: a PM module has 2 channels"},
        BadFile{"ModuleOnServoNode", "[node 1]\nkind = servo\n\nmodule = DI\n", "bad.board:4: modules need 'kind = io'"},
        BadFile{"TenModules", "[node 0]\nkind = io\nmodule = PM\nmodule = PM\nmodule = PM\nmodule = PM\nmodule = PM\n"
                "module = PM\nmodule = PM\nmodule = PM\nmodule = PM\nmodule = PM\n",
                "bad.board:12: more than nine modules"},
        BadFile{"QueueFullNotANumber", "queue_full = lots\n", "bad.board:1: bad value 'lots' for 'queue_full'"},
        BadFile{"InputChannelAbove287", "input = 4 288 1\n", "bad.board:1: bad value '4 288 1' for 'input'"},
        BadFile{"InputNodeAbove31", "input = 32 0 1\n", "bad.board:1: bad value"},
        BadFile{"InputLevelNot0Or1", "input = 4 0 2\n", "bad.board:1: bad value"},
        BadFile{"LoopbackOfThreeValues", "loopback = 4 0 4\n", "bad.board:1: bad value"},
        BadFile{"AiChannelAbove71", "ai = 4 72 1\n", "bad.board:1: bad value"},
        BadFile{"AiDigitAbove8191", "ai = 4 0 8192\n", "bad.board:1: bad value"},
        BadFile{"AoToAiOfThreeValues", "ao_to_ai = 4 0 4\n", "bad.board:1: bad value"},
        BadFile{"AoToAiChannelAbove71", "ao_to_ai = 4 72 4 0\n", "bad.board:1: bad value"},
        BadFile{"AoIsNoKey", "ao = 4 0\n", "bad.board:1: unknown key 'ao'"},
        BadFile{"PmAlarmMaskTooWide", "pm_alarm = 5 0x40000\n", "bad.board:1: bad value"},
        BadFile{"PmLatchNodeAbove31", "pm_latch = 32 1\n", "bad.board:1: bad value"},
        BadFile{"PmHomeOutsideNode", "pm_home = 0 1\n", "bad.board:1: 'pm_home' belongs in a [node N] section"},
        BadFile{"PmHomeChannel18", "[node 1]\npm_home = 18 0\n", "bad.board:2: pm_home must be 'CHANNEL POSITION'"},
        BadFile{"PmHomePositionBeyondInt32", "[node 1]\npm_home = 0 2147483648\n", "bad.board:2: pm_home must be"},
        BadFile{"InputInANodeSection", "[node 1]\ninput = 1 0 1\n",
                "bad.board:2: 'input' belongs before the first [node N] section"},
        BadFile{"HomeSensorOnIoNode", "[node 1]\nkind = io\nmodule = DI\nhome_sensor = 5\n", "bad.board:4: home_sensor needs 'kind = servo'"},
        BadFile{"HomeSensorBeyondInt32", "[node 1]\nkind = servo\nhome_sensor = 2147483648\n", "bad.board:3: home_sensor must be"},
        BadFile{"PulsesPerTurnWithoutServo", "[node 1]\npulses_per_turn = 100\n", "bad.board:2: pulses_per_turn needs 'kind = servo'"},
        BadFile{"PulsesPerTurnZero", "[node 1]\nkind = servo\npulses_per_turn = 0\n", "bad.board:3: pulses_per_turn must be 1 to"},
        BadFile{"LatchWithThreeValues", "latch = 0x1 2 3\n", "bad.board:1: bad value '0x1 2 3' for 'latch'"},
        // A node or channel the board does not have, judged once every section is read.
        BadFile{"LoopbackToMissingNode", "loopback = 4 0 9 32\n[node 4]\nkind = io\nmodule = DO\n",
                "bad.board:1: bad value '4 0 9 32' for 'loopback': node 9 is not an io node"},
        BadFile{"InputOnMissingNode", "input = 30 200 1\n", "bad.board:1: bad value '30 200 1' for 'input': node 30 is not an io node"},
        BadFile{"AiBeyondTheModules", "ai = 7 70 5\n[node 7]\nkind = io\nmodule = AI 4\n",
                "bad.board:1: bad value '7 70 5' for 'ai': node 7 has 4 analogue inputs"},
        BadFile{"AoToAiBeyondTheModules", "board_id = 1\ninput = 4 0 1\nao_to_ai = 4 1 4 0\n[node 4]\nkind = io\nmodule = DI\nmodule = AO 1\n",
                "bad.board:3: bad value '4 1 4 0' for 'ao_to_ai': node 4 has 1 analogue outputs"},
        BadFile{"PmLatchOnServoNode", "pm_latch = 4 0x1\n[node 4]\nkind = servo\n",
                "bad.board:1: bad value '4 0x1' for 'pm_latch': node 4 is not an io node"},
        // A pulse-module home sensor of a channel the node does not have.
        BadFile{"PmHomeOnServoNode", "[node 1]\npm_home = 0 5\nkind = servo\n", "bad.board:2: pm_home needs 'kind = io'"},
        BadFile{"PmHomeWithoutPulseModule", "[node 1]\nkind = io\nmodule = DI\npm_home = 0 5\n",
                "bad.board:4: pm_home channel 0: node 1 has no pulse-module channels"},
        BadFile{"PmHomeChannel17OfTwo", "[node 1]\nkind = io\npm_home = 17 5\nmodule = PM\n[node 2]\n",
                "bad.board:3: pm_home channel 17: node 1 has 2 pulse-module channels"},
        // A digital channel of the wrong direction: a level on an output, a loopback
        // from an input or to an output.
        BadFile{"InputOnAnOutput", "input = 4 0 1\n[node 4]\nkind = io\nmodule = DO\nmodule = DI\n",
                "bad.board:1: bad value '4 0 1' for 'input': channel 0 of node 4 is a DO channel, not an input"},
        BadFile{"LoopbackFromAnInput", "loopback = 4 32 4 0\n[node 4]\nkind = io\nmodule = DO\nmodule = DI\n",
                "bad.board:1: bad value '4 32 4 0' for 'loopback': channel 32 of node 4 is a DI channel, not an "
                "output"},
        BadFile{"LoopbackToAnOutput", "loopback = 4 0 4 1\n[node 4]\nkind = io\nmodule = DO\nmodule = DI\n",
                "bad.board:1: bad value '4 0 4 1' for 'loopback': channel 1 of node 4 is a DO channel, not an input"},
        // A sign before a value that takes none, which would be in range without it.
        BadFile{"BoardIdPlusSign", "board_id = +3\n", "bad.board:1: board_id must be 0 to 15: '+3' takes no sign"},
        BadFile{"BoardIdMinusZero", "board_id = -0\n", "bad.board:1: board_id must be 0 to 15: '-0' takes no sign"},
        BadFile{"NodePlusSign", "[node +3]\n",
                "bad.board:1: malformed section, expected '[node N]' with N from 0 to 31: '+3' takes no sign"},
        BadFile{"ChannelCountPlusSign", "[node 1]\nkind = io\nmodule = AI +4\n",
                "bad.board:3: bad channel count: '+4' takes no sign"},
        BadFile{"PmHomeChannelPlusSign", "[node 1]\npm_home = +1 0\n",
                "bad.board:2: pm_home must be 'CHANNEL POSITION': '+1' takes no sign"},
        // Lines that end in a CR alone are lines; what cannot be seen is shown.
        BadFile{"CrLineEnds", "# a board\rboard_id = 1\rcolour = red\r", "bad.board:3: unknown key 'colour'"},
        BadFile{"CrLfLineEnds", "# a board\r\nboard_id = 1\r\n\r\ncolour = red\r\n",
                "bad.board:4: unknown key 'colour'"},
        BadFile{"ByteOrderMarkInsideTheFile", "board_id = 1\n\xEF\xBB\xBFqueue_full = 2\n",
                "bad.board:2: unknown key '\\ufeffqueue_full'"},
        BadFile{"ControlCharacterInAKey", "queue\x1B_full = 2\n", "bad.board:1: unknown key 'queue\\x1B_full'"},
        BadFile{"ControlCharacterInAValue", "queue_full = 2\x7F\n",
                "bad.board:1: bad value '2\\x7F' for 'queue_full'"},
        BadFile{"ControlCharacterInANumber", "board_id = 1\x01\n",
                "bad.board:1: board_id must be 0 to 15: '1\\x01' is not a number"}),
    [](const ::testing::TestParamInfo<BadFile>& info) { return std::string(info.param.name); });

TEST(BoardFile, LoadFileReportsAnUnreadableFileAndParseErrors) {
    std::string error;
    // A path that cannot be opened gives nullptr, and the error is "path: cannot be read: "
    // followed by the system's reason.
    EXPECT_EQ(SimBoard::LoadFile("/nonexistent/dir/x.board", error), nullptr);
    EXPECT_EQ(error, "/nonexistent/dir/x.board: cannot be read: No such file or directory");

    // mkdtemp replaces the trailing XXXXXX in place, so the template must be a writable array and
    // not a string literal.
    char dir[] = "/tmp/board_file_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/bad.board";
    // A directory opens but cannot be read, and the error reports "Is a directory".
    EXPECT_EQ(SimBoard::LoadFile(dir, error), nullptr);
    EXPECT_EQ(error, std::string(dir) + ": cannot be read: Is a directory");
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before LoadFile opens it.
    std::ofstream(path) << "board_id = 2\n[node 3]\nspeed = 9\n";
    EXPECT_EQ(SimBoard::LoadFile(path, error), nullptr);
    // Parse errors start with the full path given to LoadFile, followed by the line number.
    EXPECT_EQ(error, path + ":3: unknown key 'speed'");
    // The file is removed first because rmdir removes only an empty directory. Only the ASSERT
    // above can end the test before this cleanup.
    std::remove(path.c_str());
    rmdir(dir);
}

}  // namespace
}  // namespace board

// The analogue I/O exports against trovan-host: every range mode's conversion of an
// input at the range ends and mid-scale (digits set in the board file), outputs in
// digits, volts and milliamperes as the board received them, and the refusals of
// the library and the driver.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "host_process.h"
#include "netio_host_test.h"
#include "platform/device_wire.h"
#include "trovan/trovan.h"

namespace {

constexpr int kBoard = 0;
constexpr int kIo = 4;      // AI 4, AO 4
constexpr int kServo = 0;
constexpr int kAbsent = 9;

// Inputs 0 to 3 read digits 0, 1024, 4096 and 8191 (4096 is mid-scale, bit 12 the sign).
const char* const kBoardFile =
    "board_id = 0\n"
    "ai = 4 1 1024\nai = 4 2 4096\nai = 4 3 8191\n"
    "[node 0]\nkind = servo\n"
    "[node 4]\nkind = io\nmodule = AI 4\nmodule = AO 4\n";

class AioExports : public NetioHostTest {
protected:
    AioExports() : NetioHostTest(kBoardFile) {}
    // The digit output `channel` of node 4 last received, as the board answers it.
    int32_t OutputDigit(int channel) {
        const std::string answer =
            testdrv::ControlCommand(DeviceDir() + "/" + plat::wire::kControlSocketName, "knob 0 ao");
        EXPECT_EQ(answer.substr(answer.size() - 2), "ok") << answer;
        // "NODE CHANNEL DIGIT, ..." of the outputs that hold a digit other than 0.
        std::istringstream in(answer.substr(0, answer.find('\n')));
        for (std::string entry; std::getline(in, entry, ',');) {
            int node = -1, ch = -1, digit = 0;
            if (std::istringstream(entry) >> node >> ch >> digit && node == kIo && ch == channel) return digit;
        }
        return 0;
    }
};

TEST_F(AioExports, InputsConvertByTheirRangeMode) {
    constexpr int kNoRule = DF_ERR_AI_GET_CURRENT;
    const struct {
        int mode, stored, channel;
        double volts;
        int current;  // 0: the milliamperes below; else the refusal
        double milliamps;
    } cases[] = {
        {0, 0, 0, -10.0, kNoRule, 0},           {0, 0, 2, 0.0, kNoRule, 0},
        {0, 0, 3, 4095 / 409.6, kNoRule, 0},    {1, 1, 0, -5.0, kNoRule, 0},
        {1, 1, 3, 4095 / 819.2, kNoRule, 0},    {2, 2, 0, -2.5, kNoRule, 0},
        {2, 2, 1, -3072 / 1638.4, kNoRule, 0},  {2, 2, 3, 4095 / 1638.4, kNoRule, 0},
        {3, 3, 0, 0.0, 0, 0.0},                 {3, 3, 1, 1.25, 0, 5.0},
        {3, 3, 2, 5.0, 0, 20.0},                {3, 3, 3, 8191 / 819.2, 0, 20.0},  // capped
        {4, 3, 2, 5.0, 0, 20.0},                {5, 3, 1, 1.25, 0, 5.0},
        {6, 3, 3, 8191 / 819.2, 0, 20.0},  // kept as 3: mode 3's rules
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "mode " << c.mode << " channel " << c.channel);
        ASSERT_EQ(AiSetVoltRangeMode(kBoard, kIo, c.channel, c.mode), 0);
        int mode = -1;
        EXPECT_EQ(AiGetVoltRangeMode(kBoard, kIo, c.channel, &mode), 0);
        EXPECT_EQ(mode, c.stored);
        double volts = -99;
        EXPECT_EQ(AiGetVolt(kBoard, kIo, c.channel, &volts), 0);
        EXPECT_NEAR(volts, c.volts, 1e-9);
        double mA = -99;
        EXPECT_EQ(AiGetCurrent(kBoard, kIo, c.channel, &mA), c.current);
        EXPECT_NEAR(mA, c.current == 0 ? c.milliamps : -99, 1e-9);
    }
    const int digits[4] = {0, 1024, 4096, 8191};
    for (int ch = 0; ch < 4; ++ch) {
        int digit = -1, minimum = -1, maximum = -1;
        EXPECT_EQ(AiGetDigit(kBoard, kIo, ch, &digit), 0);
        EXPECT_EQ(digit, digits[ch]);
        EXPECT_EQ(AiGetRangeDigit(kBoard, kIo, ch, &minimum, &maximum), 0);
        EXPECT_EQ(minimum, 0);
        EXPECT_EQ(maximum, 8192);
    }
}

TEST_F(AioExports, OutputsReachTheBoardAsClampedDigits) {
    const double kNaN = std::numeric_limits<double>::quiet_NaN();
    enum Kind { kDigit, kVolt, kCurrent };
    const struct {
        Kind kind;
        double value;
        int result;
        int32_t sent;
    } cases[] = {
        {kVolt, 10.0, 0, 32767},     {kVolt, -10.0, 0, -32767},  {kVolt, 1.0, 0, 3276},
        {kVolt, 0.0, 0, 0},          {kVolt, 12.0, 0, 32767},    {kVolt, -12.0, 0, -32767},
        {kVolt, -2.5, 0, -8191},     {kCurrent, 4.0, 0, 0},      {kCurrent, 12.0, 0, 16383},
        {kCurrent, 20.0, 0, 32767},  {kCurrent, 2.0, 0, 0},      {kCurrent, 25.0, 0, 32767},
        {kDigit, 40000, 0, 32767},   {kDigit, -40000, 0, -32768}, {kDigit, 123, 0, 123},
        // Not a number is refused; the output keeps what it had.
        {kVolt, kNaN, -87, 123},     {kCurrent, kNaN, -87, 123},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "kind " << c.kind << " value " << c.value);
        const int result = c.kind == kVolt      ? AoOutVolt(kBoard, kIo, 2, c.value)
                           : c.kind == kCurrent ? AoOutCurrent(kBoard, kIo, 2, c.value)
                                                : AoOutDigit(kBoard, kIo, 2, static_cast<int>(c.value));
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(OutputDigit(2), c.sent);
    }
}

// Refusals of the library (nothing sent, variable untouched) and of the driver.
TEST_F(AioExports, RefusalsOfLibraryAndDriver) {
    double v = 55;
    int d = 55, lo = 55;
    const struct {
        const char* what;
        int result, expected;
    } cases[] = {
        {"AiGetVolt null", AiGetVolt(kBoard, kIo, 0, nullptr), -87},
        {"AiGetCurrent node 32", AiGetCurrent(kBoard, 32, 0, &v), -87},
        {"AiGetDigit board 9", AiGetDigit(9, kIo, 0, &d), -1168},
        {"AiGetRangeDigit null", AiGetRangeDigit(kBoard, kIo, 0, &lo, nullptr), -87},
        {"AiGetVoltRangeMode node -1", AiGetVoltRangeMode(kBoard, -1, 0, &d), -87},
        {"AoOutVolt node 32", AoOutVolt(kBoard, 32, 0, 1.0), -87},
        {"AiSetVoltRangeMode mode 7", AiSetVoltRangeMode(kBoard, kIo, 0, 7), DF_ERR_AI_SET_RANGE_MODE},
        {"AiGetVolt channel 4", AiGetVolt(kBoard, kIo, 4, &v), DF_ERR_INVALID_CHANNEL},
        {"AiGetDigit channel -1", AiGetDigit(kBoard, kIo, -1, &d), DF_ERR_INVALID_CHANNEL},
        {"AiGetCurrent servo node", AiGetCurrent(kBoard, kServo, 0, &v), DF_ERR_NOT_NETIO_NODE},
        {"AiGetVolt absent node", AiGetVolt(kBoard, kAbsent, 0, &v), DF_ERR_NODE_NOT_PRESENT},
        {"AoOutDigit channel 4", AoOutDigit(kBoard, kIo, 4, 1), DF_ERR_INVALID_CHANNEL},
        {"AoOutVolt channel -1", AoOutVolt(kBoard, kIo, -1, 1.0), DF_ERR_INVALID_CHANNEL},
        {"AoOutCurrent servo node", AoOutCurrent(kBoard, kServo, 0, 5.0), DF_ERR_NOT_NETIO_NODE},
    };
    for (const auto& c : cases) EXPECT_EQ(c.result, c.expected) << c.what;
    EXPECT_EQ(v, 55);
    EXPECT_EQ(d, 55);
    EXPECT_EQ(lo, 55);
    int mode = -1;
    EXPECT_EQ(AiGetVoltRangeMode(kBoard, kIo, 0, &mode), 0);
    EXPECT_EQ(mode, 0);  // the refused mode changed nothing
}

}  // namespace

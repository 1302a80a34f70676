// The analogue conversions themselves, for the range modes and values that the
// driver never hands the exports (modes 4 to 6, modes outside 0 to 6, not a number).
#include <gtest/gtest.h>

#include <limits>

#include "netio/netio_utils.h"

namespace {

TEST(NetioUtils, DigitsToVoltsAndMilliamperes) {
    const struct {
        int mode, digit;
        double volts;
        int currentResult;
        double milliamps;
    } cases[] = {
        {0, 8192, 10.0, 0, 0},     {0, 0, -10.0, 0, 0},      {1, 8192, 5.0, 0, 0},   {2, 6144, 1.25, 0, 0},
        {3, 4096, 5.0, 1, 20.0},   {3, 1024, 1.25, 1, 5.0},  {3, 8191, 8191 / 819.2, 1, 20.0},
        {4, 8192, 5.0, 0, 0},      {5, 0, 1.0, 0, 0},        {5, 8192, 5.0, 0, 0},
        {6, 0, 1.0, 1, 4.0},       {6, 4096, 3.0, 1, 12.0},  {6, 8192, 5.0, 1, 20.0},
        {7, 4096, -99, 1, 0.0},    {-1, 4096, -99, 1, 0.0},  // no volt rule; the current falls to 0
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "mode " << c.mode << " digit " << c.digit);
        double volts = -99, mA = -99;
        EXPECT_EQ(g_NetioUtils.DigitToVolt(c.digit, &volts, c.mode), 1);
        EXPECT_NEAR(volts, c.volts, 1e-9);
        EXPECT_EQ(g_NetioUtils.DigitToCurrent(c.digit, &mA, c.mode), c.currentResult);
        EXPECT_NEAR(mA, c.currentResult ? c.milliamps : -99, 1e-9);
    }
}

TEST(NetioUtils, VoltsAndMilliamperesToDigits) {
    const double kNaN = std::numeric_limits<double>::quiet_NaN();
    int digit = 77;
    EXPECT_EQ(g_NetioUtils.VoltToDigit(kNaN, &digit), 0);
    EXPECT_EQ(g_NetioUtils.CurrentToDigit(kNaN, &digit), 0);
    EXPECT_EQ(digit, 77);
    EXPECT_EQ(g_NetioUtils.VoltToDigit(-0.5, &digit), 1);
    EXPECT_EQ(digit, -1638);  // truncated toward zero
    EXPECT_EQ(g_NetioUtils.CurrentToDigit(8.0, &digit), 1);
    EXPECT_EQ(digit, 8191);
}

}  // namespace

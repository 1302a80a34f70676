// Conversions between analogue digits and volts or milliamperes.
#include "netio/netio_utils.h"

#include <algorithm>
#include <cmath>

namespace {

// 10 V times 3276.7 is 32767, the largest digit an output can get; -10 V gives -32767.
constexpr double kDigitsPerVolt = 3276.7;
constexpr double kOutVoltMin = -10.0;
constexpr double kOutVoltMax = 10.0;
constexpr double kOutMilliampMin = 4.0;
constexpr double kOutMilliampMax = 20.0;
constexpr double kCurrentLimit = 20.0;
// The bipolar modes 0 to 2 subtract this, so digit 4096 reads 0 V. In mode 0, digit 0 reads -10 V
// and 8192 reads 10 V.
constexpr int kMidScale = 4096;

int Truncated(double value) { return static_cast<int>(std::trunc(value)); }

}  // namespace

int CVexaKORDNetioUtils::VoltToDigit(double volts, int* digit) const {
    // Not-a-number is checked before the clamp, because std::clamp would pass it on to the cast.
    if (std::isnan(volts)) return 0;
    *digit = Truncated(std::clamp(volts, kOutVoltMin, kOutVoltMax) * kDigitsPerVolt);
    return 1;
}

int CVexaKORDNetioUtils::CurrentToDigit(double milliamperes, int* digit) const {
    if (std::isnan(milliamperes)) return 0;
    const double mA = std::clamp(milliamperes, kOutMilliampMin, kOutMilliampMax);
    // Example: 12 mA maps to 10 * 8 / 16 = 5 V, and 5 * 3276.7 = 16383.5 truncates to 16383.
    const double volts = 10.0 * (mA - kOutMilliampMin) / (kOutMilliampMax - kOutMilliampMin);
    *digit = Truncated(volts * kDigitsPerVolt);
    return 1;
}

int CVexaKORDNetioUtils::DigitToVolt(int digit, double* volts, int rangeMode) const {
    const double d = digit;
    switch (rangeMode) {
        case 0: *volts = (d - kMidScale) / 409.6; break;
        case 1: *volts = (d - kMidScale) / 819.2; break;
        case 2: *volts = (d - kMidScale) / 1638.4; break;
        case 3: *volts = d / 819.2; break;
        case 4: *volts = 0.5 * d / 819.2; break;
        case 5:
        // In modes 5 and 6, digit 0 reads 1 V and digit 8192 reads 5 V.
        case 6: *volts = 0.4 * d / 819.2 + 1.0; break;
        default: break;
    }
    return 1;
}

int CVexaKORDNetioUtils::DigitToCurrent(int digit, double* milliamperes, int rangeMode) const {
    // A volt range mapped linearly onto a current range.
    struct Rule {
        double volts, lowVolt, highVolt, lowMilliamp, highMilliamp;
    };
    const double d = digit;
    // The starting rule is mode 3's. A mode outside 0 to 6 keeps volts at 0, which maps to 0 mA.
    Rule rule{0.0, 0.0, 5.0, 0.0, 20.0};
    switch (rangeMode) {
        case 0:
        case 1:
        case 2:
        case 4:
        case 5: return 0;
        case 3: rule.volts = d / 819.2; break;
        case 6: rule = {0.4 * d / 819.2 + 1.0, 1.0, 5.0, 4.0, 20.0}; break;
        default: break;
    }
    const double mA = (rule.volts - rule.lowVolt) * (rule.highMilliamp - rule.lowMilliamp) /
                          (rule.highVolt - rule.lowVolt) +
                      rule.lowMilliamp;
    *milliamperes = std::min(mA, kCurrentLimit);
    return 1;
}

// The analogue conversion object: converts between digits and physical units. It
// holds no state; every operation reads only its arguments.
//
// Outputs: 3276.7 digits per volt over -10 to 10 V; a current output maps 4-20 mA
// linearly onto 0-10 V. Inputs: 13-bit digits 0 to 8192 whose meaning depends on
// the channel's range mode (0 -10..10 V, 1 -5..5 V, 2 -2.5..2.5 V, 3 0..10 V,
// 4 0..5 V, 5 1..5 V, 6 4..20 mA; the driver keeps modes 4 to 6 as 3).
#pragma once

class CVexaKORDNetioUtils {
public:
    CVexaKORDNetioUtils() = default;
    virtual ~CVexaKORDNetioUtils() = default;
    CVexaKORDNetioUtils(const CVexaKORDNetioUtils&) = delete;
    CVexaKORDNetioUtils& operator=(const CVexaKORDNetioUtils&) = delete;

    // Volts clamped to -10 ... 10, times 3276.7, truncated toward zero; returns 1.
    // Not a number: returns 0 with the digit unwritten.
    int VoltToDigit(double volts, int* digit) const;
    // Milliamperes clamped to 4 ... 20, mapped onto 0-10 V, then as VoltToDigit.
    int CurrentToDigit(double milliamperes, int* digit) const;
    // The volts of a digit in range mode 0 to 6; any other mode leaves the variable
    // unwritten. Returns 1.
    int DigitToVolt(int digit, double* volts, int rangeMode) const;
    // The milliamperes of a digit, at most 20: mode 3 maps 0-5 V onto 0-20 mA, mode
    // 6 1-5 V onto 4-20 mA, modes beyond 6 or below 0 give 0; returns 1. Modes 0, 1,
    // 2, 4 and 5 have no current rule: returns 0 with the variable unwritten.
    int DigitToCurrent(int digit, double* milliamperes, int rangeMode) const;
};

extern CVexaKORDNetioUtils& g_NetioUtils;

// The speed patterns of a pulse-module channel: the motion pattern (a mode, the
// working speed, the acceleration and the deceleration) and the homing pattern (a
// mode, the homing speed, acceleration, deceleration and reverse speed), in user
// speed units, with the rates or, in the _T forms, as times (|speed| ÷ rate).
//
// The lines of both forms are those of the export with rates, printing the values
// given or returned; the entry line follows the conversions (with rates) or the
// unit read (with times). A channel outside 0 and 1 has no unit: -1010 with the
// exit line, no request.
#pragma once

#include <cstdint>

namespace pm {

// Word 0 the speed, 1 the acceleration, 2 the deceleration, 3 the reverse speed.
inline constexpr int kMaxPatternSpeeds = 4;

struct PatternKind {
    const char* setName;
    int setIndex;
    const char* getName;
    int getIndex;
    int setId;
    // The DSP's pattern through the typed sender: the mode and `speeds` words.
    int (*read)(int dev, int node, int channel, int* mode, int* words);
    int speeds;       // 3 or 4
    bool checkRates;  // with rates: speed > 0 pulses, acceleration and deceleration >= 0 (else 87)
};

extern const PatternKind kMotionPattern;
extern const PatternKind kHomePattern;

// `values`: the kind's speeds in user units, the acceleration and deceleration as
// times when `times`.
int SetPattern(const PatternKind& kind, bool times, int board, int node, int channel, int mode,
               const double (&values)[kMaxPatternSpeeds]);
// `out`: the caller's variables for the kind's speeds.
int GetPattern(const PatternKind& kind, bool times, int board, int node, int channel, int* mode,
               double* const (&out)[kMaxPatternSpeeds]);

}  // namespace pm

// What the DSP keeps of a servo axis beyond its motion: the position latch, the
// absolute-encoder mode, the ring counter, the rotary setting with its pulses per
// turn, and the master axis that a slave follows.
//
// - Latch: armed by command 474 with a first setting of 1 (which also clears the
//   latched state; 0 disarms). While armed and not yet latched, the latch input (the
//   "latch" knob) captures the command count (selector 0) and the feedback count
//   (selector 1). The second setting, the latch source 0 to 3, is kept and reported:
//   the knob's input stands for every source.
// - Ring counter: enabled with bounds min < max, the command and feedback counts wrap
//   into min..max (one past max is min) at the end of every cycle.
// - Rotary: a rotary axis takes rotary moves in thousandths of a degree, one turn
//   being pulses per turn x 1,000 counts; any other axis takes them in counts.
// - Master and slave: every change of the master's command count in a cycle is
//   added to the slave's (before the ring counters wrap, so a wrap of the master is
//   not passed on).
#pragma once

#include <cstdint>

namespace board {

inline constexpr int32_t kDefaultPulsesPerTurn = 262144;
inline constexpr int32_t kNoMaster = -1;

struct AxisExtension {
    uint32_t latchArmed = 0;
    uint32_t latchSource = 0;
    uint32_t latched = 0;
    int32_t latchedCount[2] = {};  // command, feedback
    uint32_t absMode = 0;
    uint32_t ringEnable = 0;
    int32_t ringMin = 0;
    int32_t ringMax = 0;
    uint32_t rotary = 0;
    int32_t pulsesPerTurn = kDefaultPulsesPerTurn;
    int32_t master = kNoMaster;
    int64_t masterLast = 0;  // the master's command count when the slave last followed

    // The counts a rotary move of `value` covers (relative) or goes to (absolute).
    int64_t RotaryCounts(int32_t value) const {
        return rotary == 1 ? int64_t{value} * pulsesPerTurn / 360 : value;
    }
    // Counts of one turn (at least 1).
    int64_t TurnCounts() const {
        const int64_t turn = rotary == 1 ? int64_t{pulsesPerTurn} * 1000 : pulsesPerTurn;
        return turn > 0 ? turn : 1;
    }
    // `count` wrapped into the ring, when the ring is enabled with min < max.
    int64_t Wrapped(int64_t count) const;
    // The distance of the search for `value`: the shorter way from `position` to the
    // value's place within one turn.
    int64_t SearchDistance(int64_t position, int32_t value) const;
};

}  // namespace board

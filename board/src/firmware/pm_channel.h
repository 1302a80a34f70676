// One channel of a pulse-motion module as the DSP runs it: a pulse-train drive with
// servo and alarm signals that follows a speed profile like a servo axis, the
// settings the configuration commands keep, homing, override and latch, and what
// its share of the node's input area reports.
//
// Codes of this firmware:
// - motion state (the status word's nibble): 0 idle, 1 ramping up, 2 at speed,
//   3 ramping down, 4 decelerating after a stop, 5 homing, 15 stopped in an error;
// - full error state (the speed field while the nibble is 15; its low nibble is
//   always 0xF): 0x1F drive alarm, 0x2F positive soft limit, 0x3F negative soft
//   limit (in general the last error << 4 | 0xF). It stays until the alarm reset or
//   the next accepted start;
// - MIO status: bit 1 alarm, bit 2 servo on, bit 3 in position (servo on and
//   idle), bit 13 the speed field counts hundreds of pulses/s;
// - counters: source 0 the command counter, 1 the feedback counter; 2 and 3 are
//   kept but not reported. An enabled ring counter (command 322) reports its
//   counter wrapped into 0 to its maximum; the motion keeps the unwrapped position.
//
// Moves follow the speed pattern (a trapezoid in pulses/s), their working speed
// capped by the speed range when that is not 0.
//
// Homing: a search to the simulated home sensor (at command position 0 unless the
// board file places it elsewhere) with the homing speed pattern; the latch takes
// the counters where the sensor is found; then the escape distance back (against
// the search; mode even: upwards, odd: downwards when the search starts on the
// sensor) at the reverse speed and the offset at the homing speed, each when not 0;
// then the position-clear mode (0 both counters to 0, 1 the command counter only,
// 2 none) and the success flag. A stop, an alarm or a soft limit ends homing
// without it.
//
// Latch: homing and the latch knob take both counters and set the latched flag,
// which reading a latched count clears.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "axis.h"

namespace board {

// What a channel's share of the pulse-module block reports.
struct PmChannelState {
    uint8_t motionState = 0;  // 4 bits
    bool homed = false;
    bool servoOn = false;
    uint16_t mio = 0;
    int32_t counter0 = 0;
    int32_t counter1 = 0;
    uint16_t speed = 0;  // the full error state while the motion state is 15
};

inline constexpr uint16_t kPmMioAlarm = 1u << 1;
inline constexpr uint16_t kPmMioServoOn = 1u << 2;
inline constexpr uint16_t kPmMioInPosition = 1u << 3;
inline constexpr uint16_t kPmMioSpeedScaled = 1u << 13;

inline constexpr uint32_t kPmStateHoming = 5;
inline constexpr uint32_t kPmStateError = 15;

// Command codes whose settings shape the channel's motion.
inline constexpr uint16_t kPmSetSpeedPattern = 314;  // mode, work, acc, dec
inline constexpr uint16_t kPmSetSpeedRange = 310;    // the highest speed of a move (0: no limit)
inline constexpr uint16_t kPmSetSoftLimit = 318;     // enable, negative, positive
inline constexpr uint16_t kPmSetRingCounter = 322;   // (index: the counter) enable, maximum
inline constexpr uint16_t kPmSetHomeConfig = 334;    // mode, a, b, escape distance, offset
inline constexpr uint16_t kPmSetPosClearMode = 338;  // mode
inline constexpr uint16_t kPmSetHomePattern = 342;   // mode, speed, acc, dec, reverse speed
inline constexpr uint16_t kPmSetIniSpeed = 372;      // initial speed

class PmChannel {
public:
    PmChannel();

    // Settings as their set command's record carries them (the words after node and
    // channel), under the set command's code and, for indexed settings, an index.
    void Keep(uint16_t code, uint32_t index, const std::vector<uint32_t>& words);
    std::vector<uint32_t> Kept(uint16_t code, uint32_t index, size_t words) const;

    void CommandServo(bool on, unsigned delayCycles) { axis_.CommandServo(on, delayCycles); }
    void RaiseAlarm();
    void ResetAlarm();

    // Starts; false when the channel cannot move (servo off, alarm, homing).
    bool MoveBy(int32_t distance, uint32_t motionMode);
    bool MoveTo(int32_t position, uint32_t motionMode);
    bool Run(int direction, uint32_t motionMode);
    bool StartHoming();
    // Stop mode 0 decelerates, any other stops at once; both end homing unsuccessful.
    void Stop(uint32_t mode);
    void StopNow();
    // Override of a running move: a new distance from where it started, or a new
    // target; with `startIdle` an idle channel starts that move (from here). The
    // speed override makes a running move follow the present speed pattern.
    bool OverrideBy(int32_t distance, bool startIdle);
    bool OverrideTo(int32_t target, bool startIdle);
    bool OverrideSpeed();

    // Interpolated motion: the axis that a pulse-module map drives (Axis::Follow,
    // Drive, Release), nullptr while the channel homes. MapStarted tells the channel
    // that a map took it: like every accepted start it clears a soft-limit error.
    Axis* MapAxis() { return homing_ == Homing::Idle ? &axis_ : nullptr; }
    void MapStarted() { Start(true, axis_.CommandCount()); }

    void SetCounter(uint32_t source, int32_t count);
    int32_t Target() const { return static_cast<int32_t>(axis_.Target()); }
    bool Latched() const { return latched_; }
    // Latches both counters as they stand.
    void Latch();
    // The latched count of a source (0 for 2 and 3); clears the latched flag.
    int32_t TakeLatch(uint32_t source);
    void SetHomeSensor(int32_t position) { homeSensor_ = position; }
    bool Homed() const { return homed_; }
    void SetHomed(bool homed) { homed_ = homed; }

    // One network cycle.
    void Step(double seconds);
    PmChannelState Report() const;

private:
    enum class Homing { Idle, Search, Escape, Offset };

    void Apply(uint16_t code);
    bool Start(bool started, int64_t from);
    void EndHoming();
    void NextHomingPhase();
    int32_t Setting(uint16_t code, size_t word) const;
    SpeedPattern HomePattern(bool reverse) const;
    int32_t RingCounter(uint32_t counter, int64_t count) const;

    Axis axis_;
    std::map<uint32_t, std::vector<uint32_t>> settings_;
    Homing homing_ = Homing::Idle;
    bool homed_ = false;
    bool latched_ = false;
    std::array<int32_t, 2> latch_{};
    std::array<int32_t, 2> extraCounters_{};  // sources 2 and 3
    int64_t moveStart_ = 0;  // command counter where the last move started
    int64_t homeSensor_ = 0;        // command position of the home sensor
    int64_t searchDirection_ = 1;   // of the running homing's search
};

}  // namespace board

// One servo axis as the DSP runs it: the drive's servo state and alarm, the speed
// pattern and the profile it follows, the counters, soft limits and settings the
// axis commands keep, and what its cyclic data reports.
//
// Status word codes of this firmware:
// - motion state (bits 13 to 16): 0 idle, 1 ramping up, 2 at speed, 3 ramping down
//   at the end of a move, 4 decelerating after a stop command;
// - motion mode (bits 17 to 20): 0 idle, 1 single-axis move, 2 interpolated line,
//   3 arc, 4 helix, 5 spline, 6 multi-axis move;
// - last error (bits 21 to 28): 0 none, 1 drive alarm (or the code the alarm knob
//   gives), 2 positive soft limit, 3 negative soft limit; it stays until the alarm reset;
// - torque (bits 0 to 11): +/-100 while the command speed ramps, 0 otherwise.
// MIO status: bit 7 servo on (the drive is ready and engaged), bit 5 alarm.
#pragma once

#include <array>
#include <cstdint>

#include "motion_profile.h"

namespace board {

inline constexpr uint32_t kMioAlarm = 1u << 5;
inline constexpr uint32_t kMioServoOn = 1u << 7;

inline constexpr int8_t kErrorDriveAlarm = 1;
inline constexpr int8_t kErrorSoftLimitPositive = 2;
inline constexpr int8_t kErrorSoftLimitNegative = 3;

inline constexpr uint32_t kMotionModeSingle = 1;
inline constexpr uint32_t kMotionModeMulti = 6;

// What a servo node's cyclic data reports.
struct ServoState {
    uint32_t mio = 0;     // MIO status word
    uint32_t status = 0;  // status word (torque, motion state and mode, last error, homing)
    int32_t commandPosition = 0;
    int32_t feedbackPosition = 0;
    int32_t commandSpeed = 0;
    int32_t feedbackSpeed = 0;
    int32_t oneRevPosition = 0;
    int16_t multiRevCount = 0;
};

// Resolution of the simulated absolute encoder: pulses per revolution.
inline constexpr int64_t kPulsesPerRevolution = 131072;

struct SoftLimit {
    uint32_t enable = 0;
    int32_t negative = 0;
    int32_t positive = 0;
};

struct Correction {
    uint32_t mode = 0;
    int32_t amount = 0;
    int32_t velocity = 0;
    uint32_t count = 0;
};

// What the knobs ask of the axis this cycle.
struct AxisConditions {
    bool driveReady = true;  // false: the servo cannot come (or stay) on
    double seconds = 0.001;  // profile time one cycle covers
};

class Axis {
public:
    // Power-up state.
    void Reset() { *this = Axis{}; }

    // Servo on or off; takes effect after `delayCycles` cycles. Step reports when it
    // has been dealt with (switched, or refused because of an alarm or a drive that
    // is not ready).
    void CommandServo(bool on, unsigned delayCycles);
    void RaiseAlarm(int8_t error);
    void ResetAlarm();

    // Moves; false when the axis cannot move (servo off and not simulated, alarm).
    bool MoveTo(int64_t target, uint32_t motionMode) { return MoveTo(target, motionMode, pattern); }
    bool MoveBy(int64_t distance, uint32_t motionMode) { return MoveTo(command_ + distance, motionMode); }
    // A move with a speed pattern of its own (homing).
    bool MoveTo(int64_t target, uint32_t motionMode, const SpeedPattern& with);
    bool Run(int direction, uint32_t motionMode);
    // Override of a running move or run, from its present speed: a move heads for a
    // new target; Respeed follows the present speed pattern to the same end. False
    // when the axis is idle or stopping (or, for Retarget, runs without a target).
    bool Retarget(int64_t target);
    bool Respeed();
    void Stop();     // decelerates with the pattern's deceleration
    void StopNow();  // comes to rest at once

    // Interpolated motion: an interpolation map drives the command position every
    // cycle. Follow is false when the axis cannot move. A stop of a following axis
    // asks its map to decelerate (StopRequested); StopNow, an alarm, a soft limit or
    // a move of its own take the axis out of the map (Following turns false), and the
    // map then ends at once. Release ends the map's move where it was driven.
    bool Follow(uint32_t motionMode);
    void Drive(int64_t position, double speed, uint32_t state);
    void Release();
    bool Following() const { return following_; }
    bool StopRequested() const { return stopRequested_; }

    // Counters: selector 0 the command counter, 1 the feedback counter.
    void SetCounter(uint32_t selector, int32_t count);
    void SetMultiRevCount(int16_t count);
    void SetOneRevPosition(int32_t position);

    bool Moving() const { return moving_; }
    bool ServoOn() const { return servoOn_; }
    bool Alarmed() const { return alarm_; }
    int8_t LastError() const { return lastError_; }
    // Clears the last error of a soft limit (an alarm's stays until the alarm reset).
    void ClearError() {
        if (!alarm_) lastError_ = 0;
    }
    int64_t Target() const { return target_; }  // of the last move (the position, for a run)
    int64_t CommandCount() const { return command_; }
    int64_t FeedbackCount() const { return feedback_; }
    double CommandSpeed() const { return commandSpeed_; }

    // One network cycle; true when a servo command was dealt with.
    bool Step(const AxisConditions& conditions);
    ServoState Report() const;

    SpeedPattern pattern;
    SoftLimit softLimit;
    Correction correction;
    uint32_t velCorrRatio = 0;              // kept and reported; the motion does not use it
    std::array<int32_t, 2> svonDevRange{};  // kept and reported; the motion does not use it
    std::array<int32_t, 4> param540{};
    uint32_t simulationMode = 0;  // non-zero: the drive is simulated and always ready

private:
    void StartProfile(const Profile& profile, uint32_t motionMode, uint32_t state);
    void Halt();
    bool CanMove() const { return !alarm_ && (servoOn_ || simulationMode != 0); }
    bool ApplySoftLimits(int64_t previous);

    // Drive.
    bool servoOn_ = false;
    bool servoWanted_ = false;
    unsigned servoCountdown_ = 0;
    bool servoPending_ = false;
    bool alarm_ = false;
    int8_t lastError_ = 0;

    // Motion.
    bool moving_ = false;
    bool stopping_ = false;
    bool following_ = false;      // driven by an interpolation map
    bool stopRequested_ = false;  // a stop came while following
    Profile profile_;
    int64_t target_ = 0;
    int runDirection_ = 1;
    double origin_ = 0;  // command position the profile starts from
    double elapsed_ = 0;
    uint32_t motionMode_ = 0;
    uint32_t motionState_ = 0;
    int32_t torque_ = 0;

    // Counters.
    int64_t command_ = 0;
    int64_t feedback_ = 0;
    double commandSpeed_ = 0;
    double feedbackSpeed_ = 0;
    int64_t encoderOffset_ = 0;  // absolute encoder = feedback + offset
};

}  // namespace board

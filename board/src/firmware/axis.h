// One servo axis as the DSP runs it: the drive's servo state and alarm, the speed
// pattern and the profile it follows, the counters, soft limits and settings the
// axis commands keep, and what its cyclic data reports.
//
// Status word codes of this firmware:
// - motion state (bits 13 to 16): 0 idle, 1 ramping up, 2 at speed, 3 ramping down
//   at the end of a move, 4 decelerating after a stop command;
// - motion mode (bits 17 to 20): 0 idle, 1 single-axis move, 2 interpolated line,
//   3 arc, 4 helix, 5 spline, 6 multi-axis move, 7 homing;
// - last error (bits 21 to 28): 0 none, 1 drive alarm (or the code the alarm knob
//   gives), 2 positive soft limit, 3 negative soft limit; it stays until the alarm reset;
// - torque (bits 0 to 11): +/-100 while the command speed ramps, 0 otherwise;
// - bit 29 homing busy, bit 30 homing succeeded.
// MIO status: bit 7 servo on (the drive is ready and engaged), bit 5 alarm.
//
// Homing: three moves with the three homing speed steps: step 0 onto the home
// sensor from wherever the axis is, step 1 off it by kHomeLeavePulses downwards,
// step 2 back onto it; there both counters take the home offset (configuration
// item 2; items 0, 1 and 3 are kept and shape nothing). From the start until then
// bit 29 is set and bit 30 clear; at the end bit 29 clears and bit 30 sets. A stop,
// an alarm, the servo dropping out, a soft limit or a new move ends the homing
// without success. The sensor sits at `homeSensor` in the axis's power-up
// coordinates; setting a counter moves the coordinates, not the sensor.
//
// Overrides of a running move: the target override ends it at the new target, and
// when that lies behind (or too close to stop on) the axis first decelerates and then
// moves there from rest; the distance override is the target override of the move's
// start position plus the new distance; the speed override follows the present
// speed pattern to the same end.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "motion_profile.h"

namespace board {

inline constexpr uint32_t kMioAlarm = 1u << 5;
inline constexpr uint32_t kMioServoOn = 1u << 7;

inline constexpr int8_t kErrorDriveAlarm = 1;
inline constexpr int8_t kErrorSoftLimitPositive = 2;
inline constexpr int8_t kErrorSoftLimitNegative = 3;

inline constexpr uint32_t kMotionModeSingle = 1;
inline constexpr uint32_t kMotionModeMulti = 6;
inline constexpr uint32_t kMotionModeHoming = 7;

inline constexpr uint32_t kStatusHomingBusy = 1u << 29;
inline constexpr uint32_t kStatusHomingSucceeded = 1u << 30;
// How far homing step 1 leaves the sensor before step 2 comes back onto it.
inline constexpr int64_t kHomeLeavePulses = 1000;
inline constexpr unsigned kHomeSteps = 3;
inline constexpr unsigned kHomeConfigItems = 4;
inline constexpr unsigned kHomeOffsetItem = 2;

// A homing speed step: mode, speed, acceleration, deceleration.
struct HomeStep {
    int32_t mode = 2;
    int32_t vel = 0;
    int32_t acc = 0;
    int32_t dec = 0;
};
// The homing settings at power-up and after a device reset.
inline constexpr std::array<HomeStep, kHomeSteps> kHomeStepDefaults = {
    HomeStep{2, 400000, 400000, 400000}, HomeStep{2, 20000, 20000, 20000}, HomeStep{2, 2000, 2000, 2000}};
inline constexpr std::array<int32_t, kHomeConfigItems> kHomeConfigDefaults = {1, 0, 0, 0};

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
    // Each ends a homing.
    bool MoveTo(int64_t target, uint32_t motionMode);
    bool MoveBy(int64_t distance, uint32_t motionMode) { return MoveTo(command_ + distance, motionMode); }
    // A move with a speed pattern of its own (the pulse-module homing).
    bool MoveTo(int64_t target, uint32_t motionMode, const SpeedPattern& with);
    bool Run(int direction, uint32_t motionMode);
    // Override of a running move or run, from its present speed: a move heads for a
    // new target; Respeed follows the present speed pattern to the same end. False
    // when the axis is idle, stopping or homing (or, for Retarget, runs without a
    // target).
    bool Retarget(int64_t target);
    bool Respeed();
    // Command position where the last move or run started.
    int64_t MoveStart() const { return moveStart_; }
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
    // Homing with the homing settings below; false when it does not start (the axis
    // moves, or cannot move). A start that finds the axis at rest clears the
    // success flag, even when the axis cannot move.
    bool StartHoming();
    bool Homing() const { return homing_ != HomingPhase::kIdle; }
    bool Homed() const { return homed_; }
    void SetHomed(bool homed) { homed_ = homed; }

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
    std::array<int32_t, kHomeConfigItems> homeConfig = kHomeConfigDefaults;
    std::array<HomeStep, kHomeSteps> homeSteps = kHomeStepDefaults;
    int64_t homeSensor = 0;  // in power-up coordinates

private:
    enum class HomingPhase { kIdle, kSearch, kLeave, kApproach };

    bool StepMotion(const AxisConditions& conditions);
    double DecelerationRate() const;
    void StartProfile(const Profile& profile, uint32_t motionMode, uint32_t state);
    // The sensor in the present counter coordinates.
    int64_t SensorCount() const { return homeSensor + coordinateShift_; }
    bool HomingMove(int64_t target, unsigned step);
    void AdvanceHoming();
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
    int64_t moveStart_ = 0;
    std::optional<int64_t> thenTo_;  // a target override that waits for the axis to come to rest

    // Homing.
    HomingPhase homing_ = HomingPhase::kIdle;
    bool homed_ = false;

    // Counters.
    int64_t command_ = 0;
    int64_t feedback_ = 0;
    double commandSpeed_ = 0;
    double feedbackSpeed_ = 0;
    int64_t encoderOffset_ = 0;  // absolute encoder = feedback + offset
    int64_t coordinateShift_ = 0;  // command counter - power-up coordinate
};

}  // namespace board

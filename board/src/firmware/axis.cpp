/*
 * Simulates one servo axis, advanced once per network cycle by Step. Move commands build a
 * Profile, and StartProfile resets the motion state around it. Each cycle StepMotion advances
 * elapsed_, samples the profile, and sets the command count to origin_ plus the sampled position.
 * It then applies the soft limits and, when the profile is done, either starts a waiting thenTo_
 * move or ends with Halt. A following axis skips the profile: Drive sets its command position
 * directly. Homing advances from Step once motion has stopped, and Report packs the state into the
 * cyclic data.
 */
#include "axis.h"

#include <algorithm>
#include <cmath>

namespace board {

namespace {

constexpr uint32_t kStateRampUp = 1;
constexpr uint32_t kStateAtSpeed = 2;
constexpr uint32_t kStateRampDown = 3;
constexpr uint32_t kStateStopping = 4;
constexpr int32_t kRampTorque = 100;

// This is floor division. FloorDiv(-1, 131072) gives -1, where plain division truncates to 0, so
// position -1 lies in turn -1 at 131071.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0); }

}  // namespace

// Nothing switches here. StepMotion counts servoCountdown_ down and then decides whether the servo
// comes on.
void Axis::CommandServo(bool on, unsigned delayCycles) {
    servoWanted_ = on;
    servoCountdown_ = delayCycles;
    servoPending_ = true;
}

// The homing ends, the servo is forced off, and all motion halts. lastError_ stays until
// ResetAlarm.
void Axis::RaiseAlarm(int8_t error) {
    homing_ = HomingPhase::kIdle;
    alarm_ = true;
    lastError_ = error;
    servoOn_ = false;
    servoWanted_ = false;
    Halt();
}

void Axis::ResetAlarm() {
    alarm_ = false;
    lastError_ = 0;
}

// Only this overload ends a homing. The three-argument one leaves homing_ alone, which lets each
// homing step run without cancelling itself.
bool Axis::MoveTo(int64_t target, uint32_t motionMode) {
    homing_ = HomingPhase::kIdle;
    moveStart_ = command_;
    return MoveTo(target, motionMode, pattern);
}

bool Axis::MoveTo(int64_t target, uint32_t motionMode, const SpeedPattern& with) {
    if (!CanMove()) return false;
    origin_ = static_cast<double>(command_);
    target_ = target;
    // The profile is relative to origin_. A move from 200 to 500 builds a 300-count profile that
    // StepMotion adds to 200.
    StartProfile(Profile::Move(static_cast<double>(target - command_), with), motionMode, kStateAtSpeed);
    return true;
}

bool Axis::Run(int direction, uint32_t motionMode) {
    homing_ = HomingPhase::kIdle;
    moveStart_ = command_;
    if (!CanMove()) return false;
    origin_ = static_cast<double>(command_);
    // A run has no target, so target_ holds its starting position.
    target_ = command_;
    runDirection_ = direction;
    StartProfile(Profile::Run(direction, pattern), motionMode, kStateAtSpeed);
    return true;
}

bool Axis::Retarget(int64_t target) {
    if (!moving_ || stopping_ || profile_.Endless() || homing_ != HomingPhase::kIdle) return false;
    const double speed = profile_.At(elapsed_).speed;
    const double distance = static_cast<double>(target - command_);
    const Profile stop = Profile::Stop(speed, DecelerationRate());
    origin_ = static_cast<double>(command_);
    target_ = target;
    // The move carries on only when the target lies ahead of the present motion and the stop
    // distance fits before it. At speed 1000 with the target 500 behind (distance -500), the
    // product is negative, so the axis stops first.
    if (speed * distance >= 0 && stop.RemainingDistance(0) <= std::fabs(distance)) {
        // Carries on from the present speed.
        SpeedPattern from = pattern;
        // Starting the new pattern at the present speed keeps the speed continuous.
        from.ini = static_cast<int32_t>(std::lround(std::fabs(speed)));
        StartProfile(Profile::Move(distance, from), motionMode_, kStateAtSpeed);
    } else {
        // Behind, or too close to stop on: comes to rest first, then moves there.
        StartProfile(stop, motionMode_, kStateRampDown);
        // This is set after StartProfile because StartProfile resets thenTo_.
        thenTo_ = target;
    }
    return true;
}

bool Axis::Respeed() {
    if (!moving_ || stopping_ || homing_ != HomingPhase::kIdle) return false;
    // A move is respeeded by retargeting its own target with the present pattern.
    if (!profile_.Endless()) return Retarget(target_);
    SpeedPattern from = pattern;
    from.ini = static_cast<int32_t>(std::lround(std::fabs(profile_.At(elapsed_).speed)));
    origin_ = static_cast<double>(command_);
    StartProfile(Profile::Run(runDirection_, from), motionMode_, kStateAtSpeed);
    return true;
}

void Axis::StartProfile(const Profile& profile, uint32_t motionMode, uint32_t state) {
    following_ = false;
    stopRequested_ = false;
    profile_ = profile;
    thenTo_.reset();
    elapsed_ = 0;
    moving_ = true;
    // Only Stop's profile sets stopping_. Retarget's stop uses kStateRampDown, so it can still be
    // overridden.
    stopping_ = state == kStateStopping;
    motionMode_ = motionMode;
    const Profile::Sample first = profile_.At(0);
    // An accel of 0 keeps the given state. Otherwise the sign decides: accel against the speed is
    // a ramp down, anything else a ramp up, including a start from rest.
    if (stopping_ || first.accel == 0) motionState_ = state;
    else motionState_ = first.accel * first.speed < 0 ? kStateRampDown : kStateRampUp;
}

double Axis::DecelerationRate() const { return pattern.mode == 0 || pattern.dec <= 0 ? 0.0 : pattern.dec; }

void Axis::Stop() {
    homing_ = HomingPhase::kIdle;
    // A following axis only flags the stop, and its interpolation map does the deceleration.
    if (following_) {
        stopRequested_ = true;
        return;
    }
    if (!moving_ || stopping_) return;
    thenTo_.reset();
    const Profile::Sample now = profile_.At(elapsed_);
    const Profile stop = Profile::Stop(now.speed, DecelerationRate());
    // A move already ramping down to its target within the stop's distance ends there.
    if (!profile_.Endless() && stop.RemainingDistance(0) >= profile_.RemainingDistance(elapsed_)) return;
    // Adding the sampled position keeps the fractional part, so the stop profile starts exactly
    // where the axis is.
    origin_ += now.position;
    StartProfile(stop, motionMode_, kStateStopping);
}

void Axis::StopNow() {
    homing_ = HomingPhase::kIdle;
    if (moving_) Halt();
}

bool Axis::Follow(uint32_t motionMode) {
    if (!CanMove()) return false;
    profile_ = Profile{};
    moving_ = true;
    stopping_ = false;
    following_ = true;
    stopRequested_ = false;
    motionMode_ = motionMode;
    // The axis reports at-speed while it waits for its map.
    motionState_ = 2;
    target_ = command_;
    return true;
}

void Axis::Drive(int64_t position, double speed, uint32_t state) {
    if (!following_) return;
    const int64_t previous = command_;
    command_ = position;
    target_ = position;
    commandSpeed_ = speed;
    // A soft limit halts the axis, which also clears following_, so the map ends.
    if (ApplySoftLimits(previous)) return;
    motionState_ = state != 0 ? state : kStateAtSpeed;
    // Torque is +100 for a ramp up, -100 for a ramp down or stop, and 0 otherwise.
    torque_ = state == kStateRampUp ? kRampTorque : state == kStateRampDown || state == kStateStopping ? -kRampTorque : 0;
}

void Axis::Release() {
    if (following_) Halt();
}

void Axis::Halt() {
    following_ = false;
    stopRequested_ = false;
    moving_ = false;
    stopping_ = false;
    profile_ = Profile{};
    thenTo_.reset();
    motionMode_ = 0;
    motionState_ = 0;
    commandSpeed_ = 0;
    torque_ = 0;
    // Feedback snaps to the command only with the servo on or in simulation. Otherwise it keeps
    // its last reading.
    if (servoOn_ || simulationMode != 0) feedback_ = command_;  // in position
    feedbackSpeed_ = 0;
}

void Axis::SetCounter(uint32_t selector, int32_t count) {
    if (selector == 0) {
        // Everything is shifted by count - command_. For command 500 and count 0, the shift is
        // -500, so a running profile keeps its relative path and the sensor stays put in power-up
        // coordinates.
        origin_ += static_cast<double>(count - command_);  // a running profile moves with it
        moveStart_ += count - command_;
        coordinateShift_ += count - command_;
        command_ = count;
    } else if (selector == 1) {
        // With feedback 100, offset 0 and count 0, the offset becomes 100, and the absolute
        // reading stays 100.
        encoderOffset_ += feedback_ - count;  // the absolute encoder keeps its reading
        feedback_ = count;
    }
}

void Axis::SetMultiRevCount(int16_t count) {
    const int64_t absolute = feedback_ + encoderOffset_;
    // With absolute 262145 (two turns plus 1), oneRev is 1. A count of 5 then makes the absolute
    // reading 5 × 131072 + 1.
    const int64_t oneRev = absolute - FloorDiv(absolute, kPulsesPerRevolution) * kPulsesPerRevolution;
    encoderOffset_ = int64_t{count} * kPulsesPerRevolution + oneRev - feedback_;
}

void Axis::SetOneRevPosition(int32_t position) {
    const int64_t absolute = feedback_ + encoderOffset_;
    const int64_t turns = FloorDiv(absolute, kPulsesPerRevolution);
    // The position is wrapped into 0..131071, so -1 gives 131071 in the present turn.
    const int64_t oneRev = position - FloorDiv(position, kPulsesPerRevolution) * kPulsesPerRevolution;
    encoderOffset_ = turns * kPulsesPerRevolution + oneRev - feedback_;
}

bool Axis::ApplySoftLimits(int64_t previous) {
    if (softLimit.enable == 0) return false;
    // Only motion toward a limit and past it trips. An axis already beyond a limit may move back.
    if (command_ > previous && command_ > softLimit.positive) {
        // With positive limit 1000, previous 990 and new command 1010, the command stops at 1000.
        // If previous was already beyond the limit, the command stays at previous.
        command_ = std::max<int64_t>(previous, softLimit.positive);
        lastError_ = kErrorSoftLimitPositive;
    } else if (command_ < previous && command_ < softLimit.negative) {
        command_ = std::min<int64_t>(previous, softLimit.negative);
        lastError_ = kErrorSoftLimitNegative;
    } else {
        return false;
    }
    Halt();
    return true;
}

bool Axis::Step(const AxisConditions& conditions) {
    const bool dealt = StepMotion(conditions);
    // Homing advances in the same cycle that its move came to rest.
    if (homing_ != HomingPhase::kIdle && !moving_) AdvanceHoming();
    return dealt;
}

bool Axis::StepMotion(const AxisConditions& conditions) {
    const bool ready = conditions.driveReady || simulationMode != 0;
    bool dealt = false;
    if (servoPending_) {
        // A delay of 0 switches on the first Step, and a delay of 3 on the third.
        if (servoCountdown_ > 0) --servoCountdown_;
        if (servoCountdown_ == 0 || alarm_) {
            // Switched, or refused because the drive is in alarm or not ready.
            servoPending_ = false;
            dealt = true;
            servoOn_ = servoWanted_ && ready && !alarm_;
            // In simulation, the servo going off leaves the motion running.
            if (!servoOn_ && simulationMode == 0) StopNow();
        }
    }
    if (servoOn_ && !ready) {  // the drive dropped out
        servoOn_ = false;
        StopNow();
    }

    // Feedback is copied before the new command is computed, so it lags one cycle.
    if (servoOn_ || simulationMode != 0) {  // the feedback is one cycle behind the command
        feedback_ = command_;
        feedbackSpeed_ = commandSpeed_;
    } else {
        feedbackSpeed_ = 0;
    }
    // A following axis gets its command from Drive, not from a profile.
    if (!moving_ || following_) return dealt;

    elapsed_ += conditions.seconds;
    const Profile::Sample s = profile_.At(elapsed_);
    const int64_t previous = command_;
    command_ = std::llround(origin_ + s.position);
    commandSpeed_ = s.speed;
    if (ApplySoftLimits(previous)) return dealt;
    if (s.done && thenTo_) {
        // At rest after the deceleration of a target override: on to the target.
        const int64_t to = *thenTo_;
        origin_ = static_cast<double>(command_);
        // The move after the stop uses the axis pattern and starts from rest.
        StartProfile(Profile::Move(static_cast<double>(to - command_), pattern), motionMode_, kStateAtSpeed);
        return dealt;
    }
    if (s.done) {
        Halt();
        return dealt;
    }
    // Torque follows the sign of the acceleration, not the direction of travel.
    torque_ = s.accel > 0 ? kRampTorque : s.accel < 0 ? -kRampTorque : 0;
    if (stopping_) motionState_ = kStateStopping;
    else if (s.accel * s.speed > 0) motionState_ = kStateRampUp;
    else if (s.accel * s.speed < 0) motionState_ = kStateRampDown;
    else motionState_ = kStateAtSpeed;
    return dealt;
}

ServoState Axis::Report() const {
    ServoState r;
    r.mio = (servoOn_ ? kMioServoOn : 0) | (alarm_ ? kMioAlarm : 0);
    // The torque is two's complement in 12 bits, so -100 gives 0xF9C. The error is sent as a byte,
    // so a negative code is sent as 256 plus that code.
    r.status = (static_cast<uint32_t>(torque_) & 0xFFFu) | ((motionState_ & 0xFu) << 13) |
               ((motionMode_ & 0xFu) << 17) | ((static_cast<uint32_t>(static_cast<uint8_t>(lastError_))) << 21) |
               (homing_ != HomingPhase::kIdle ? kStatusHomingBusy : 0) | (homed_ ? kStatusHomingSucceeded : 0);
    r.commandPosition = static_cast<int32_t>(command_);
    r.feedbackPosition = static_cast<int32_t>(feedback_);
    r.commandSpeed = static_cast<int32_t>(std::lround(commandSpeed_));
    r.feedbackSpeed = static_cast<int32_t>(std::lround(feedbackSpeed_));
    const int64_t absolute = feedback_ + encoderOffset_;
    const int64_t turns = FloorDiv(absolute, kPulsesPerRevolution);
    r.oneRevPosition = static_cast<int32_t>(absolute - turns * kPulsesPerRevolution);
    // The turn count is truncated to 16 bits for the report.
    r.multiRevCount = static_cast<int16_t>(turns);
    return r;
}

}  // namespace board

// The homing of a servo axis: the three moves of its speed steps and the end on
// the home sensor.
#include "axis.h"

namespace board {

bool Axis::StartHoming() {
    if (moving_) return false;
    homed_ = false;
    if (!CanMove()) return false;
    moveStart_ = command_;
    if (!HomingMove(SensorCount(), 0)) return false;
    homing_ = HomingPhase::kSearch;
    return true;
}

bool Axis::HomingMove(int64_t target, unsigned step) {
    const HomeStep& with = homeSteps[step];
    const SpeedPattern stepPattern{with.mode, with.vel, with.acc, with.dec, 0, 0};
    return MoveTo(target, kMotionModeHoming, stepPattern);
}

// After each homing move has come to rest: a move that ended short of its target
// (the servo dropped out, a soft limit) ends the homing without success.
void Axis::AdvanceHoming() {
    if (command_ != target_) {
        homing_ = HomingPhase::kIdle;
        return;
    }
    switch (homing_) {
        case HomingPhase::kSearch:
            homing_ = HomingPhase::kLeave;
            if (!HomingMove(SensorCount() - kHomeLeavePulses, 1)) homing_ = HomingPhase::kIdle;
            break;
        case HomingPhase::kLeave:
            homing_ = HomingPhase::kApproach;
            if (!HomingMove(SensorCount(), 2)) homing_ = HomingPhase::kIdle;
            break;
        case HomingPhase::kApproach: {
            const int32_t offset = homeConfig[kHomeOffsetItem];
            SetCounter(0, offset);
            SetCounter(1, offset);
            homing_ = HomingPhase::kIdle;
            homed_ = true;
            break;
        }
        case HomingPhase::kIdle: break;
    }
}

}  // namespace board

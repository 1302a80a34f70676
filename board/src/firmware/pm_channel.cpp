/*
 * Runs one pulse-module channel on top of an Axis. Settings sit in a map keyed by code and index,
 * and each Keep re-applies the settings that code affects to the axis's speed pattern or soft
 * limit, so the power-up defaults reach the axis at construction. Start commands are refused while
 * homing runs; homing is a small state machine that Step advances whenever the axis stops at its
 * target. Report turns the axis state into the status fields, wrapping the counters through the
 * ring-counter setting.
 */
#include "pm_channel.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace board {

namespace {

constexpr uint32_t kMotionModePm = 1;
constexpr uint32_t kFullStateErrorNibble = 0xF;
constexpr uint32_t kSpeedScale = 100;

// Code in the low 16 bits, index from bit 16: code 322 with index 1 gives 0x10142.
uint32_t Key(uint16_t code, uint32_t index) { return uint32_t{code} | (index << 16); }

struct DefaultSetting {
    uint16_t code;
    std::vector<uint32_t> words;
};

// Settings at power-up; every other setting starts at 0.
const std::vector<DefaultSetting>& Defaults() {
    // Never destroyed: a firmware thread may still power up a channel while the process exits.
    static const std::vector<DefaultSetting>& defaults = *new std::vector<DefaultSetting>{
        {kPmSetSpeedPattern, {2, 10000, 100000, 100000}},
        {kPmSetHomePattern, {2, 5000, 50000, 50000, 1000}},
        {298, {1}},  // input/output pulse ratio
        {302, {1}},  // unit distance
        {306, {1}},  // unit speed
    };
    return defaults;
}

}  // namespace

PmChannel::PmChannel() {
    // Each Keep runs Apply, so the speed pattern holds mode 2 and work 10000 before any command;
    // the speed range still reads 0, which leaves the work uncapped.
    for (const DefaultSetting& setting : Defaults()) Keep(setting.code, 0, setting.words);
}

void PmChannel::Keep(uint16_t code, uint32_t index, const std::vector<uint32_t>& words) {
    // The whole word list is replaced, so a shorter record drops the later words, which then read
    // as 0.
    settings_[Key(code, index)] = words;
    Apply(code);
}

std::vector<uint32_t> PmChannel::Kept(uint16_t code, uint32_t index, size_t words) const {
    // A setting never kept, or a word past the stored list, reads as 0.
    std::vector<uint32_t> values(words, 0);
    if (const auto it = settings_.find(Key(code, index)); it != settings_.end()) {
        for (size_t i = 0; i < words && i < it->second.size(); ++i) values[i] = it->second[i];
    }
    return values;
}

int32_t PmChannel::Setting(uint16_t code, size_t word) const {
    // Only index 0 is read; the stored bits are taken as signed.
    return static_cast<int32_t>(Kept(code, 0, word + 1)[word]);
}

void PmChannel::Apply(uint16_t code) {
    SpeedPattern& pattern = axis_.pattern;
    switch (code) {
        case kPmSetSpeedPattern:
        case kPmSetSpeedRange: {
            // Either code changes the working speed, so both are read together: range 5000 with
            // pattern work 10000 gives work 5000, while a range of 0 or below leaves 10000.
            const int32_t range = Setting(kPmSetSpeedRange, 0);
            const int32_t work = Setting(kPmSetSpeedPattern, 1);
            pattern.mode = Setting(kPmSetSpeedPattern, 0);
            pattern.work = range > 0 ? std::min(work, range) : work;
            pattern.acc = Setting(kPmSetSpeedPattern, 2);
            pattern.dec = Setting(kPmSetSpeedPattern, 3);
            break;
        }
        case kPmSetIniSpeed: pattern.ini = Setting(code, 0); break;
        case kPmSetSoftLimit:
            axis_.softLimit = {static_cast<uint32_t>(Setting(code, 0)), Setting(code, 1), Setting(code, 2)};
            break;
        default: break;
    }
}

SpeedPattern PmChannel::HomePattern(bool reverse) const {
    SpeedPattern pattern;
    pattern.mode = Setting(kPmSetHomePattern, 0);
    // Word 4 is the reverse speed; the magnitude is taken, so a negative stored speed still gives
    // a speed (defaults: 5000 forward, 1000 reverse).
    pattern.work = std::abs(Setting(kPmSetHomePattern, reverse ? 4 : 1));
    pattern.acc = Setting(kPmSetHomePattern, 2);
    pattern.dec = Setting(kPmSetHomePattern, 3);
    if (pattern.work == 0) pattern.work = axis_.pattern.work;  // no homing speed: the working speed
    return pattern;
}

void PmChannel::RaiseAlarm() {
    // Homing ends first, so Report shows the error state instead of the homing state.
    EndHoming();
    axis_.RaiseAlarm(kErrorDriveAlarm);
}

void PmChannel::ResetAlarm() { axis_.ResetAlarm(); }

bool PmChannel::Start(bool started, int64_t from) {
    // Only an accepted start clears the error and records where the move began, which OverrideBy
    // measures from.
    if (started) {
        axis_.ClearError();
        moveStart_ = from;
    }
    return started;
}

bool PmChannel::MoveBy(int32_t distance, uint32_t motionMode) {
    // The position is read before the axis is asked to move; while homing, the short-circuit keeps
    // the axis from being asked at all.
    const int64_t here = axis_.CommandCount();
    return homing_ == Homing::Idle && Start(axis_.MoveBy(distance, motionMode), here);
}

bool PmChannel::MoveTo(int32_t position, uint32_t motionMode) {
    const int64_t here = axis_.CommandCount();
    return homing_ == Homing::Idle && Start(axis_.MoveTo(position, motionMode), here);
}

bool PmChannel::Run(int direction, uint32_t motionMode) {
    const int64_t here = axis_.CommandCount();
    return homing_ == Homing::Idle && Start(axis_.Run(direction, motionMode), here);
}

bool PmChannel::StartHoming() {
    if (homing_ != Homing::Idle) return false;
    const int64_t here = axis_.CommandCount();
    // The search heads towards the sensor: sensor 0 seen from 500 gives -1. On the sensor, an even
    // home mode gives -1 and an odd one +1.
    if (homeSensor_ != here) searchDirection_ = homeSensor_ > here ? 1 : -1;
    else searchDirection_ = Setting(kPmSetHomeConfig, 0) % 2 == 0 ? -1 : 1;
    if (!Start(axis_.MoveTo(homeSensor_, kMotionModePm, HomePattern(false)), here)) return false;
    homing_ = Homing::Search;
    homed_ = false;
    return true;
}

void PmChannel::Stop(uint32_t mode) {
    EndHoming();
    if (mode == 0) axis_.Stop();
    else axis_.StopNow();
}

void PmChannel::StopNow() {
    EndHoming();
    axis_.StopNow();
}

void PmChannel::EndHoming() { homing_ = Homing::Idle; }

bool PmChannel::OverrideBy(int32_t distance, bool startIdle) {
    if (homing_ != Homing::Idle) return false;
    // The new target counts from where the move started: a move begun at 1000 with distance 300
    // now ends at 1300, whatever it has covered. Only when retargeting fails, with startIdle and a
    // stopped axis, does a new move start from here.
    if (axis_.Retarget(moveStart_ + distance)) return true;
    return startIdle && !axis_.Moving() && MoveBy(distance, kMotionModePm);
}

bool PmChannel::OverrideTo(int32_t target, bool startIdle) {
    if (homing_ != Homing::Idle) return false;
    if (axis_.Retarget(target)) return true;
    return startIdle && !axis_.Moving() && MoveTo(target, kMotionModePm);
}

bool PmChannel::OverrideSpeed() { return homing_ == Homing::Idle && axis_.Respeed(); }

void PmChannel::SetCounter(uint32_t source, int32_t count) {
    // Sources 0 and 1 go to the axis, 2 and 3 are only stored, higher sources are ignored.
    if (source < 2) axis_.SetCounter(source, count);
    else if (source < 4) extraCounters_[source - 2] = count;
}

void PmChannel::Latch() {
    // The latched counts pass through the ring counter, so they match what the report shows.
    latch_ = {RingCounter(0, axis_.CommandCount()), RingCounter(1, axis_.FeedbackCount())};
    latched_ = true;
}

int32_t PmChannel::TakeLatch(uint32_t source) {
    latched_ = false;
    // The flag clears whatever the source; a source above 1 yields 0.
    return source < latch_.size() ? latch_[source] : 0;
}

int32_t PmChannel::RingCounter(uint32_t counter, int64_t count) const {
    const std::vector<uint32_t> ring = Kept(kPmSetRingCounter, counter, 2);
    // The maximum is read as signed and the span is one more: enabled with maximum 999, a count of
    // -1 gives 999 and 2500 gives 500. Disabled, or a maximum of 0 or below, returns the count cut
    // to 32 bits.
    const int64_t span = int64_t{static_cast<int32_t>(ring[1])} + 1;
    if (ring[0] != 1 || span <= 1) return static_cast<int32_t>(count);
    return static_cast<int32_t>(((count % span) + span) % span);
}

void PmChannel::NextHomingPhase() {
    const int64_t here = axis_.CommandCount();
    // Each phase either starts its move and returns, to resume when Step sees it arrive, or falls
    // through to the next phase when its distance is 0; a move that cannot start ends homing
    // without success.
    if (homing_ == Homing::Search) {
        Latch();
        homing_ = Homing::Escape;
        const int64_t escape = std::abs(Setting(kPmSetHomeConfig, 3));
        if (escape != 0) {
            // Subtracting the search direction moves against the search.
            if (!axis_.MoveTo(here - searchDirection_ * escape, kMotionModePm, HomePattern(true))) EndHoming();
            return;
        }
    }
    if (homing_ == Homing::Escape) {
        homing_ = Homing::Offset;
        const int64_t offset = Setting(kPmSetHomeConfig, 4);
        if (offset != 0) {
            if (!axis_.MoveTo(here + offset, kMotionModePm, HomePattern(false))) EndHoming();
            return;
        }
    }
    // Any clear mode other than 0 or 1 leaves both counters as they stand.
    const int32_t clearMode = Setting(kPmSetPosClearMode, 0);
    if (clearMode == 0 || clearMode == 1) axis_.SetCounter(0, 0);
    if (clearMode == 0) axis_.SetCounter(1, 0);
    homing_ = Homing::Idle;
    homed_ = true;
}

void PmChannel::Step(double seconds) {
    axis_.Step({true, seconds});
    // Homing advances only once the axis has stopped.
    if (homing_ == Homing::Idle || axis_.Moving()) return;
    // A phase that ended short of its target (servo dropped, soft limit) ends homing.
    if (axis_.LastError() != 0 || axis_.CommandCount() != axis_.Target()) {
        EndHoming();
        return;
    }
    NextHomingPhase();
}

PmChannelState PmChannel::Report() const {
    PmChannelState report;
    // Outside homing and error, the motion state is the axis status word's nibble at bits 13 to
    // 16.
    uint32_t state = (axis_.Report().status >> 13) & 0xF;
    if (homing_ != Homing::Idle) state = kPmStateHoming;
    else if (!axis_.Moving() && axis_.LastError() != 0) state = kPmStateError;
    report.motionState = static_cast<uint8_t>(state);
    report.homed = homed_;
    report.servoOn = axis_.ServoOn();
    if (axis_.Alarmed()) report.mio |= kPmMioAlarm;
    if (axis_.ServoOn()) report.mio |= kPmMioServoOn;
    if (axis_.ServoOn() && !axis_.Moving()) report.mio |= kPmMioInPosition;
    report.counter0 = RingCounter(0, axis_.CommandCount());
    report.counter1 = RingCounter(1, axis_.FeedbackCount());
    if (state == kPmStateError) {
        // The error state is the last error's low byte over the nibble 0xF: error 2 gives 0x2F.
        report.speed = static_cast<uint16_t>((uint32_t{static_cast<uint8_t>(axis_.LastError())} << 4) |
                                             kFullStateErrorNibble);
    } else {
        auto speed = static_cast<uint32_t>(std::lround(std::fabs(axis_.CommandSpeed())));
        // Speeds above 0xFFFF are shown in hundreds with the scaled flag: 150000 pulses/s shows
        // 1500; anything still above 0xFFFF after dividing is capped.
        if (speed > 0xFFFF) {
            speed /= kSpeedScale;
            report.mio |= kPmMioSpeedScaled;
        }
        report.speed = static_cast<uint16_t>(std::min<uint32_t>(speed, 0xFFFF));
    }
    return report;
}

}  // namespace board

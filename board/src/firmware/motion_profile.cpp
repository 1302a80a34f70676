/*
 * Builds trapezoidal speed profiles whose phase times and distances are computed once, and At then
 * samples position, speed and acceleration in closed form. Move fits both ramps into the distance
 * and lowers the peak when they do not fit. Run ramps up and then cruises without end. Stop only
 * ramps down from a given speed.
 */
#include "motion_profile.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace board {

namespace {

// A ramp of rate 0 is instant: the working-speed-only mode, or a pattern without ramps.
double Rate(const SpeedPattern& pattern, int32_t rate) { return pattern.mode == 0 || rate <= 0 ? 0.0 : rate; }

// Worked example: from 0 to 400000 pulses/s at 400000 pulses/s² takes 200000 pulses and 1 s. A
// rate of 0 gives 0 for both distance and time.
double RampDistance(double from, double to, double rate) { return rate > 0 ? (to * to - from * from) / (2 * rate) : 0; }
double RampTime(double from, double to, double rate) { return rate > 0 ? (to - from) / rate : 0; }

}  // namespace

Profile Profile::Move(double distance, const SpeedPattern& pattern) {
    Profile p;
    p.sign_ = distance < 0 ? -1 : 1;
    p.distance_ = std::fabs(distance);
    // A zero distance keeps every time at 0, so At reports done at position 0.
    if (p.distance_ == 0) return p;
    p.acc_ = Rate(pattern, pattern.acc);
    p.dec_ = Rate(pattern, pattern.dec);
    // The floor of 1 pulse/s keeps the cruise time finite.
    p.vp_ = std::max<double>(pattern.work, 1.0);  // a move always gets somewhere
    // With an instant ramp the axis starts at the peak, and the start speed is ignored.
    p.vs_ = p.acc_ > 0 ? std::clamp<double>(pattern.ini, 0, p.vp_) : p.vp_;
    p.ve_ = p.dec_ > 0 ? std::clamp<double>(pattern.end, 0, p.vp_) : p.vp_;
    const double D = p.distance_;
    // With the default pattern the ramps need 200000 + 200000 pulses. A move of 100000 pulses is
    // shorter than that, so this branch is taken.
    if (RampDistance(p.vs_, p.vp_, p.acc_) + RampDistance(p.ve_, p.vp_, p.dec_) > D) {
        // Too short to reach the working speed: the ramps meet at a lower peak.
        auto peak = [&] {
            if (p.acc_ > 0 && p.dec_ > 0) {
                // Both ramps meet at the peak vp, with vp² = (2·acc·dec·D + dec·vs² +
                // acc·ve²)/(acc + dec). Worked example with acc = dec = 400000, vs = ve = 0 and D
                // = 100000: vp is 200000, and each ramp covers 50000 pulses.
                return std::sqrt((2 * p.acc_ * p.dec_ * D + p.dec_ * p.vs_ * p.vs_ + p.acc_ * p.ve_ * p.ve_) /
                                 (p.acc_ + p.dec_));
            }
            return p.acc_ > 0 ? std::sqrt(p.vs_ * p.vs_ + 2 * p.acc_ * D) : std::sqrt(p.ve_ * p.ve_ + 2 * p.dec_ * D);
        };
        double vp = peak();
        // When the peak falls below the start or end speed, the distance cannot hold the faster of
        // them. Both speeds are then lowered to the smaller one and the peak is computed again.
        if (vp < std::max(p.vs_, p.ve_)) {
            p.vs_ = p.ve_ = std::min(p.vs_, p.ve_);
            vp = peak();
        }
        // The working speed stays the upper bound.
        p.vp_ = std::min(p.vp_, vp);
    }
    p.dA_ = RampDistance(p.vs_, p.vp_, p.acc_);
    p.tA_ = RampTime(p.vs_, p.vp_, p.acc_);
    const double dC = RampDistance(p.ve_, p.vp_, p.dec_);
    p.tC_ = RampTime(p.ve_, p.vp_, p.dec_);
    // The max with 0 stops rounding from making the cruise distance negative.
    p.dB_ = std::max(0.0, D - p.dA_ - dC);
    p.tB_ = p.dB_ / p.vp_;
    return p;
}

Profile Profile::Run(int direction, const SpeedPattern& pattern) {
    Profile p;
    p.sign_ = direction < 0 ? -1 : 1;
    p.endless_ = true;
    p.acc_ = Rate(pattern, pattern.acc);
    p.vp_ = std::max<double>(pattern.work, 1.0);
    p.vs_ = p.acc_ > 0 ? std::clamp<double>(pattern.ini, 0, p.vp_) : p.vp_;
    p.dA_ = RampDistance(p.vs_, p.vp_, p.acc_);
    p.tA_ = RampTime(p.vs_, p.vp_, p.acc_);
    // The infinite cruise time means At never reaches the ramp-down and never reports done.
    p.tB_ = std::numeric_limits<double>::infinity();
    return p;
}

Profile Profile::Stop(double speed, double dec) {
    Profile p;
    p.sign_ = speed < 0 ? -1 : 1;
    p.vs_ = p.vp_ = std::fabs(speed);
    p.dec_ = dec > 0 ? dec : 0;
    // The ramp from the speed down to rest is symmetric to one from rest up, so the same formulas
    // apply. A dec of 0 gives zero time and zero distance, which means the stop is instant.
    p.tC_ = RampTime(0, p.vp_, p.dec_);
    p.distance_ = RampDistance(0, p.vp_, p.dec_);
    return p;
}

Profile::Sample Profile::At(double t) const {
    Sample s;
    // Past the end, the sample reports done at the full signed distance, with speed and
    // acceleration 0.
    if (!endless_ && t >= tA_ + tB_ + tC_) {
        s.position = sign_ * distance_;
        return s;
    }
    s.done = false;
    double x;
    double v;
    double a = 0;
    if (t < tA_) {
        v = vs_ + acc_ * t;
        x = vs_ * t + acc_ * t * t / 2;
        a = acc_;
    } else if (endless_ || t < tA_ + tB_) {
        v = vp_;
        x = dA_ + vp_ * (t - tA_);
    } else {
        const double tau = t - tA_ - tB_;
        v = vp_ - dec_ * tau;
        // Position during the ramp-down: the ramp-up and cruise distances, plus what the
        // decelerating speed covers in tau.
        x = dA_ + dB_ + vp_ * tau - dec_ * tau * tau / 2;
        a = -dec_;
    }
    s.position = sign_ * x;
    s.speed = sign_ * v;
    s.accel = sign_ * a;
    return s;
}

double Profile::RemainingDistance(double t) const {
    if (endless_) return std::numeric_limits<double>::infinity();
    // For a Stop profile this is the braking distance that is still left.
    return std::fabs(sign_ * distance_ - At(t).position);
}

}  // namespace board

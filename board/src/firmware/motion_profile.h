// The speed profile an axis follows: ramps up from the start speed to the working
// speed, cruises, and ramps down to the end speed, in pulses, pulses/s and
// pulses/s². Times are seconds since the profile began.
#pragma once

#include <cstdint>

namespace board {

// An axis's speed pattern, as command 42 sets it (the record puts the ramps ahead of
// the working speed; this struct keeps the order of the driver's shadow).
// `mode` 0 moves at the working speed without ramps; every other mode ramps
// linearly (an S-curve mode is drawn as its trapezoid).
struct SpeedPattern {
    int32_t mode = 2;
    int32_t work = 400000;
    int32_t acc = 400000;
    int32_t dec = 400000;
    int32_t ini = 0;
    int32_t end = 0;
};

class Profile {
public:
    struct Sample {
        double position = 0;  // from the profile's origin
        double speed = 0;     // signed
        double accel = 0;     // signed, 0 while cruising or at rest
        bool done = true;
    };

    Profile() = default;  // at rest
    // A move over `distance` pulses that ends at rest exactly there.
    static Profile Move(double distance, const SpeedPattern& pattern);
    // Ramps up to the working speed in `direction` (+1 or -1) and runs until stopped.
    static Profile Run(int direction, const SpeedPattern& pattern);
    // From `speed` down to rest with deceleration `dec` (0: at once).
    static Profile Stop(double speed, double dec);

    Sample At(double t) const;
    // Distance from `t` until the profile comes to rest (infinite for a run).
    double RemainingDistance(double t) const;
    bool Endless() const { return endless_; }

private:
    double sign_ = 1;
    double vs_ = 0, vp_ = 0, ve_ = 0;  // start, peak, end speed (magnitudes)
    double acc_ = 0, dec_ = 0;         // 0 stands for an instant ramp
    double tA_ = 0, tB_ = 0, tC_ = 0;  // ramp up, cruise, ramp down
    double dA_ = 0, dB_ = 0;
    double distance_ = 0;
    bool endless_ = false;
};

}  // namespace board

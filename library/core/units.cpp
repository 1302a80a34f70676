// The unit rules.
#include "core/units.h"

#include <cfloat>
#include <cmath>

#include "core/env_mgr.h"
#include "platform/numeric.h"

namespace units {
namespace {

// Chooses which of a plain axis's two ratios is read; the rotary form uses the pulses per turn for
// both kinds and never reads this.
enum class Kind { kDistance, kSpeed };

// The axis's ratio of the kind, or nothing for a rotary axis (whose pulses per
// turn go to *ppr instead).
bool PlainUnit(int board, int axis, Kind kind, double* unit, int* ppr) {
    // Starts at 0, so an axis whose setting cannot be read counts as plain; only the exact value 1
    // selects the rotary form.
    int rotary = 0;
    g_EnvMgr.GetRotateAxis(board, axis, &rotary);
    if (rotary == 1) {
        *ppr = 0;
        g_EnvMgr.GetRotateAxisPPR(board, axis, ppr);
        return false;
    }
    *unit = 1.0;
    if (kind == Kind::kDistance)
        g_EnvMgr.GetUnitDist(board, axis, unit);
    else
        g_EnvMgr.GetUnitSpeed(board, axis, unit);
    return true;
}

// The pulses as a double, before any rounding or truncation.
double ToPulses(int board, int axis, Kind kind, double v) {
    double unit = 1.0;
    int ppr = 0;
    if (PlainUnit(board, axis, kind, &unit, &ppr)) return v * unit;
    // Multiplies before dividing, in this order, so results stay the same to the last bit. For
    // example, 90 degrees with PPR 10000 gives 900000 / 360 = 2500, then × 1000 = 2500000 pulses.
    return ((v * ppr) / 360.0) * 1000.0;
}

double FromPulses(int board, int axis, Kind kind, double p) {
    double unit = 1.0;
    int ppr = 0;
    if (PlainUnit(board, axis, kind, &unit, &ppr)) return p / unit;
    // The exact reverse of ToPulses, step by step: 2500000 / 1000 = 2500, × 360 = 900000, / 10000
    // = 90 degrees.
    return ((p / 1000.0) * 360.0) / ppr;
}

double PmUnit(int board, int node, int channel, Kind kind) {
    double unit = 1.0;
    if (kind == Kind::kDistance)
        g_EnvMgr.GetPmUnitDist(board, node, channel, &unit);
    else
        g_EnvMgr.GetPmUnitSpeed(board, node, channel, &unit);
    return unit;
}

}  // namespace

double Single(double v) {
    // The negated test also sends NaN back unchanged, because every comparison with NaN is false.
    // Infinities and values beyond FLT_MAX are sent back as well, since a double to float
    // conversion is defined only within the float range.
    if (!(std::fabs(v) <= FLT_MAX)) return v;
    return static_cast<double>(static_cast<float>(v));
}

int32_t DistToPulses(int board, int axis, double dist) {
    return plat::TruncToInt32(ToPulses(board, axis, Kind::kDistance, dist));
}

// Both bounds are open and lie one unit outside INT32_MIN and INT32_MAX, so a value such as
// -2147483648.9 or 2147483647.9 still fits: it truncates to the limit. NaN fails both comparisons.
bool FitsInt32(double pulses) { return pulses > -2147483649.0 && pulses < 2147483648.0; }

bool DistFitsPulses(int board, int axis, double dist) {
    return FitsInt32(ToPulses(board, axis, Kind::kDistance, dist));
}

int32_t DistToPulsesSingle(int board, int axis, double dist) {
    // Differs from DistToPulses only by the rounding to float, which can move large products. For
    // example, 16777217.0 becomes 16777216.
    return plat::TruncToInt32(Single(ToPulses(board, axis, Kind::kDistance, dist)));
}

int32_t SpeedToPulses(int board, int axis, double speed) {
    return plat::TruncToInt32(Single(ToPulses(board, axis, Kind::kSpeed, speed)));
}

bool SpeedFitsPulses(int board, int axis, double speed) {
    return FitsInt32(Single(ToPulses(board, axis, Kind::kSpeed, speed)));
}

int32_t SpeedToPulsesDouble(int board, int axis, double speed) {
    return plat::TruncToInt32(ToPulses(board, axis, Kind::kSpeed, speed));
}

bool SpeedFitsPulsesDouble(int board, int axis, double speed) {
    return FitsInt32(ToPulses(board, axis, Kind::kSpeed, speed));
}

double PulsesToDist(int board, int axis, double pulses) { return FromPulses(board, axis, Kind::kDistance, pulses); }

double PulsesToSpeed(int board, int axis, double pulses) { return FromPulses(board, axis, Kind::kSpeed, pulses); }

int32_t CorrectionSpeedToPulses(int board, int axis, double speed) {
    double unit = 1.0;
    g_EnvMgr.GetUnitSpeed(board, axis, &unit);
    // Always uses the plain UnitSpeed ratio, even when the axis is rotary.
    return plat::TruncToInt32(speed * unit);
}

int32_t RotaryMoveToDsp(int board, int axis, double degrees) {
    int rotary = 0;
    g_EnvMgr.GetRotateAxis(board, axis, &rotary);
    // On a rotary axis, 12.5 degrees becomes 12500. On any other axis the same value truncates to
    // 12.
    return plat::TruncToInt32(rotary == 1 ? degrees * 1000.0 : degrees);
}

int32_t PmDistToPulses(int board, int node, int channel, double dist) {
    return plat::TruncToInt32(dist * PmUnit(board, node, channel, Kind::kDistance));
}

int32_t PmSpeedToPulses(int board, int node, int channel, double speed) {
    return plat::TruncToInt32(speed * PmUnit(board, node, channel, Kind::kSpeed));
}

double PmPulsesToDist(int board, int node, int channel, double pulses) {
    return pulses / PmUnit(board, node, channel, Kind::kDistance);
}

double PmPulsesToSpeed(int board, int node, int channel, double pulses) {
    return pulses / PmUnit(board, node, channel, Kind::kSpeed);
}

}  // namespace units

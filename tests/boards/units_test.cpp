// The settings block's defaults and accessors, and the unit rules.
#include <climits>
#include <cmath>

#include "boards_sandbox.h"
#include "core/env_mgr.h"
#include "core/units.h"

namespace {

using UnitsTest = BoardsSandbox;

// A fresh block answers with the defaults at both ends of each range: board 15 and axis or node 31
// are the last indices accepted, as the next test's refusals of 16 and 32 show. GetUnitDist
// returns 1 on success.
TEST_F(UnitsTest, NewBlockHoldsTheDefaults) {
    double unit = 0;
    int value = -1;
    EXPECT_EQ(g_EnvMgr.GetUnitDist(15, 31, &unit), 1);
    EXPECT_EQ(unit, 1.0);
    g_EnvMgr.GetUnitSpeed(7, 0, &unit);
    EXPECT_EQ(unit, 1.0);
    g_EnvMgr.GetPmUnitDist(15, 31, 1, &unit);
    EXPECT_EQ(unit, 1.0);
    g_EnvMgr.GetPmUnitSpeed(0, 0, 0, &unit);
    EXPECT_EQ(unit, 1.0);
    g_EnvMgr.GetRotateAxisPPR(0, 0, &value);
    EXPECT_EQ(value, 262144);
    g_EnvMgr.GetRotateAxisPPR(15, 31, &value);
    EXPECT_EQ(value, 262144);
    g_EnvMgr.GetRotateAxis(3, 3, &value);
    EXPECT_EQ(value, 0);
    g_EnvMgr.GetEmergency(31, &value);
    EXPECT_EQ(value, 0);
    g_EnvMgr.GetEmergencyAll(&value);
    EXPECT_EQ(value, 0);
}

// Board 2, axis 5 gets values, and then its neighbours are read: another field of the same axis,
// the next axis, and the other channel of the same node. Each must still read the default 1.0.
TEST_F(UnitsTest, FieldsAreIndependentAndOutOfRangeTouchesNothing) {
    g_EnvMgr.SetUnitDist(2, 5, 4.0);
    g_EnvMgr.SetPmUnitDist(2, 5, 1, 8.0);
    double unit = 0;
    g_EnvMgr.GetUnitSpeed(2, 5, &unit);
    EXPECT_EQ(unit, 1.0);
    g_EnvMgr.GetUnitDist(2, 6, &unit);
    EXPECT_EQ(unit, 1.0);
    g_EnvMgr.GetPmUnitDist(2, 5, 0, &unit);
    EXPECT_EQ(unit, 1.0);

    // Each refused setter or getter returns 0. The index ranges implied are board 0–15, axis or
    // node 0–31 and channel 0–1.
    const struct {
        const char* what;
        int result;
    } refused[] = {
        {"board 16", g_EnvMgr.SetUnitDist(16, 0, 9.0)},
        {"axis -1", g_EnvMgr.SetUnitSpeed(0, -1, 9.0)},
        {"channel 2", g_EnvMgr.SetPmUnitSpeed(0, 0, 2, 9.0)},
        {"node 32", g_EnvMgr.SetPmUnitDist(0, 32, 0, 9.0)},
        {"emergency axis 32", g_EnvMgr.SetEmergency(32, 1)},
        {"ppr axis 32", g_EnvMgr.SetRotateAxisPPR(0, 32, 9)},
        {"get board -1", g_EnvMgr.GetUnitDist(-1, 0, &unit)},
    };
    for (const auto& r : refused) EXPECT_EQ(r.result, 0) << r.what;
    // Where each refused index would have landed without its check.
    const struct {
        const char* what;
        double value;
    } untouched[] = {
        {"UnitSpeed[0][0]", [] { double u; g_EnvMgr.GetUnitSpeed(0, 0, &u); return u; }()},
        {"UnitDist[15][31]", [] { double u; g_EnvMgr.GetUnitDist(15, 31, &u); return u; }()},
        {"PmUnitSpeed[0][1][0]", [] { double u; g_EnvMgr.GetPmUnitSpeed(0, 1, 0, &u); return u; }()},
        {"PmUnitDist[1][0][0]", [] { double u; g_EnvMgr.GetPmUnitDist(1, 0, 0, &u); return u; }()},
        {"EmergencyAllDecel", [] { int v; g_EnvMgr.GetEmergencyAllDecel(&v); return v + 1.0; }()},
        {"PPR[1][0]", [] { int v; g_EnvMgr.GetRotateAxisPPR(1, 0, &v); return v / 262144.0; }()},
    };
    // Values are scaled so that every default reads 1.0: the deceleration default of 0 gets 1
    // added, and the PPR is divided by its default of 262144.
    for (const auto& u : untouched) EXPECT_EQ(u.value, 1.0) << u.what;
}

// One axis set up as a case needs it.
struct AxisSetup {
    // These defaults equal a fresh block's, so applying a default AxisSetup puts an axis back as
    // it started.
    double unitDist = 1.0, unitSpeed = 1.0;
    int rotary = 0, ppr = 262144;
};

// All four settings are written each time, so in a loop each case fully replaces the one before on
// the same axis.
void Apply(int board, int axis, const AxisSetup& s) {
    g_EnvMgr.SetUnitDist(board, axis, s.unitDist);
    g_EnvMgr.SetUnitSpeed(board, axis, s.unitSpeed);
    g_EnvMgr.SetRotateAxis(board, axis, s.rotary);
    g_EnvMgr.SetRotateAxisPPR(board, axis, s.ppr);
}

TEST_F(UnitsTest, UserValuesToPulses) {
    // The rotary expectations fit degrees / 360 × PPR × 1000, truncated. For example, 90 / 360 ×
    // 262144 × 1000 = 65536000, and with PPR 1000, 0.1 gives 277.7…, which truncates to 277.
    const AxisSetup plain, rotary{1.0, 1.0, 1, 262144}, rotary1000{1.0, 1.0, 1, 1000};
    const struct {
        const char* what;
        AxisSetup axis;
        double v;
        // In "ratio applies", distance is 3.0 × 2.5 = 7.5, which truncates to 7, and speed is 3.0
        // × 0.5 = 1.5, which gives 1. The value 16777217 (2^24 + 1) has no single-precision form,
        // so it becomes 16777216.
        int32_t dist, distSingle, speed;
    } cases[] = {
        {"truncates toward zero", plain, 1.9, 1, 1, 1},
        {"negative truncates toward zero", plain, -1.9, -1, -1, -1},
        {"speed rounds to single precision", plain, 16777217.0, 16777217, 16777216, 16777216},
        {"ties go to even", plain, 16777219.0, 16777219, 16777220, 16777220},
        {"ratio applies", {2.5, 0.5, 0, 262144}, 3.0, 7, 7, 1},
        {"beyond 32 bits", plain, 3e9, INT32_MIN, INT32_MIN, INT32_MIN},
        {"not a number", plain, NAN, INT32_MIN, INT32_MIN, INT32_MIN},
        {"rotary quarter turn", rotary, 90.0, 65536000, 65536000, 65536000},
        {"rotary ignores the ratios", {7.0, 7.0, 1, 262144}, 90.0, 65536000, 65536000, 65536000},
        {"rotary fraction", rotary1000, 0.1, 277, 277, 277},
        {"rotary negative", rotary1000, -0.1, -277, -277, -277},
    };
    for (const auto& c : cases) {
        Apply(1, 4, c.axis);
        EXPECT_EQ(units::DistToPulses(1, 4, c.v), c.dist) << c.what;
        EXPECT_EQ(units::DistToPulsesSingle(1, 4, c.v), c.distSingle) << c.what;
        EXPECT_EQ(units::SpeedToPulses(1, 4, c.v), c.speed) << c.what;
    }
}

// 10 pulses over a ratio of 3.0 give 10.0 / 3.0. On a rotary axis the ratios are ignored, and
// 65536000 pulses turn back into 90 degrees.
TEST_F(UnitsTest, PulsesBackToUserValuesDivide) {
    Apply(0, 2, {3.0, 7.0, 0, 262144});
    // A quotient, not a product with the rounded reciprocal (10 × (1/3) differs).
    EXPECT_EQ(units::PulsesToDist(0, 2, 10), 10.0 / 3.0);
    EXPECT_EQ(units::PulsesToSpeed(0, 2, 10), 10.0 / 7.0);
    Apply(0, 2, {3.0, 7.0, 1, 262144});
    EXPECT_EQ(units::PulsesToDist(0, 2, 65536000), 90.0);
    EXPECT_EQ(units::PulsesToSpeed(0, 2, -65536000), -90.0);
}

// CorrectionSpeedToPulses uses the speed ratio even on a rotary axis: 2.9 × 4.0 = 11.6, which
// truncates to 11. RotaryMoveToDsp truncates a plain axis's value but scales a rotary one to
// thousandths, so −0.0019 becomes −1.9 and then −1.
TEST_F(UnitsTest, ConversionsOutsideTheTable) {
    Apply(0, 1, {1.0, 1.0, 0, 262144});
    EXPECT_EQ(units::CorrectionSpeedToPulses(0, 1, 16777217.0), 16777217);  // no single-precision step
    EXPECT_EQ(units::RotaryMoveToDsp(0, 1, 12.3456), 12);
    Apply(0, 1, {1.0, 4.0, 1, 1000});
    EXPECT_EQ(units::CorrectionSpeedToPulses(0, 1, 2.9), 11);  // no rotary form
    EXPECT_EQ(units::RotaryMoveToDsp(0, 1, 12.3456), 12345);   // thousandths of a degree
    EXPECT_EQ(units::RotaryMoveToDsp(0, 1, -0.0019), -1);
}

// For channel 1 of node 4 on board 1: 1.9 × 2.5 = 4.75, which gives 4. 5592405.67 × 3.0 ≈
// 16777217.01, which keeps 16777217. Going back, 5 / 2.5 = 2.0.
TEST_F(UnitsTest, PulseModuleChannels) {
    g_EnvMgr.SetPmUnitDist(1, 4, 1, 2.5);
    g_EnvMgr.SetPmUnitSpeed(1, 4, 1, 3.0);
    g_EnvMgr.SetRotateAxis(1, 4, 1);  // servo axis 4's rotary setting is not the node's
    EXPECT_EQ(units::PmDistToPulses(1, 4, 1, 1.9), 4);
    EXPECT_EQ(units::PmDistToPulses(1, 4, 1, -1.9), -4);
    EXPECT_EQ(units::PmSpeedToPulses(1, 4, 1, 5592405.67), 16777217);  // no single-precision step
    EXPECT_EQ(units::PmDistToPulses(1, 4, 0, 1.9), 1);                  // the other channel keeps 1.0
    EXPECT_EQ(units::PmPulsesToDist(1, 4, 1, 5), 2.0);
    EXPECT_EQ(units::PmPulsesToSpeed(1, 4, 1, 10), 10.0 / 3.0);
}

}  // namespace

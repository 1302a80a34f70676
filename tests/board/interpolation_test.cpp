// The firmware model's interpolation: the geometry of each path, the run along it,
// and the maps driving servo axes, stepped cycle by cycle.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "firmware/interpolation.h"
#include "firmware/network.h"

namespace board {
namespace {

using interp::Counts;
using interp::Path;
using interp::PathRun;

constexpr double kPi = std::numbers::pi;

// Runs the path to its end; checks every cycle's counts lie within a pulse of the
// curve (the distance to the nearest of many curve samples) and returns the end.
Counts RunAndCheck(const Path& path, const interp::PathPattern& pattern, double tolerance = 1.0) {
    PathRun run(path, pattern);
    std::vector<interp::Point> samples;
    for (int k = 0; k <= 20000; ++k) samples.push_back(path.At(path.Length() * k / 20000.0));
    Counts last;
    for (int cycle = 0; cycle < 1000000; ++cycle) {
        const PathRun::Step step = run.Advance(0.001);
        last = step.counts;
        double best = 1e300;
        for (const auto& p : samples) {
            double d = 0;
            for (size_t i = 0; i < p.size(); ++i) d += (p[i] - step.counts[i]) * (p[i] - step.counts[i]);
            best = std::min(best, d);
        }
        EXPECT_LE(std::sqrt(best), tolerance) << "cycle " << cycle;
        if (step.done) break;
    }
    return last;
}

TEST(InterpolationGeometry, EveryPathEndsOnItsTargetAndStaysOnTheCurve) {
    const interp::PathPattern pattern{2, 0, 0, 100000, 400000, 400000};
    // Line in three dimensions.
    EXPECT_EQ(RunAndCheck(Path::Line({0, 0, 5}, {1000, -333, 7}), pattern), (Counts{1000, -333, 7}));
    // Quarter circle counter-clockwise around the origin from (1000, 0).
    const Path quarter = Path::Arc({1000, 0}, 0, 1, 0, 0, kPi / 2);
    EXPECT_NEAR(quarter.Length(), 1000 * kPi / 2, 0.5);
    EXPECT_EQ(RunAndCheck(quarter, pattern), (Counts{0, 1000}));
    // Centre and end point, clockwise: from (1000, 0) around the origin to (0, -1000).
    const Path cw = Path::ArcTo({1000, 0}, 0, 1, 0, 0, 0, -1000, false);
    EXPECT_NEAR(cw.Length(), 1000 * kPi / 2, 0.5);
    EXPECT_EQ(RunAndCheck(cw, pattern), (Counts{0, -1000}));
    // The same end counter-clockwise goes three quarters round.
    EXPECT_NEAR(Path::ArcTo({1000, 0}, 0, 1, 0, 0, 0, -1000, true).Length(), 1000 * 1.5 * kPi, 1.0);
    // Through (0, 1000) and (-1000, 0): the circle around the origin, counter-clockwise;
    // 180 degrees ends on the third point.
    const Path three = Path::ArcThrough({1000, 0}, 0, 1, 0, 1000, -1000, 0, kPi);
    EXPECT_EQ(RunAndCheck(three, pattern), (Counts{-1000, 0}));
    // The reverse order turns clockwise.
    EXPECT_EQ(Path::ArcThrough({1000, 0}, 0, 1, 0, -1000, -1000, 0, kPi / 2).Target(), (Counts{0, -1000}));
    // Helix: a full turn while the third dimension climbs 500.
    EXPECT_EQ(RunAndCheck(Path::Arc({1000, 0, 0}, 0, 1, 0, 0, 2 * kPi, 2, 500), pattern), (Counts{1000, 0, 500}));
    // Spline through the knots, ending on the last.
    EXPECT_EQ(RunAndCheck(Path::Spline({0, 0}, 0, 1, {{500, 500}, {1000, 0}, {1500, -200}}), pattern),
              (Counts{1500, -200}));
}

TEST(InterpolationGeometry, PathSpeedFollowsThePatternWithRamps) {
    const interp::PathPattern pattern{2, 0, 0, 10000, 100000, 50000};
    PathRun run(Path::Line({0, 0}, {30000, 40000}), pattern);  // length 50000
    double peak = 0;
    int cycles = 0;
    for (;; ++cycles) {
        const PathRun::Step step = run.Advance(0.001);
        peak = std::max(peak, step.speed);
        if (step.done) break;
    }
    EXPECT_NEAR(peak, 10000, 1e-6);
    // ramp up 0.1 s, ramp down 0.2 s, cruise (50000 - 500 - 1000) / 10000 = 4.85 s
    EXPECT_NEAR(cycles, 5150, 2);

    // A stop decelerates along the path and stays on it.
    PathRun stopped(Path::Line({0, 0}, {30000, 40000}), pattern);
    for (int k = 0; k < 1000; ++k) stopped.Advance(0.001);
    stopped.Stop(50000);
    PathRun::Step step;
    do step = stopped.Advance(0.001);
    while (!step.done);
    EXPECT_LT(step.counts[0], 30000);
    EXPECT_NEAR(step.counts[0] * 4.0, step.counts[1] * 3.0, 4.0);
}

class IxMapsTest : public ::testing::Test {
protected:
    IxMapsTest() : network(Config()) { network.Reset(); }
    static BoardConfig Config() {
        BoardConfig config = DefaultBoardConfig();
        for (unsigned n = 0; n < 4; ++n) config.nodes[n] = NodeConfig{NodeKind::Servo, {}};
        config.nodes[4] = NodeConfig{};
        return config;
    }
    void Simulate(std::initializer_list<unsigned> axes) {
        for (unsigned a : axes) network.SetSimulationMode(a, 1);
    }
    void RunToEnd(unsigned map) {
        network.Step(NetworkConditions{});
        for (int k = 0; k < 100000 && network.Maps().MotionState(map) != 0; ++k) network.Step(NetworkConditions{});
        ASSERT_EQ(network.Maps().MotionState(map), 0u);
    }
    int64_t Pos(unsigned axis) const { return network.AxisOf(axis).CommandCount(); }
    uint32_t MotionMode(unsigned axis) const { return (network.AxisOf(axis).Report().status >> 17) & 0xF; }

    NetworkModel network;
};

TEST_F(IxMapsTest, LineMovesTheMapsAxesTogetherAndArcsOnlyXAndY) {
    Simulate({0, 1, 2, 3});
    IxMaps& maps = network.Maps();
    maps.Define(3, 0b1101, 0);  // axes 0, 2, 3
    maps.Line(network, 3, {100, 200, -300}, true);
    EXPECT_NE(maps.MotionState(3), 0u);
    network.Step(NetworkConditions{});
    for (unsigned a : {0u, 2u, 3u}) {
        EXPECT_NE((network.AxisOf(a).Report().status >> 13) & 0xF, 0u);
        EXPECT_EQ(MotionMode(a), kMotionModeLine);
    }
    EXPECT_FALSE(network.AxisOf(1).Moving());
    RunToEnd(3);
    EXPECT_EQ(Pos(0), 100);
    EXPECT_EQ(Pos(2), 200);
    EXPECT_EQ(Pos(3), -300);
    EXPECT_EQ(MotionMode(0), 0u);

    // Arc by centre and angle: X = axis 0, Y = axis 3; axis 2 stays.
    maps.ArcAngle(network, 3, -100, 0, 90, true);  // centre (0, -300), radius 100
    RunToEnd(3);
    EXPECT_EQ(Pos(0), 0);
    EXPECT_EQ(Pos(3), -200);
    EXPECT_EQ(Pos(2), 200);
    // A line back to absolute targets.
    maps.Line(network, 3, {0, 0, 0}, false);
    RunToEnd(3);
    EXPECT_EQ(Pos(0) + Pos(2) + Pos(3), 0);
}

// With IsVectorSpeed 1 the pattern's speed is the path speed; with 0 the axis that
// moves furthest keeps it.
TEST_F(IxMapsTest, VectorSpeedDrivesThePathAxisSpeedTheFurthestAxis) {
    Simulate({0, 1});
    IxMaps& maps = network.Maps();
    maps.Define(0, 0b11, 0);
    auto cyclesOf = [&](int32_t isVector) {
        maps.SetPattern(0, IxSpeedPattern{isVector, 0, 0, 0, 100000, 0, 0});  // no ramps
        maps.Line(network, 0, {300000, 400000}, true);
        int cycles = 0;
        int32_t peakY = 0;
        while (maps.MotionState(0) != 0 && cycles < 100000) {
            network.Step(NetworkConditions{});
            peakY = std::max(peakY, network.AxisOf(1).Report().commandSpeed);
            ++cycles;
        }
        return std::pair{cycles, peakY};
    };
    // Path speed 100000 over a path of 500000: 5 s; axis Y moves at 80000 (within a
    // count per cycle).
    const auto [vectorCycles, vectorPeak] = cyclesOf(1);
    EXPECT_NEAR(vectorCycles, 5000, 2);
    EXPECT_NEAR(vectorPeak, 80000, 1000);
    // Axis pattern: the furthest axis (Y, 400000) moves at 100000: 4 s.
    const auto [axisCycles, axisPeak] = cyclesOf(0);
    EXPECT_NEAR(axisCycles, 4000, 2);
    EXPECT_NEAR(axisPeak, 100000, 1000);
    EXPECT_EQ(Pos(0), 600000);
    EXPECT_EQ(Pos(1), 800000);
}

TEST_F(IxMapsTest, StopsEmptyMapsAndAnAxisLeavingTheMap) {
    Simulate({0, 1, 2});
    IxMaps& maps = network.Maps();
    maps.Define(0, 0b011, 0);
    maps.Define(1, 0b100, 0);
    maps.Line(network, 0, {1000000, 1000000}, true);
    maps.Line(network, 1, {1000000}, true);
    for (int k = 0; k < 100; ++k) network.Step(NetworkConditions{});
    // A stop of one axis of map 0 decelerates map 0 only.
    network.AxisOf(0).Stop();
    RunToEnd(0);
    EXPECT_EQ(Pos(0), Pos(1));
    EXPECT_LT(Pos(0), 1000000);
    EXPECT_NE(maps.MotionState(1), 0u);
    // An emergency stop of an axis ends its map at once.
    network.AxisOf(2).StopNow();
    network.Step(NetworkConditions{});
    EXPECT_EQ(maps.MotionState(1), 0u);
    EXPECT_FALSE(network.AxisOf(2).Moving());

    // Nothing to move: a spline without points, a helix on a map without axes, an
    // arc on a one-axis map.
    maps.Define(5, 0, 0);
    maps.Helix(network, 5, 100, 0, 10, 90);
    maps.Spline(network, 0, {});
    maps.ArcAngle(network, 1, 10, 0, 90, true);
    EXPECT_EQ(maps.MotionState(5) + maps.MotionState(0) + maps.MotionState(1), 0u);
}

}  // namespace
}  // namespace board

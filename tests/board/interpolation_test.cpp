// The firmware model's interpolation: the geometry of each path, the run along it,
// and the maps driving servo axes and pulse-module channels, stepped cycle by cycle.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "firmware/interpolation.h"
#include "firmware/network.h"
#include "firmware/pm_ix_maps.h"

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
        for (unsigned n = 0; n < 4; ++n) {
            config.nodes[n] = NodeConfig{};
            config.nodes[n].kind = NodeKind::Servo;
        }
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

// Pulse-module maps of default node 5 (PM 2, DI 32): channel 0 is X, channel 1 Y.
class PmIxMapsTest : public ::testing::Test {
protected:
    static constexpr unsigned kNode = 5;
    PmIxMapsTest() : network(DefaultBoardConfig()) {
        network.Reset();
        for (PmChannel& channel : Channels()) channel.CommandServo(true, 0);
        network.Step(NetworkConditions{});
    }
    std::vector<PmChannel>& Channels() { return network.Node(kNode).pmChannels; }
    PmIxMaps& Maps() { return network.Node(kNode).pmIxMaps; }
    uint32_t State(unsigned channel) { return Channels()[channel].Report().motionState; }
    int32_t Pos(unsigned channel) { return Channels()[channel].Report().counter0; }
    // Cycles until both channels rest.
    int RunToEnd() {
        int cycles = 0;
        while ((State(0) != 0 || State(1) != 0) && cycles < 1000000) {
            network.Step(NetworkConditions{});
            ++cycles;
        }
        EXPECT_EQ(State(0) + State(1), 0u);
        return cycles;
    }
    NetworkModel network;
};

TEST_F(PmIxMapsTest, LinesAndArcsEndWhereTheGeometrySays) {
    PmIxMaps& maps = Maps();
    std::vector<PmChannel>& ch = Channels();
    maps.Define(17, 3);
    ASSERT_TRUE(maps.Line(ch, 17, 3000, -4000, true));
    // Busy from the command on, before any cycle has run.
    EXPECT_NE(State(0), 0u);
    EXPECT_NE(State(1), 0u);
    RunToEnd();
    EXPECT_EQ(Pos(0), 3000);
    EXPECT_EQ(Pos(1), -4000);
    // Centre (-1000, 0) from the start, 90 degrees counter-clockwise.
    ASSERT_TRUE(maps.ArcAngle(ch, 17, -1000, 0, 90, true));
    RunToEnd();
    EXPECT_EQ(Pos(0), 2000);
    EXPECT_EQ(Pos(1), -3000);
    // Absolute centre (2000, -4000) and end (3000, -4000), clockwise: a quarter back.
    ASSERT_TRUE(maps.ArcEnd(ch, 17, 2000, -4000, 3000, -4000, false, false));
    RunToEnd();
    EXPECT_EQ(Pos(0), 3000);
    EXPECT_EQ(Pos(1), -4000);
    // Through (2000, -3000) and (1000, -4000), given from the start; 180 degrees end
    // on the third point.
    ASSERT_TRUE(maps.ArcThrough(ch, 17, -1000, 1000, -2000, 0, 180, true));
    RunToEnd();
    EXPECT_EQ(Pos(0), 1000);
    EXPECT_EQ(Pos(1), -4000);
    // 30 degrees around the origin: (1000 cos 30 + 4000 sin 30, 1000 sin 30 - 4000 cos 30).
    ASSERT_TRUE(maps.ArcAngle(ch, 17, 0, 0, 30, false));
    RunToEnd();
    EXPECT_NEAR(Pos(0), 2866.03, 1.0);
    EXPECT_NEAR(Pos(1), -2964.10, 1.0);
    ASSERT_TRUE(maps.Line(ch, 17, 0, 0, false));
    RunToEnd();
    EXPECT_EQ(Pos(0), 0);
    EXPECT_EQ(Pos(1), 0);

    // Mask 2: the line's first value is channel 1's; an arc needs both channels.
    maps.Define(4, 2);
    ASSERT_TRUE(maps.Line(ch, 4, 700, 900, true));
    EXPECT_EQ(State(0), 0u);
    RunToEnd();
    EXPECT_EQ(Pos(0), 0);
    EXPECT_EQ(Pos(1), 700);
    EXPECT_FALSE(maps.ArcAngle(ch, 4, 100, 0, 90, true));
    EXPECT_FALSE(maps.Line(ch, 5, 100, 100, true));  // never defined
}

TEST_F(PmIxMapsTest, MovesRunAtTheMapsSpeedPattern) {
    PmIxMaps& maps = Maps();
    maps.Define(0, 3);
    // Path speed 10000 without ramps over a path of 5000: 0.5 s.
    maps.SetPattern(0, {1, 0, 10000, 0, 0});
    ASSERT_TRUE(maps.Line(Channels(), 0, 3000, 4000, true));
    EXPECT_NEAR(RunToEnd(), 500, 2);
    // Mode 0: the channel that moves furthest (4000) keeps the speed: 0.4 s.
    maps.SetPattern(0, {0, 0, 10000, 0, 0});
    ASSERT_TRUE(maps.Line(Channels(), 0, 3000, 4000, true));
    EXPECT_NEAR(RunToEnd(), 400, 2);
    EXPECT_EQ(Pos(0), 6000);
    EXPECT_EQ(Pos(1), 8000);
}

TEST_F(PmIxMapsTest, StopsAndChannelsThatCannotBeTaken) {
    PmIxMaps& maps = Maps();
    std::vector<PmChannel>& ch = Channels();
    maps.Define(1, 3);
    maps.SetPattern(1, {1, 2, 10000, 100000, 50000});
    ASSERT_TRUE(maps.Line(ch, 1, 300000, 400000, true));
    for (int k = 0; k < 200; ++k) network.Step(NetworkConditions{});
    // A busy channel takes no other map's move.
    maps.Define(2, 1);
    EXPECT_FALSE(maps.Line(ch, 2, 10, 0, true));
    // The stop decelerates along the path (10000 / 50000: 0.2 s) and ends short.
    maps.Stop(1);
    EXPECT_NEAR(RunToEnd(), 200, 2);
    EXPECT_LT(Pos(1), 400000);
    EXPECT_NEAR(Pos(0) * 4.0, Pos(1) * 3.0, 4.0);
    // The emergency stop ends at once, and so does one channel's own emergency stop.
    for (const bool own : {false, true}) {
        SCOPED_TRACE(own);
        ASSERT_TRUE(maps.Line(ch, 1, 300000, 400000, true));
        for (int k = 0; k < 50; ++k) network.Step(NetworkConditions{});
        const int32_t at = Pos(0);
        if (own) ch[1].StopNow();
        else maps.StopNow(1);
        network.Step(NetworkConditions{});
        EXPECT_EQ(State(0) + State(1), 0u);
        EXPECT_EQ(Pos(0), at);
    }
    // A channel with its servo off or homing is not taken, nor is its partner.
    ch[1].CommandServo(false, 0);
    network.Step(NetworkConditions{});
    EXPECT_FALSE(maps.Line(ch, 1, 100, 100, true));
    EXPECT_EQ(State(0), 0u);
    ch[1].CommandServo(true, 0);
    network.Step(NetworkConditions{});
    ASSERT_TRUE(ch[0].StartHoming());
    EXPECT_FALSE(maps.Line(ch, 1, 100, 100, true));
    EXPECT_EQ(State(1), 0u);
}

}  // namespace
}  // namespace board

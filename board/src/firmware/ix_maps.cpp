/*
 * Holds the interpolation maps: each map's axis mask and mode, its speed pattern and one move,
 * with a bit in started_ for each map whose move is active. A motion command resolves the mask
 * into servo axes, reads their command counts, builds an IxPath and hands it to Start, which
 * starts the move with the map's pattern. Step then advances only the started maps each cycle and
 * clears a map's bit once its move ends. Arcs and splines use the lowest and highest mask bits as
 * x and y; helices take up to three servo axes.
 */
#include "ix_maps.h"

#include <algorithm>
#include <bit>

#include "network.h"

namespace board {

namespace {

// The fields go in PathPattern's order: mode, ini, end, speed, acc, dec.
interp::PathPattern PathPatternOf(const IxSpeedPattern& p) {
    return {p.speedMode, p.ini, p.end, p.speed, p.acc, p.dec};
}

}  // namespace

void IxMaps::Define(unsigned map, uint32_t mask, uint32_t mode) {
    maps_[map].mask = mask;
    maps_[map].mode = mode;
}

void IxMaps::Remove(NetworkModel& network, unsigned map) {
    // The move is stopped first, so no move keeps running on a map whose mask is gone.
    StopNow(network, map);
    maps_[map].mask = 0;
    maps_[map].mode = 0;
}

std::vector<unsigned> IxMaps::ServoAxes(const NetworkModel& network, unsigned map) const {
    std::vector<unsigned> axes;
    // Bit n of the mask names node n; nodes that are not servos are skipped.
    for (unsigned n = 0; n < kNodeCount; ++n)
        if ((maps_[map].mask >> n) & 1u && network.IsServo(n)) axes.push_back(n);
    return axes;
}

bool IxMaps::ArcAxes(const NetworkModel& network, unsigned map, std::vector<unsigned>& axes) const {
    const uint32_t mask = maps_[map].mask;
    if (mask == 0) return false;
    // x is the lowest set bit and y the highest; any bits between are ignored. Example: mask
    // 0b10110 gives x = 1 and y = 4; a one-bit mask gives x == y and is refused.
    const unsigned x = static_cast<unsigned>(std::countr_zero(mask));
    const unsigned y = 31u - static_cast<unsigned>(std::countl_zero(mask));
    if (x == y || !network.IsServo(x) || !network.IsServo(y)) return false;
    axes = {x, y};
    return true;
}

std::vector<Axis*> IxMaps::AxesOf(NetworkModel& network, const std::vector<unsigned>& axes) {
    std::vector<Axis*> driven;
    for (unsigned a : axes) driven.push_back(&network.AxisOf(a));
    return driven;
}

void IxMaps::Start(unsigned map, std::vector<Axis*> axes, IxPath path, uint32_t motionMode) {
    Map& m = maps_[map];
    m.move.Start(std::move(axes), std::move(path), PathPatternOf(m.pattern), motionMode);
    // The bit is set only when the move reports itself active after starting, so Step never visits
    // a move that did not start.
    if (m.move.Active()) started_ |= 1u << map;
}

void IxMaps::Line(NetworkModel& network, unsigned map, const std::vector<int32_t>& values, bool relative) {
    // Value i belongs to the i-th axis of the mask; only servo axes move.
    std::vector<unsigned> axes;
    std::vector<int32_t> targets;
    unsigned i = 0;
    for (unsigned n = 0; n < kNodeCount; ++n) {
        if (!((maps_[map].mask >> n) & 1u)) continue;
        if (network.IsServo(n) && i < values.size()) {
            axes.push_back(n);
            targets.push_back(values[i]);
        }
        // i counts every mask axis, servo or not. Example: mask nodes 0, 1 and 2 with node 1 not a
        // servo take values {a, b, c} as a for node 0 and c for node 2.
        ++i;
    }
    if (axes.empty()) return;
    std::vector<Axis*> driven = AxesOf(network, axes);
    IxPath path = LinePath(CommandCounts(driven), targets, relative, maps_[map].pattern.isVectorSpeed != 0);
    Start(map, std::move(driven), std::move(path), kMotionModeLine);
}

void IxMaps::ArcAngle(NetworkModel& network, unsigned map, int32_t cx, int32_t cy, int32_t degrees, bool relative) {
    std::vector<unsigned> axes;
    if (!ArcAxes(network, map, axes)) return;
    std::vector<Axis*> driven = AxesOf(network, axes);
    IxPath path = ArcAnglePath(CommandCounts(driven), cx, cy, degrees, relative);
    Start(map, std::move(driven), std::move(path), kMotionModeArc);
}

void IxMaps::ArcEnd(NetworkModel& network, unsigned map, int32_t cx, int32_t cy, int32_t ex, int32_t ey, bool ccw,
                    bool relative) {
    std::vector<unsigned> axes;
    if (!ArcAxes(network, map, axes)) return;
    std::vector<Axis*> driven = AxesOf(network, axes);
    IxPath path = ArcEndPath(CommandCounts(driven), cx, cy, ex, ey, ccw, relative);
    Start(map, std::move(driven), std::move(path), kMotionModeArc);
}

void IxMaps::ArcThrough(NetworkModel& network, unsigned map, int32_t p2x, int32_t p2y, int32_t p3x, int32_t p3y,
                        int32_t degrees, bool relative) {
    std::vector<unsigned> axes;
    if (!ArcAxes(network, map, axes)) return;
    std::vector<Axis*> driven = AxesOf(network, axes);
    IxPath path = ArcThroughPath(CommandCounts(driven), p2x, p2y, p3x, p3y, degrees, relative);
    Start(map, std::move(driven), std::move(path), kMotionModeArc);
}

void IxMaps::Helix(NetworkModel& network, unsigned map, int32_t cx, int32_t cy, int32_t zDistance, int32_t degrees) {
    std::vector<unsigned> axes = ServoAxes(network, map);
    if (axes.size() < 2) return;
    // The first two servo axes form the circle's plane and a third, when there is one, rises as z;
    // further axes are dropped.
    if (axes.size() > 3) axes.resize(3);
    std::vector<Axis*> driven = AxesOf(network, axes);
    const interp::Counts start = CommandCounts(driven);
    const int z = axes.size() == 3 ? 2 : -1;
    // The path's dimensions 0, 1 and 2 are positions in `driven`, not node numbers; the centre is
    // given relative to the start.
    IxPath path{interp::Path::Arc(start, 0, 1, static_cast<double>(start[0]) + cx, static_cast<double>(start[1]) + cy,
                                  Radians(degrees), z, zDistance)};
    Start(map, std::move(driven), std::move(path), kMotionModeHelix);
}

void IxMaps::Spline(NetworkModel& network, unsigned map, const std::vector<std::pair<int32_t, int32_t>>& points) {
    std::vector<unsigned> axes;
    // A spline needs at least one point; the points are absolute counts.
    if (points.empty() || !ArcAxes(network, map, axes)) return;
    std::vector<std::pair<double, double>> knots;
    for (const auto& [x, y] : points) knots.emplace_back(x, y);
    std::vector<Axis*> driven = AxesOf(network, axes);
    IxPath path{interp::Path::Spline(CommandCounts(driven), 0, 1, knots)};
    Start(map, std::move(driven), std::move(path), kMotionModeSpline);
}

void IxMaps::Stop(unsigned map) { maps_[map].move.Stop(); }

void IxMaps::StopNow(NetworkModel&, unsigned map) { maps_[map].move.StopNow(); }

void IxMaps::Step(NetworkModel&, double seconds) {
    // The loop walks a copy of started_, lowest map first, so clearing a bit of started_ does not
    // disturb it.
    for (uint32_t maps = started_; maps != 0; maps &= maps - 1) {
        const auto map = static_cast<unsigned>(std::countr_zero(maps));
        maps_[map].move.Step(seconds);
        if (!maps_[map].move.Active()) started_ &= ~(1u << map);
    }
}

}  // namespace board

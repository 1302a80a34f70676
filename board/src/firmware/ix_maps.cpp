#include "ix_maps.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

#include "network.h"

namespace board {

namespace {

double Radians(int32_t degrees) { return degrees * std::numbers::pi / 180.0; }

interp::PathPattern PathPatternOf(const IxSpeedPattern& p) {
    return {p.speedMode, p.ini, p.end, p.speed, p.acc, p.dec};
}

}  // namespace

void IxMaps::Define(unsigned map, uint32_t mask, uint32_t mode) {
    maps_[map].mask = mask;
    maps_[map].mode = mode;
}

void IxMaps::Remove(NetworkModel& network, unsigned map) {
    StopNow(network, map);
    maps_[map].mask = 0;
    maps_[map].mode = 0;
}

std::vector<unsigned> IxMaps::ServoAxes(const NetworkModel& network, unsigned map) const {
    std::vector<unsigned> axes;
    for (unsigned n = 0; n < kNodeCount; ++n)
        if ((maps_[map].mask >> n) & 1u && network.IsServo(n)) axes.push_back(n);
    return axes;
}

bool IxMaps::ArcAxes(const NetworkModel& network, unsigned map, std::vector<unsigned>& axes) const {
    const uint32_t mask = maps_[map].mask;
    if (mask == 0) return false;
    const unsigned x = static_cast<unsigned>(std::countr_zero(mask));
    const unsigned y = 31u - static_cast<unsigned>(std::countl_zero(mask));
    if (x == y || !network.IsServo(x) || !network.IsServo(y)) return false;
    axes = {x, y};
    return true;
}

interp::Counts IxMaps::Positions(const NetworkModel& network, const std::vector<unsigned>& axes) {
    interp::Counts c;
    for (unsigned a : axes) c.push_back(network.AxisOf(a).CommandCount());
    return c;
}

void IxMaps::Start(NetworkModel& network, unsigned map, std::vector<unsigned> axes, interp::Path path,
                   uint32_t motionMode, double scale) {
    Map& m = maps_[map];
    if (m.active) return;
    for (unsigned a : axes)
        if (network.AxisOf(a).Moving()) return;
    interp::PathRun run(std::move(path), PathPatternOf(m.pattern), scale);
    if (!run.Running()) return;  // nowhere to go
    for (size_t i = 0; i < axes.size(); ++i) {
        if (!network.AxisOf(axes[i]).Follow(motionMode)) {
            for (size_t k = 0; k < i; ++k) network.AxisOf(axes[k]).Release();
            return;
        }
    }
    m.run = std::move(run);
    m.axes = std::move(axes);
    m.active = true;
    m.state = interp::kStateRampUp;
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
        ++i;
    }
    if (axes.empty()) return;
    const interp::Counts start = Positions(network, axes);
    interp::Counts end(start.size());
    double dominant = 0;
    for (size_t k = 0; k < start.size(); ++k) {
        end[k] = relative ? start[k] + targets[k] : targets[k];
        dominant = std::max(dominant, std::fabs(static_cast<double>(end[k] - start[k])));
    }
    interp::Path path = interp::Path::Line(start, end);
    // With an axis pattern the axis that moves furthest keeps the pattern's speed.
    const double scale = maps_[map].pattern.isVectorSpeed == 0 && dominant > 0 ? path.Length() / dominant : 1.0;
    Start(network, map, std::move(axes), std::move(path), kMotionModeLine, scale);
}

void IxMaps::ArcAngle(NetworkModel& network, unsigned map, int32_t cx, int32_t cy, int32_t degrees, bool relative) {
    std::vector<unsigned> axes;
    if (!ArcAxes(network, map, axes)) return;
    const interp::Counts start = Positions(network, axes);
    const double ox = relative ? static_cast<double>(start[0]) : 0, oy = relative ? static_cast<double>(start[1]) : 0;
    Start(network, map, axes, interp::Path::Arc(start, 0, 1, ox + cx, oy + cy, Radians(degrees)), kMotionModeArc);
}

void IxMaps::ArcEnd(NetworkModel& network, unsigned map, int32_t cx, int32_t cy, int32_t ex, int32_t ey, bool ccw,
                    bool relative) {
    std::vector<unsigned> axes;
    if (!ArcAxes(network, map, axes)) return;
    const interp::Counts start = Positions(network, axes);
    const double ox = relative ? static_cast<double>(start[0]) : 0, oy = relative ? static_cast<double>(start[1]) : 0;
    Start(network, map, axes, interp::Path::ArcTo(start, 0, 1, ox + cx, oy + cy, ox + ex, oy + ey, ccw),
          kMotionModeArc);
}

void IxMaps::ArcThrough(NetworkModel& network, unsigned map, int32_t p2x, int32_t p2y, int32_t p3x, int32_t p3y,
                        int32_t degrees, bool relative) {
    std::vector<unsigned> axes;
    if (!ArcAxes(network, map, axes)) return;
    const interp::Counts start = Positions(network, axes);
    const double ox = relative ? static_cast<double>(start[0]) : 0, oy = relative ? static_cast<double>(start[1]) : 0;
    Start(network, map, axes,
          interp::Path::ArcThrough(start, 0, 1, ox + p2x, oy + p2y, ox + p3x, oy + p3y, Radians(degrees)),
          kMotionModeArc);
}

void IxMaps::Helix(NetworkModel& network, unsigned map, int32_t cx, int32_t cy, int32_t zDistance, int32_t degrees) {
    std::vector<unsigned> axes = ServoAxes(network, map);
    if (axes.size() < 2) return;
    if (axes.size() > 3) axes.resize(3);
    const interp::Counts start = Positions(network, axes);
    const int z = axes.size() == 3 ? 2 : -1;
    Start(network, map, axes,
          interp::Path::Arc(start, 0, 1, static_cast<double>(start[0]) + cx, static_cast<double>(start[1]) + cy,
                            Radians(degrees), z, zDistance),
          kMotionModeHelix);
}

void IxMaps::Spline(NetworkModel& network, unsigned map, const std::vector<std::pair<int32_t, int32_t>>& points) {
    std::vector<unsigned> axes;
    if (points.empty() || !ArcAxes(network, map, axes)) return;
    std::vector<std::pair<double, double>> knots;
    for (const auto& [x, y] : points) knots.emplace_back(x, y);
    Start(network, map, axes, interp::Path::Spline(Positions(network, axes), 0, 1, knots), kMotionModeSpline);
}

void IxMaps::Stop(unsigned map) {
    Map& m = maps_[map];
    if (!m.active) return;
    const bool ramps = m.pattern.speedMode != 0 && m.pattern.dec > 0;
    m.run.Stop(ramps ? m.pattern.dec : 0);
}

void IxMaps::StopNow(NetworkModel& network, unsigned map) {
    if (maps_[map].active) End(network, maps_[map], true);
}

void IxMaps::End(NetworkModel& network, Map& m, bool now) {
    for (unsigned a : m.axes) {
        Axis& axis = network.AxisOf(a);
        if (now) axis.StopNow();
        else axis.Release();
    }
    m.active = false;
    m.state = 0;
    m.axes.clear();
    m.run = interp::PathRun{};
}

void IxMaps::Step(NetworkModel& network, double seconds) {
    for (Map& m : maps_) {
        if (!m.active) continue;
        bool left = false;
        bool stopAsked = false;
        for (unsigned a : m.axes) {
            left |= !network.AxisOf(a).Following();
            stopAsked |= network.AxisOf(a).StopRequested();
        }
        if (left) {  // an axis was stopped at once, alarmed or moved on its own
            End(network, m, true);
            continue;
        }
        if (stopAsked && !m.run.Stopping()) {
            const bool ramps = m.pattern.speedMode != 0 && m.pattern.dec > 0;
            m.run.Stop(ramps ? m.pattern.dec : 0);
        }
        const interp::Counts before = Positions(network, m.axes);
        const interp::PathRun::Step step = m.run.Advance(seconds);
        for (size_t i = 0; i < m.axes.size(); ++i) {
            const double speed = seconds > 0 ? static_cast<double>(step.counts[i] - before[i]) / seconds : 0;
            network.AxisOf(m.axes[i]).Drive(step.counts[i], speed, step.state);
        }
        if (step.done) {
            End(network, m, false);
        } else {
            m.state = step.state;
        }
    }
}

}  // namespace board

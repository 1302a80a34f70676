/*
 * Builds the paths of the line and arc commands from the command counts of the driven axes, and
 * runs one such path as an IxMove. Start checks every axis before claiming any, then claims them
 * all with Follow. Each Step hands every axis its next count with Drive. End gives the axes back
 * with Release when the path finishes, or with StopNow when the move is cut short. A relative arc
 * adds the start X and Y to its centre and points. A relative line adds each value to its own
 * axis.
 */
#include "ix_motion.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace board {

interp::Counts CommandCounts(const std::vector<Axis*>& axes) {
    interp::Counts c;
    for (const Axis* a : axes) c.push_back(a->CommandCount());
    return c;
}

double Radians(int32_t degrees) { return degrees * std::numbers::pi / 180.0; }

// Worked example with start {0, 0} and values {300, 400}: the path is 500 long and the dominant
// distance is 400, so the scale is 1.25. Y then moves 400/500 × 1.25, which is the pattern's own
// speed.
IxPath LinePath(const interp::Counts& start, const std::vector<int32_t>& values, bool relative, bool vectorSpeed) {
    interp::Counts end(start.size());
    double dominant = 0;
    for (size_t k = 0; k < start.size(); ++k) {
        // Axes past the end of `values` get 0. They stay put when the line is relative and go to
        // count 0 when it is absolute.
        const int64_t value = k < values.size() ? values[k] : 0;
        end[k] = relative ? start[k] + value : value;
        dominant = std::max(dominant, std::fabs(static_cast<double>(end[k] - start[k])));
    }
    IxPath line{interp::Path::Line(start, end)};
    // A line of zero length, or one at vector speed, keeps scale 1.
    if (!vectorSpeed && dominant > 0) line.scale = line.path.Length() / dominant;
    return line;
}

namespace {

// Where the values of a relative arc are measured from.
std::pair<double, double> Origin(const interp::Counts& start, bool relative) {
    // For an absolute arc the values are already coordinates, so the origin is 0.
    if (!relative) return {0.0, 0.0};
    return {static_cast<double>(start[0]), static_cast<double>(start[1])};
}

}  // namespace

IxPath ArcAnglePath(const interp::Counts& start, int32_t cx, int32_t cy, int32_t degrees, bool relative) {
    const auto [ox, oy] = Origin(start, relative);
    // Elements 0 and 1 of `start` are X and Y, matching the axes passed in that order.
    return {interp::Path::Arc(start, 0, 1, ox + cx, oy + cy, Radians(degrees))};
}

IxPath ArcEndPath(const interp::Counts& start, int32_t cx, int32_t cy, int32_t ex, int32_t ey, bool ccw,
                  bool relative) {
    const auto [ox, oy] = Origin(start, relative);
    return {interp::Path::ArcTo(start, 0, 1, ox + cx, oy + cy, ox + ex, oy + ey, ccw)};
}

IxPath ArcThroughPath(const interp::Counts& start, int32_t p2x, int32_t p2y, int32_t p3x, int32_t p3y,
                      int32_t degrees, bool relative) {
    const auto [ox, oy] = Origin(start, relative);
    return {interp::Path::ArcThrough(start, 0, 1, ox + p2x, oy + p2y, ox + p3x, oy + p3y, Radians(degrees))};
}

bool IxMove::Start(std::vector<Axis*> axes, IxPath path, const interp::PathPattern& pattern, uint32_t motionMode) {
    // Every refusal is checked here, before any axis is claimed, so a false return leaves the axes
    // untouched.
    if (active_) return false;
    for (const Axis* a : axes)
        if (a->Moving()) return false;
    interp::PathRun run(std::move(path.path), pattern, path.scale);
    // In this case no axis is claimed and the move stays inactive, so the map shows state 0
    // straight away.
    if (!run.Running()) return true;  // nowhere to go
    for (size_t i = 0; i < axes.size(); ++i) {
        if (!axes[i]->Follow(motionMode)) {
            // The axes already claimed are released, so one failed Follow leaves none of them
            // held.
            for (size_t k = 0; k < i; ++k) axes[k]->Release();
            return false;
        }
    }
    run_ = std::move(run);
    axes_ = std::move(axes);
    // A stopDec_ of 0 makes the later run_.Stop immediate.
    stopDec_ = pattern.mode != 0 && pattern.dec > 0 ? pattern.dec : 0;
    active_ = true;
    state_ = interp::kStateRampUp;
    return true;
}

void IxMove::Stop() {
    if (active_) run_.Stop(stopDec_);
}

void IxMove::StopNow() {
    if (active_) End(true);
}

// With `now`, StopNow leaves each axis where it is. Otherwise Release hands it back at the path's
// last count.
void IxMove::End(bool now) {
    for (Axis* a : axes_) {
        if (now) a->StopNow();
        else a->Release();
    }
    active_ = false;
    state_ = 0;
    axes_.clear();
    run_ = interp::PathRun{};
}

void IxMove::Step(double seconds) {
    if (!active_) return;
    bool left = false;
    bool stopAsked = false;
    for (const Axis* a : axes_) {
        // A single axis that has left the move ends it for every axis at once.
        left |= !a->Following();
        stopAsked |= a->StopRequested();
    }
    if (left) {
        End(true);
        return;
    }
    // The Stopping check keeps a stop request that lasts several cycles from restarting the
    // deceleration each cycle.
    if (stopAsked && !run_.Stopping()) run_.Stop(stopDec_);
    // These counts are taken before Advance, so each axis's speed is this cycle's change. For
    // example, 50 counts in 0.001 s gives 50000 pulses/s.
    const interp::Counts before = CommandCounts(axes_);
    const interp::PathRun::Step step = run_.Advance(seconds);
    for (size_t i = 0; i < axes_.size(); ++i) {
        // With zero seconds the speed is reported as 0, which avoids dividing by zero.
        const double speed = seconds > 0 ? static_cast<double>(step.counts[i] - before[i]) / seconds : 0;
        axes_[i]->Drive(step.counts[i], speed, step.state);
    }
    // The counts of the last step are already driven, so the axes rest exactly on the path's end.
    if (step.done) End(false);
    else state_ = step.state;
}

}  // namespace board

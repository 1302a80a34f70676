// The move of one interpolation map, shared by the servo maps (ix_maps.h) and the
// pulse-module maps (pm_ix_maps.h): the paths of the line and arc commands, built
// from where the driven axes are, and the run that drives those axes every cycle.
//
// Conventions of the commands, values in pulses: a relative command gives its
// targets, centre, end point or points as offsets from where the axes are, an
// absolute one as coordinates. Angles are whole degrees, positive counter-clockwise
// (from +X toward +Y). An arc by centre and end point turns counter-clockwise for
// direction 1 and clockwise for 0, a full turn when the end is the start. An arc
// through three points turns start -> second -> third and sweeps the end angle
// from the start; three points on a line give the line to the third. A line ends
// exactly on its targets, an arc on the pulse nearest its geometric end.
#pragma once

#include <cstdint>
#include <vector>

#include "axis.h"
#include "interpolation.h"

namespace board {

inline constexpr uint32_t kMotionModeLine = 2;
inline constexpr uint32_t kMotionModeArc = 3;
inline constexpr uint32_t kMotionModeHelix = 4;
inline constexpr uint32_t kMotionModeSpline = 5;

// A path and the factor its run goes faster than the pattern (PathRun's scale).
struct IxPath {
    interp::Path path;
    double scale = 1.0;
};

// The command counts of `axes`, in order.
interp::Counts CommandCounts(const std::vector<Axis*>& axes);
double Radians(int32_t degrees);

// A line of every axis of `start` to `values` (one per axis). Without
// `vectorSpeed` the axis that moves furthest keeps the pattern's speed.
IxPath LinePath(const interp::Counts& start, const std::vector<int32_t>& values, bool relative, bool vectorSpeed);
// Arcs of X and Y, `start` being {x, y}.
IxPath ArcAnglePath(const interp::Counts& start, int32_t cx, int32_t cy, int32_t degrees, bool relative);
IxPath ArcEndPath(const interp::Counts& start, int32_t cx, int32_t cy, int32_t ex, int32_t ey, bool ccw,
                  bool relative);
IxPath ArcThroughPath(const interp::Counts& start, int32_t p2x, int32_t p2y, int32_t p3x, int32_t p3y,
                      int32_t degrees, bool relative);

// The run of a map's path over the axes it drives (Axis::Follow, Drive, Release).
class IxMove {
public:
    // Takes `axes` (one per dimension of the path, in its order) and runs the path at
    // `pattern`. False, taking nothing, while this move runs or when an axis moves or
    // cannot follow; a path of no length takes nothing and is true.
    bool Start(std::vector<Axis*> axes, IxPath path, const interp::PathPattern& pattern, uint32_t motionMode);
    // Decelerates along the path with the pattern's deceleration (at once in speed
    // mode 0 or without a deceleration).
    void Stop();
    // Ends at once, the axes where they are.
    void StopNow();
    // One cycle: the axes take the path's next counts. An axis that left the move
    // (stopped at once, alarmed, held by a soft limit, moved on its own) ends it at
    // once for all; a stop of one of its axes decelerates it.
    void Step(double seconds);

    bool Active() const { return active_; }
    // 0 at rest, else the run's state (1 ramping up, 2 at speed, 3 ramping down, 4 stopping).
    uint32_t State() const { return state_; }

private:
    void End(bool now);

    interp::PathRun run_;
    std::vector<Axis*> axes_;
    double stopDec_ = 0;
    uint32_t state_ = 0;
    bool active_ = false;
};

}  // namespace board

// Interpolated motion of several axes together, on abstract axes of counts: the
// geometry of lines, circular arcs (by centre and swept angle, by centre and end
// point, through three points), helices and splines, and the run of a path at a
// speed profile with linear ramps. Servo maps and pulse-module channels both drive
// their axes from here: they hand in the start counts, take the counts of every
// cycle and apply them.
//
// Paths are parametrised by their length; positions are counts (doubles inside, the
// axes take the nearest count). The last cycle of a move that is not stopped lands
// exactly on the path's target counts.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "motion_profile.h"

namespace board::interp {

using Point = std::vector<double>;
using Counts = std::vector<int64_t>;

// A path through as many dimensions as the start has. The geometry is a curve
// u in [0, 1] -> point; its length is measured along the curve.
class Path {
public:
    Path() = default;  // no dimensions, length 0

    // A straight line from `start` to `end` (same number of dimensions).
    static Path Line(const Counts& start, const Counts& end);
    // A circular arc in dimensions `x` and `y` around (cx, cy), sweeping `sweep`
    // radians from the start (positive from +x toward +y); the other dimensions stay,
    // except `z` (when it is a dimension, -1 for none), which moves `zDistance`
    // linearly with the angle (a helix).
    static Path Arc(const Counts& start, unsigned x, unsigned y, double cx, double cy, double sweep, int z = -1,
                    double zDistance = 0);
    // An arc around (cx, cy) that ends on (ex, ey), turning counter-clockwise when
    // `ccw`, else clockwise; an end on the start is a full turn. When the end lies
    // off the start's circle the radius changes evenly along the turn.
    static Path ArcTo(const Counts& start, unsigned x, unsigned y, double cx, double cy, double ex, double ey, bool ccw);
    // The circle through the start, p2 and p3, turning in the sense start -> p2 -> p3
    // and sweeping `sweep` radians; three points on a line give the straight line
    // from the start to p3.
    static Path ArcThrough(const Counts& start, unsigned x, unsigned y, double p2x, double p2y, double p3x, double p3y,
                           double sweep);
    // A smooth curve (Catmull-Rom) in dimensions `x` and `y` from the start through
    // every point, ending on the last one.
    static Path Spline(const Counts& start, unsigned x, unsigned y, const std::vector<std::pair<double, double>>& points);

    size_t Dimensions() const { return start_.size(); }
    double Length() const { return length_; }
    // The point at distance `s` along the path (clamped to [0, Length()]).
    Point At(double s) const;
    // Where a complete run ends: the curve's end, as counts.
    const Counts& Target() const { return target_; }

private:
    using Curve = std::function<Point(double u)>;
    static Path FromCurve(const Counts& start, Curve curve);

    Counts start_;
    Counts target_;
    Curve curve_;
    // Arc length at evenly spaced u = k / (n - 1).
    std::vector<double> table_;
    double length_ = 0;
};

// The speed pattern of a path: the five speeds and the ramp mode (0: no ramps).
struct PathPattern {
    int32_t mode = 2;
    int32_t ini = 0;
    int32_t end = 0;
    int32_t speed = 400000;
    int32_t acc = 400000;
    int32_t dec = 400000;
};

// Motion states of a run, as the status reports them.
inline constexpr uint32_t kStateIdle = 0;
inline constexpr uint32_t kStateRampUp = 1;
inline constexpr uint32_t kStateAtSpeed = 2;
inline constexpr uint32_t kStateRampDown = 3;
inline constexpr uint32_t kStateStopping = 4;

// A run along a path: the path speed follows the pattern (ramp up from the initial
// speed, cruise, ramp down to the end speed). `scale` > 1 runs the profile over
// Length() / scale and the path `scale` times as fast (a line whose dominant axis
// keeps the pattern's speed).
class PathRun {
public:
    PathRun() = default;
    PathRun(Path path, const PathPattern& pattern, double scale = 1.0);

    struct Step {
        Counts counts;       // where the axes are after this cycle
        double speed = 0;    // path speed (counts/s)
        uint32_t state = kStateIdle;
        bool done = true;    // the run is over (counts is its last position)
    };
    // Advances by `seconds` of profile time.
    Step Advance(double seconds);
    // Decelerates along the path at `dec` (0: stops at once, where it is); the
    // counts of the cycle before stay.
    void Stop(double dec);
    bool Running() const { return running_; }
    bool Stopping() const { return stopping_; }
    const Path& GetPath() const { return path_; }

private:
    Counts Round(const Point& p) const;

    Path path_;
    Profile profile_;
    double scale_ = 1.0;
    double origin_ = 0;   // path distance the present profile starts from
    double elapsed_ = 0;
    double s_ = 0;        // path distance reached
    double speed_ = 0;
    Counts last_;         // the counts of the last cycle
    bool running_ = false;
    bool stopping_ = false;
};

}  // namespace board::interp

/*
 * Turns shapes into curves from u in [0, 1] to points, measures each curve's length in a sampled
 * table, and maps a distance back to a curve parameter so a run can move at a given path speed.
 * Every shape passes through FromCurve, which rounds the curve's end into the target, takes a
 * 64-chord rough length and then fills a cumulative-length table sized for that length. At inverts
 * that table by binary search and linear interpolation. PathRun runs a Profile over the length
 * (divided by the scale) and turns each sample into rounded counts; Stop swaps in a stopping
 * profile that starts from the distance already reached.
 */
#include "interpolation.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>

namespace board::interp {

namespace {

constexpr double kTwoPi = 2 * std::numbers::pi;

Point ToPoint(const Counts& c) { return Point(c.begin(), c.end()); }

// Euclidean distance over a's dimensions; b must have at least as many.
double Distance(const Point& a, const Point& b) {
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) sum += (a[i] - b[i]) * (a[i] - b[i]);
    return std::sqrt(sum);
}

// Samples along the curve: enough that the chords follow an arc of any size closely.
size_t SampleCount(double roughLength) { return std::clamp<size_t>(static_cast<size_t>(roughLength / 4.0), 64, 20000); }

}  // namespace

Path Path::FromCurve(const Counts& start, Curve curve) {
    Path p;
    p.start_ = start;
    p.curve_ = std::move(curve);
    // The rounded end of the curve is the default target; Line, ArcTo and Spline overwrite it or
    // some of its dimensions afterwards.
    const Point end = p.curve_(1.0);
    p.target_.resize(end.size());
    for (size_t i = 0; i < end.size(); ++i) p.target_[i] = std::llround(end[i]);
    // A rough length first, then a table dense enough for it.
    double rough = 0;
    Point prev = p.curve_(0.0);
    // Chords are never longer than the arc they span, so this rough length is at most the true
    // length; it only sizes the table.
    for (int k = 1; k <= 64; ++k) {
        Point next = p.curve_(k / 64.0);
        rough += Distance(prev, next);
        prev = std::move(next);
    }
    const size_t n = SampleCount(rough);
    // table_[0] stays 0 and entry k holds the length up to u = k / (n - 1); n is at least 64, so n
    // - 1 is never zero.
    p.table_.assign(n, 0.0);
    prev = p.curve_(0.0);
    for (size_t k = 1; k < n; ++k) {
        Point next = p.curve_(static_cast<double>(k) / static_cast<double>(n - 1));
        p.table_[k] = p.table_[k - 1] + Distance(prev, next);
        prev = std::move(next);
    }
    // A curve that never leaves its start has length 0, which PathRun treats as a run that does
    // not start.
    p.length_ = p.table_.back();
    return p;
}

Point Path::At(double s) const {
    // A default Path has no curve and gives its (empty) start.
    if (!curve_) return ToPoint(start_);
    if (s <= 0) return curve_(0.0);
    if (s >= length_) return curve_(1.0);
    // Because table_[0] is 0 and 0 < s < length_, k lies in [1, n - 1]. Example: table {0, 2, 4,
    // 6} and s = 3 give k = 2, f = 0.5 and u = (1 + 0.5) / 3 = 0.5.
    const auto it = std::upper_bound(table_.begin(), table_.end(), s);
    const size_t k = static_cast<size_t>(it - table_.begin());  // table_[k - 1] <= s < table_[k]
    const double span = table_[k] - table_[k - 1];
    // A span of 0 (the curve standing still between two samples) would divide by zero, so the
    // earlier sample is used.
    const double f = span > 0 ? (s - table_[k - 1]) / span : 0;
    const double u = (static_cast<double>(k - 1) + f) / static_cast<double>(table_.size() - 1);
    return curve_(u);
}

Path Path::Line(const Counts& start, const Counts& end) {
    const Point a = ToPoint(start);
    const Point b = ToPoint(end);
    Path p = FromCurve(start, [a, b](double u) {
        Point q(a.size());
        for (size_t i = 0; i < a.size(); ++i) q[i] = a[i] + (b[i] - a[i]) * u;
        return q;
    });
    // The exact end counts replace the rounded curve end, so floating error in a + (b - a) * 1
    // cannot move the target.
    p.target_ = end;
    return p;
}

Path Path::Arc(const Counts& start, unsigned x, unsigned y, double cx, double cy, double sweep, int z,
               double zDistance) {
    const Point a = ToPoint(start);
    // The radius and start angle come from the start's x and y; a z dimension moves in step with
    // the angle, so a helix's length includes its rise.
    const double r = std::hypot(a[x] - cx, a[y] - cy);
    const double theta0 = std::atan2(a[y] - cy, a[x] - cx);
    return FromCurve(start, [=](double u) {
        Point q = a;
        const double theta = theta0 + sweep * u;
        q[x] = cx + r * std::cos(theta);
        q[y] = cy + r * std::sin(theta);
        if (z >= 0) q[static_cast<size_t>(z)] = a[static_cast<size_t>(z)] + zDistance * u;
        return q;
    });
}

Path Path::ArcTo(const Counts& start, unsigned x, unsigned y, double cx, double cy, double ex, double ey, bool ccw) {
    const Point a = ToPoint(start);
    const double r0 = std::hypot(a[x] - cx, a[y] - cy);
    const double r1 = std::hypot(ex - cx, ey - cy);
    const double theta0 = std::atan2(a[y] - cy, a[x] - cx);
    double delta = std::atan2(ey - cy, ex - cx) - theta0;
    // These loops put delta in (0, 2π] for counter-clockwise and [-2π, 0) for clockwise; the 1e-12
    // margin turns an end on the start into a full turn. Example: start angle 0, end angle -π/2,
    // ccw gives 3π/2.
    if (ccw) {
        while (delta <= 1e-12) delta += kTwoPi;
    } else {
        while (delta >= -1e-12) delta -= kTwoPi;
    }
    // A delta just inside the margin ends a hair past 2π after the loop; this caps it at one turn.
    if (std::fabs(delta) > kTwoPi) delta = ccw ? kTwoPi : -kTwoPi;
    Path p = FromCurve(start, [=](double u) {
        Point q = a;
        const double theta = theta0 + delta * u;
        // The radius blends linearly from the start's radius to the end's, giving a spiral when
        // the end lies off the start's circle.
        const double r = r0 + (r1 - r0) * u;
        q[x] = cx + r * std::cos(theta);
        q[y] = cy + r * std::sin(theta);
        return q;
    });
    // The end is the given point itself.
    p.target_[x] = std::llround(ex);
    p.target_[y] = std::llround(ey);
    return p;
}

Path Path::ArcThrough(const Counts& start, unsigned x, unsigned y, double p2x, double p2y, double p3x, double p3y,
                      double sweep) {
    // The work is relative to the start; cross is twice the signed area of the triangle start, p2,
    // p3, and near zero means the three are collinear.
    const double ax = static_cast<double>(start[x]);
    const double ay = static_cast<double>(start[y]);
    const double bx = p2x - ax, by = p2y - ay;
    const double qx = p3x - ax, qy = p3y - ay;
    const double cross = bx * qy - by * qx;
    if (std::fabs(cross) < 1e-9) {
        Counts end = start;
        end[x] = std::llround(p3x);
        end[y] = std::llround(p3y);
        return Line(start, end);
    }
    // Centre of the circle through the origin (the start), b and q.
    const double d = 2 * cross;
    const double b2 = bx * bx + by * by;
    const double q2 = qx * qx + qy * qy;
    const double ux = (qy * b2 - by * q2) / d;
    const double uy = (bx * q2 - qx * b2) / d;
    const double turn = cross > 0 ? 1.0 : -1.0;  // start -> p2 -> p3 counter-clockwise
    // Only the magnitude of `sweep` is used; the turning sense comes from the sign of cross.
    return Arc(start, x, y, ax + ux, ay + uy, turn * std::fabs(sweep));
}

Path Path::Spline(const Counts& start, unsigned x, unsigned y, const std::vector<std::pair<double, double>>& points) {
    const Point a = ToPoint(start);
    // The first knot is the start's own x and y, so segments equals the number of given points;
    // with none the curve stays on the start and has length 0.
    std::vector<std::pair<double, double>> knots{{a[x], a[y]}};
    knots.insert(knots.end(), points.begin(), points.end());
    const size_t segments = knots.size() - 1;
    Path p = FromCurve(start, [=](double u) {
        Point q = a;
        if (segments == 0) return q;
        // t runs over [0, segments]; clamping i keeps u = 1 on the last segment with f = 1 instead
        // of one past it.
        const double t = std::clamp(u, 0.0, 1.0) * static_cast<double>(segments);
        const size_t i = std::min(static_cast<size_t>(t), segments - 1);
        const double f = t - static_cast<double>(i);
        // Indices are clamped, so the first and last segments repeat their outer knot as the
        // missing control point.
        auto knot = [&](std::ptrdiff_t k) {
            return knots[static_cast<size_t>(std::clamp<std::ptrdiff_t>(k, 0, static_cast<std::ptrdiff_t>(segments)))];
        };
        const auto p0 = knot(static_cast<std::ptrdiff_t>(i) - 1), p1 = knot(static_cast<std::ptrdiff_t>(i));
        const auto p2 = knot(static_cast<std::ptrdiff_t>(i) + 1), p3 = knot(static_cast<std::ptrdiff_t>(i) + 2);
        // The uniform Catmull-Rom blend gives v1 at f = 0 and v2 at f = 1, so the curve passes
        // through every knot.
        auto blend = [f](double v0, double v1, double v2, double v3) {
            return 0.5 * ((2 * v1) + (-v0 + v2) * f + (2 * v0 - 5 * v1 + 4 * v2 - v3) * f * f +
                          (-v0 + 3 * v1 - 3 * v2 + v3) * f * f * f);
        };
        q[x] = blend(p0.first, p1.first, p2.first, p3.first);
        q[y] = blend(p0.second, p1.second, p2.second, p3.second);
        return q;
    });
    if (!points.empty()) {
        p.target_[x] = std::llround(points.back().first);
        p.target_[y] = std::llround(points.back().second);
    }
    return p;
}

// A scale below 1 is raised to 1. Example: a path of 1000 counts with scale 1.25 runs a profile
// over 800, and each profile position is multiplied by 1.25.
PathRun::PathRun(Path path, const PathPattern& pattern, double scale) : path_(std::move(path)), scale_(std::max(scale, 1.0)) {
    const SpeedPattern axis{pattern.mode, pattern.speed, pattern.acc, pattern.dec, pattern.ini, pattern.end};
    profile_ = Profile::Move(path_.Length() / scale_, axis);
    running_ = path_.Length() > 0;
    // A path of length 0 never runs; it sits on its target from the start.
    last_ = running_ ? Round(path_.At(0)) : path_.Target();
}

Counts PathRun::Round(const Point& p) const {
    Counts c(p.size());
    for (size_t i = 0; i < p.size(); ++i) c[i] = std::llround(p[i]);
    return c;
}

PathRun::Step PathRun::Advance(double seconds) {
    Step step;
    if (!running_) {
        step.counts = last_;
        return step;
    }
    elapsed_ += seconds;
    const Profile::Sample sample = profile_.At(elapsed_);
    // origin_ is nonzero only after Stop; the sum is capped at the path length so At is never
    // asked past the end.
    s_ = std::min(origin_ + sample.position * scale_, path_.Length());
    speed_ = sample.speed * scale_;
    // When the profile ends, a run that was not stopped takes its exact target, not the rounded
    // point at s_.
    if (sample.done) {
        running_ = false;
        // A run that was not stopped ends exactly on its target.
        last_ = stopping_ ? Round(path_.At(s_)) : path_.Target();
        step.counts = last_;
        return step;
    }
    step.done = false;
    last_ = Round(path_.At(s_));
    step.counts = last_;
    step.speed = speed_;
    // Stopping takes precedence over the sign of the profile's acceleration.
    if (stopping_) step.state = kStateStopping;
    else if (sample.accel > 0) step.state = kStateRampUp;
    else if (sample.accel < 0) step.state = kStateRampDown;
    else step.state = kStateAtSpeed;
    return step;
}

void PathRun::Stop(double dec) {
    // Ignored when the run is over or already stopping; a `dec` of 0 or below is passed on as 0.
    if (!running_ || stopping_) return;
    const Profile::Sample now = profile_.At(elapsed_);
    const Profile stop = Profile::Stop(now.speed, dec > 0 ? dec : 0);
    // A run already ramping down to its end within the stop's distance ends there.
    if (stop.RemainingDistance(0) >= profile_.RemainingDistance(elapsed_)) return;
    // The new profile starts at distance 0 from the point reached, so Advance adds its positions
    // to origin_ with a fresh elapsed time.
    origin_ = s_;
    profile_ = stop;
    elapsed_ = 0;
    stopping_ = true;
    if (dec <= 0) {
        running_ = false;
        last_ = Round(path_.At(s_));
    }
}

}  // namespace board::interp

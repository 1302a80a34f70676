// The DSP's 16 interpolation maps of servo axes: each map's axis mask and speed
// pattern, and the interpolated move it runs. A move drives the map's axes together
// along its path (interpolation.h) and publishes the map's motion state, 4 bits per
// map in the status window (FDPRAM 0x08): non-zero from the command's acceptance
// until the move ends.
//
// Which axes a move drives: a line every servo axis of the mask (value i to the
// i-th axis of the mask in ascending order); an arc and a spline the map's lowest
// axis (X) and highest axis (Y); a helix the map's first two axes on the arc and its
// third along the helix's axis. A move on a map whose driven axes are busy, or that
// has fewer axes than the move needs, moves nothing.
#pragma once

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "ix_motion.h"

namespace board {

class NetworkModel;

inline constexpr unsigned kIxMapCount = 16;

// A map's speed pattern in the order of command 90.
struct IxSpeedPattern {
    int32_t isVectorSpeed = 0;
    int32_t speedMode = 2;
    int32_t ini = 0;
    int32_t end = 0;
    int32_t speed = 400000;
    int32_t acc = 400000;
    int32_t dec = 400000;
};

class IxMaps {
public:
    void Reset() { *this = IxMaps{}; }

    void Define(unsigned map, uint32_t mask, uint32_t mode);
    void Remove(NetworkModel& network, unsigned map);
    void SetPattern(unsigned map, const IxSpeedPattern& pattern) { maps_[map].pattern = pattern; }
    uint32_t Mask(unsigned map) const { return maps_[map].mask; }
    const IxSpeedPattern& Pattern(unsigned map) const { return maps_[map].pattern; }

    // Moves; positions in pulses, relative to where the axes are when `relative`.
    void Line(NetworkModel& network, unsigned map, const std::vector<int32_t>& values, bool relative);
    void ArcAngle(NetworkModel& network, unsigned map, int32_t cx, int32_t cy, int32_t degrees, bool relative);
    void ArcEnd(NetworkModel& network, unsigned map, int32_t cx, int32_t cy, int32_t ex, int32_t ey, bool ccw,
                bool relative);
    void ArcThrough(NetworkModel& network, unsigned map, int32_t p2x, int32_t p2y, int32_t p3x, int32_t p3y,
                    int32_t degrees, bool relative);
    // An arc of the first two axes around the centre (relative to the start) over
    // `degrees`, while the third axis moves `zDistance`.
    void Helix(NetworkModel& network, unsigned map, int32_t cx, int32_t cy, int32_t zDistance, int32_t degrees);
    // Through absolute points {x, y} of X and Y.
    void Spline(NetworkModel& network, unsigned map, const std::vector<std::pair<int32_t, int32_t>>& points);

    // Decelerates with the map's deceleration (at once in speed mode 0 or with no
    // deceleration); StopNow ends the move at once. Both leave the axes on the path.
    void Stop(unsigned map);
    void StopNow(NetworkModel& network, unsigned map);

    // One cycle of every running move.
    void Step(NetworkModel& network, double seconds);
    uint32_t MotionState(unsigned map) const { return maps_[map].move.State(); }

private:
    struct Map {
        uint32_t mask = 0;
        uint32_t mode = 0;
        IxSpeedPattern pattern;
        IxMove move;
    };

    // The servo axes of the map's mask, ascending.
    std::vector<unsigned> ServoAxes(const NetworkModel& network, unsigned map) const;
    // The map's X and Y (lowest and highest axis of the mask) when both are servo
    // axes and distinct.
    bool ArcAxes(const NetworkModel& network, unsigned map, std::vector<unsigned>& axes) const;
    static std::vector<Axis*> AxesOf(NetworkModel& network, const std::vector<unsigned>& axes);
    // Takes the axes and starts the run; nothing when an axis is busy or cannot move.
    void Start(unsigned map, std::vector<Axis*> axes, IxPath path, uint32_t motionMode);

    std::array<Map, kIxMapCount> maps_{};
    uint32_t started_ = 0;  // maps whose move may still run: the cycle steps only these
};

}  // namespace board

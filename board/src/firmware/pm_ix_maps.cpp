/*
 * Starts, steps and stops the line and arc moves of the pulse-module interpolation maps. Line and
 * the arc commands each pick the channels that the map's mask allows and turn them into axes with
 * AxesOf. They build an IxPath from those axes' CommandCounts and pass everything to Start, which
 * launches the map's IxMove with its speed pattern. The started_ bitmask records which maps have a
 * live move, so StepStarted advances only those and drops a map once its move reports inactive.
 */
#include "pm_ix_maps.h"

#include <bit>

#include "pm_channel.h"

namespace board {

namespace {

// Only bits 0 and 1 of a mask name channels, so Line and ArcChannels ignore any higher bits.
constexpr unsigned kMaskChannels = 2;

// Fields go in the order interp::PathPattern takes them, with zeros for the two members that
// PmIxSpeedPattern has no value for.
interp::PathPattern PathPatternOf(const PmIxSpeedPattern& p) { return {p.speedMode, 0, 0, p.speed, p.acc, p.dec}; }

}  // namespace

void PmIxMaps::Remove(unsigned map) {
    // The map's move ends before its mask is cleared.
    StopNow(map);
    maps_[map].mask = 0;
}

std::vector<Axis*> PmIxMaps::AxesOf(std::vector<PmChannel>& channels, const std::vector<unsigned>& listed) {
    std::vector<Axis*> axes;
    for (unsigned c : listed) {
        // A channel number past the end of `channels`, or a null MapAxis, empties the whole
        // result, so callers get every listed axis or none. An empty `listed` also yields none.
        Axis* axis = c < channels.size() ? channels[c].MapAxis() : nullptr;
        if (axis == nullptr) return {};
        axes.push_back(axis);
    }
    return axes;
}

std::vector<unsigned> PmIxMaps::ArcChannels(const std::vector<PmChannel>& channels, unsigned map) const {
    // Both mask bits 0 and 1 must be set and the node must have at least two channels. For
    // example, mask 1 gives no arc and mask 7 gives channels 0 and 1.
    if ((maps_[map].mask & 3u) != 3u || channels.size() < kMaskChannels) return {};
    return {0, 1};
}

bool PmIxMaps::Start(std::vector<PmChannel>& channels, unsigned map, const std::vector<unsigned>& listed,
                     std::vector<Axis*> axes, IxPath path, uint32_t motionMode) {
    Map& m = maps_[map];
    // A move that refuses to start leaves started_ and the channels untouched.
    if (axes.empty() || !m.move.Start(std::move(axes), std::move(path), PathPatternOf(m.pattern), motionMode)) {
        return false;
    }
    // A move that is already inactive right after starting is never stepped and its channels are
    // not marked, yet Start still returns true.
    if (m.move.Active()) {
        started_ |= 1u << map;
        for (unsigned c : listed) channels[c].MapStarted();
    }
    return true;
}

bool PmIxMaps::Line(std::vector<PmChannel>& channels, unsigned map, int32_t v0, int32_t v1, bool relative) {
    // Value i belongs to the i-th channel of the mask.
    std::vector<unsigned> listed;
    for (unsigned c = 0; c < kMaskChannels; ++c)
        if ((maps_[map].mask >> c) & 1u) listed.push_back(c);
    std::vector<Axis*> axes = AxesOf(channels, listed);
    if (axes.empty()) return false;
    IxPath path = LinePath(CommandCounts(axes), {v0, v1}, relative, maps_[map].pattern.mode != 0);
    return Start(channels, map, listed, std::move(axes), std::move(path), kMotionModeLine);
}

bool PmIxMaps::StartArc(std::vector<PmChannel>& channels, unsigned map,
                        const std::function<IxPath(const interp::Counts&)>& makePath) {
    const std::vector<unsigned> listed = ArcChannels(channels, map);
    std::vector<Axis*> axes = AxesOf(channels, listed);
    if (axes.empty()) return false;
    // The path factory runs only after both axes are found, so it always receives the start counts
    // of X and Y.
    IxPath path = makePath(CommandCounts(axes));
    return Start(channels, map, listed, std::move(axes), std::move(path), kMotionModeArc);
}

bool PmIxMaps::ArcAngle(std::vector<PmChannel>& channels, unsigned map, int32_t cx, int32_t cy, int32_t degrees,
                        bool relative) {
    // The lambda captures the arguments by reference. This is sound because StartArc calls it
    // before ArcAngle returns.
    return StartArc(channels, map, [&](const interp::Counts& start) {
        return ArcAnglePath(start, cx, cy, degrees, relative);
    });
}

bool PmIxMaps::ArcEnd(std::vector<PmChannel>& channels, unsigned map, int32_t cx, int32_t cy, int32_t ex, int32_t ey,
                      bool ccw, bool relative) {
    return StartArc(channels, map, [&](const interp::Counts& start) {
        return ArcEndPath(start, cx, cy, ex, ey, ccw, relative);
    });
}

bool PmIxMaps::ArcThrough(std::vector<PmChannel>& channels, unsigned map, int32_t p2x, int32_t p2y, int32_t p3x,
                          int32_t p3y, int32_t degrees, bool relative) {
    return StartArc(channels, map, [&](const interp::Counts& start) {
        return ArcThroughPath(start, p2x, p2y, p3x, p3y, degrees, relative);
    });
}

void PmIxMaps::StepStarted(double seconds) {
    // The loop walks its own copy of the bits. maps &= maps - 1 clears the lowest set bit each
    // pass, so 0b1010 visits map 1 and then map 3.
    for (uint32_t maps = started_; maps != 0; maps &= maps - 1) {
        const auto map = static_cast<unsigned>(std::countr_zero(maps));
        maps_[map].move.Step(seconds);
        // Clearing the bit in started_ does not disturb the loop, which iterates its copy.
        if (!maps_[map].move.Active()) started_ &= ~(1u << map);
    }
}

}  // namespace board

// The DSP's pulse-module interpolation maps of one io node, 0 to 17: each map's
// channel mask (bit 0 channel 0, bit 1 channel 1 of the node's first module), speed
// pattern and velocity-correction mode, and the line or arc it runs on those
// channels with the geometry of the servo maps (ix_motion.h).
//
// A line moves the mask's channels, value i to the i-th of them in ascending order;
// an arc needs both channels, channel 0 as X and channel 1 as Y. A start takes its
// channels at once, so they are busy from the command on until the move ends. A
// start that its channels cannot take (map without the channels it needs, a channel
// that moves, homes, has its servo off or an alarm) moves nothing and is false.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "ix_motion.h"

namespace board {

class PmChannel;

inline constexpr unsigned kPmIxMapCount = 18;

// A map's speed pattern in the order of command 410. `mode` 1: the speed is the
// path speed; 0: a line's furthest-moving channel keeps it. `speedMode` 0: no ramps.
struct PmIxSpeedPattern {
    int32_t mode = 0;
    int32_t speedMode = 2;
    int32_t speed = 10000;
    int32_t acc = 100000;
    int32_t dec = 100000;
};

class PmIxMaps {
public:
    void Define(unsigned map, uint32_t mask) { maps_[map].mask = mask; }
    void Remove(unsigned map);
    uint32_t Mask(unsigned map) const { return maps_[map].mask; }
    void SetPattern(unsigned map, const PmIxSpeedPattern& pattern) { maps_[map].pattern = pattern; }
    const PmIxSpeedPattern& Pattern(unsigned map) const { return maps_[map].pattern; }
    void SetVelCorrMode(unsigned map, std::array<int32_t, 2> mode) { maps_[map].velCorrMode = mode; }
    std::array<int32_t, 2> VelCorrMode(unsigned map) const { return maps_[map].velCorrMode; }

    // Moves of the node's `channels`; positions in pulses, relative to where the
    // channels are when `relative`.
    bool Line(std::vector<PmChannel>& channels, unsigned map, int32_t v0, int32_t v1, bool relative);
    bool ArcAngle(std::vector<PmChannel>& channels, unsigned map, int32_t cx, int32_t cy, int32_t degrees,
                  bool relative);
    bool ArcEnd(std::vector<PmChannel>& channels, unsigned map, int32_t cx, int32_t cy, int32_t ex, int32_t ey,
                bool ccw, bool relative);
    bool ArcThrough(std::vector<PmChannel>& channels, unsigned map, int32_t p2x, int32_t p2y, int32_t p3x,
                    int32_t p3y, int32_t degrees, bool relative);

    // Decelerates with the map's deceleration (at once in speed mode 0 or with no
    // deceleration); StopNow ends the move at once. Both leave the channels on the path.
    void Stop(unsigned map) { maps_[map].move.Stop(); }
    void StopNow(unsigned map) { maps_[map].move.StopNow(); }

    // One cycle of every running move.
    void Step(double seconds) {
        if (started_ != 0) StepStarted(seconds);
    }
    bool Moving(unsigned map) const { return maps_[map].move.Active(); }

private:
    void StepStarted(double seconds);

    struct Map {
        uint32_t mask = 0;
        PmIxSpeedPattern pattern;
        std::array<int32_t, 2> velCorrMode{};
        IxMove move;
    };

    // The axes of the listed channels (0 and 1); empty when a channel is missing or homes.
    static std::vector<Axis*> AxesOf(std::vector<PmChannel>& channels, const std::vector<unsigned>& listed);
    // The channels of an arc's X and Y, when the map has both.
    std::vector<unsigned> ArcChannels(const std::vector<PmChannel>& channels, unsigned map) const;
    bool Start(std::vector<PmChannel>& channels, unsigned map, const std::vector<unsigned>& listed,
               std::vector<Axis*> axes, IxPath path, uint32_t motionMode);
    bool StartArc(std::vector<PmChannel>& channels, unsigned map,
                  const std::function<IxPath(const interp::Counts&)>& makePath);

    std::array<Map, kPmIxMapCount> maps_{};
    uint32_t started_ = 0;  // maps whose move may still run: the cycle steps only these
};

}  // namespace board

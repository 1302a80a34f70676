// Interpolation commands: map definitions and speed patterns, lines, arcs, helix and
// spline, and the map stops. A map definition, speed pattern or move on an axis of a
// started list joins that list (a full list answers DSP_QUE_FULL); the helix, the
// spline and the stops act at once; a stop also holds the started lists of the map's
// axes (see motion_lists.h). A map number outside 0 to 15 is ignored.
#include <utility>
#include <vector>

#include "commands.h"

namespace board {

namespace {

constexpr unsigned kLinePositionWords = 32;
constexpr unsigned kSplineMaxPoints = 20;

int32_t Signed(const CommandContext& context, size_t i) { return static_cast<int32_t>(context.Param(i)); }

bool MapOf(const CommandContext& context, unsigned& map) {
    map = context.Param(0);
    return map < kIxMapCount;
}

void Submit(CommandContext& context, CommandOutcome& outcome, uint32_t axes, uint16_t seq,
            std::function<void(NetworkModel&)> start) {
    if (!context.network.Submit(context.network.ServoAxes(axes), seq, std::move(start)))
        outcome.status = static_cast<uint32_t>(DSP_QUE_FULL);
}

// Command 86 {map, mask, mode}.
void MapAxes(CommandContext& context, CommandOutcome& outcome) {
    unsigned map;
    if (!MapOf(context, map)) return;
    const uint32_t mask = context.Param(1);
    const uint32_t mode = context.Param(2);
    Submit(context, outcome, mask, 0, [map, mask, mode](NetworkModel& n) { n.Maps().Define(map, mask, mode); });
}

// Command 88 {map}.
void UnmapAxes(CommandContext& context, CommandOutcome& outcome) {
    unsigned map;
    if (!MapOf(context, map)) return;
    Submit(context, outcome, context.network.Maps().Mask(map), 0, [map](NetworkModel& n) { n.Maps().Remove(n, map); });
}

// Command 90 {map, IsVectorSpeed, SpeedMode, initial, end, speed, acceleration, deceleration}.
void SetSpeedPattern(CommandContext& context, CommandOutcome& outcome) {
    unsigned map;
    if (!MapOf(context, map)) return;
    const IxSpeedPattern pattern{Signed(context, 1), Signed(context, 2), Signed(context, 3), Signed(context, 4),
                                 Signed(context, 5), Signed(context, 6), Signed(context, 7)};
    Submit(context, outcome, context.network.Maps().Mask(map), 0,
           [map, pattern](NetworkModel& n) { n.Maps().SetPattern(map, pattern); });
}

// Commands 94 and 96 {map, 32 position words, seq}.
template <bool Relative>
void Line(CommandContext& context, CommandOutcome& outcome) {
    unsigned map;
    if (!MapOf(context, map)) return;
    std::vector<int32_t> values(kLinePositionWords);
    for (unsigned i = 0; i < kLinePositionWords; ++i) values[i] = Signed(context, 1 + i);
    const auto seq = static_cast<uint16_t>(context.Param(1 + kLinePositionWords));
    Submit(context, outcome, context.network.Maps().Mask(map), seq,
           [map, values](NetworkModel& n) { n.Maps().Line(n, map, values, Relative); });
}

// Commands 98 and 100 {map, centre x, centre y, angle in degrees, seq}.
template <bool Relative>
void ArcAngle(CommandContext& context, CommandOutcome& outcome) {
    unsigned map;
    if (!MapOf(context, map)) return;
    const int32_t cx = Signed(context, 1), cy = Signed(context, 2), degrees = Signed(context, 3);
    Submit(context, outcome, context.network.Maps().Mask(map), static_cast<uint16_t>(context.Param(4)),
           [=](NetworkModel& n) { n.Maps().ArcAngle(n, map, cx, cy, degrees, Relative); });
}

// Commands 102 and 104 {map, centre x, centre y, end x, end y, direction (1 ccw), seq}.
template <bool Relative>
void ArcEnd(CommandContext& context, CommandOutcome& outcome) {
    unsigned map;
    if (!MapOf(context, map)) return;
    const int32_t cx = Signed(context, 1), cy = Signed(context, 2), ex = Signed(context, 3), ey = Signed(context, 4);
    const bool ccw = context.Param(5) != 0;
    Submit(context, outcome, context.network.Maps().Mask(map), static_cast<uint16_t>(context.Param(6)),
           [=](NetworkModel& n) { n.Maps().ArcEnd(n, map, cx, cy, ex, ey, ccw, Relative); });
}

// Commands 106 and 108 {map, P2X, P2Y, P3X, P3Y, angle in degrees, seq}.
template <bool Relative>
void ArcThrough(CommandContext& context, CommandOutcome& outcome) {
    unsigned map;
    if (!MapOf(context, map)) return;
    const int32_t p2x = Signed(context, 1), p2y = Signed(context, 2), p3x = Signed(context, 3),
                  p3y = Signed(context, 4), degrees = Signed(context, 5);
    Submit(context, outcome, context.network.Maps().Mask(map), static_cast<uint16_t>(context.Param(6)),
           [=](NetworkModel& n) { n.Maps().ArcThrough(n, map, p2x, p2y, p3x, p3y, degrees, Relative); });
}

// Command 110 {map, centre x offset, centre y offset, distance of the third axis,
// angle in degrees}.
void Helix(CommandContext& context, CommandOutcome&) {
    unsigned map;
    if (!MapOf(context, map)) return;
    context.network.Maps().Helix(context.network, map, Signed(context, 1), Signed(context, 2), Signed(context, 3),
                                 Signed(context, 4));
}

// Command 112 {map, 40 point words (x, y of up to 20 absolute points), count, a last
// value the model does not use}.
void Spline(CommandContext& context, CommandOutcome&) {
    unsigned map;
    if (!MapOf(context, map)) return;
    const uint32_t count = context.Param(1 + 2 * kSplineMaxPoints);
    if (count > kSplineMaxPoints) return;
    std::vector<std::pair<int32_t, int32_t>> points;
    for (uint32_t k = 0; k < count; ++k) points.emplace_back(Signed(context, 1 + 2 * k), Signed(context, 2 + 2 * k));
    context.network.Maps().Spline(context.network, map, points);
}

// Commands 114 and 116 {map}.
void Stop(CommandContext& context, CommandOutcome&) {
    unsigned map;
    if (!MapOf(context, map)) return;
    context.network.HoldListsOf(context.network.Maps().Mask(map));
    context.network.Maps().Stop(map);
}

void StopNow(CommandContext& context, CommandOutcome&) {
    unsigned map;
    if (!MapOf(context, map)) return;
    context.network.HoldListsOf(context.network.Maps().Mask(map));
    context.network.Maps().StopNow(context.network, map);
}

constexpr CommandEntry kEntries[] = {
    {86, MapAxes},           {88, UnmapAxes},         {90, SetSpeedPattern},     {94, Line<true>},
    {96, Line<false>},       {98, ArcAngle<true>},    {100, ArcAngle<false>},    {102, ArcEnd<true>},
    {104, ArcEnd<false>},    {106, ArcThrough<true>}, {108, ArcThrough<false>},  {110, Helix},
    {112, Spline},           {114, Stop},             {116, StopNow},
};

}  // namespace

std::span<const CommandEntry> IxCommands() { return kEntries; }

}  // namespace board

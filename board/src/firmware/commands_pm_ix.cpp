// Pulse-module interpolation commands: map definitions, velocity-correction modes
// and speed patterns, lines and arcs, and the map stops. Records begin with the node
// and the map number (0 to 17); a record naming a node that is not an io node or a
// map outside 0 to 17 changes nothing, its getter answers 0 and its start is not
// taken. A start moves its channels in the cycle it is posted, so they show busy in
// the status window before the command is acknowledged; a start its channels do not
// take is answered kReplyNotStarted.
#include "commands.h"

namespace board {

namespace {

int32_t Signed(const CommandContext& context, size_t i) { return static_cast<int32_t>(context.Param(i)); }

struct RecordMap {
    PmIxMaps* maps = nullptr;
    std::vector<PmChannel>* channels = nullptr;
    unsigned map = 0;
};

// The node's maps and channels and the map number of the record {node, map, ...}.
bool MapOf(CommandContext& context, RecordMap& at) {
    const uint32_t node = context.Param(0);
    at.map = context.Param(1);
    if (node >= kNodeCount || at.map >= kPmIxMapCount) return false;
    if (context.network.NodeConfigOf(node).kind != NodeKind::Io) return false;
    NodeState& state = context.network.Node(node);
    at.maps = &state.pmIxMaps;
    at.channels = &state.pmChannels;
    return true;
}

void Started(bool started, CommandOutcome& outcome) {
    if (!started) outcome.status = kReplyNotStarted;
}

// Command 402 {node, map, mask}.
void MapAxes(CommandContext& context, CommandOutcome&) {
    if (RecordMap at; MapOf(context, at)) at.maps->Define(at.map, context.Param(2));
}

// Command 404 {node, map}: a running move of the map ends at once.
void UnmapAxes(CommandContext& context, CommandOutcome&) {
    if (RecordMap at; MapOf(context, at)) at.maps->Remove(at.map);
}

// Command 406 {node, map, a, b}; 408 {node, map} answers a, b.
void SetVelCorrMode(CommandContext& context, CommandOutcome&) {
    if (RecordMap at; MapOf(context, at)) at.maps->SetVelCorrMode(at.map, {Signed(context, 2), Signed(context, 3)});
}

void GetVelCorrMode(CommandContext& context, CommandOutcome& outcome) {
    std::array<int32_t, 2> mode{};
    if (RecordMap at; MapOf(context, at)) mode = at.maps->VelCorrMode(at.map);
    ReplyValues(context, outcome, {static_cast<uint32_t>(mode[0]), static_cast<uint32_t>(mode[1])});
}

// Command 410 {node, map, mode, speed mode, speed, acceleration, deceleration}; 412
// {node, map} answers them in that order. A pattern that arrives while the map moves
// shapes its next move.
void SetSpeedPattern(CommandContext& context, CommandOutcome&) {
    if (RecordMap at; MapOf(context, at)) {
        at.maps->SetPattern(at.map, {Signed(context, 2), Signed(context, 3), Signed(context, 4), Signed(context, 5),
                                     Signed(context, 6)});
    }
}

void GetSpeedPattern(CommandContext& context, CommandOutcome& outcome) {
    PmIxSpeedPattern p{0, 0, 0, 0, 0};
    if (RecordMap at; MapOf(context, at)) p = at.maps->Pattern(at.map);
    ReplyValues(context, outcome,
                {static_cast<uint32_t>(p.mode), static_cast<uint32_t>(p.speedMode), static_cast<uint32_t>(p.speed),
                 static_cast<uint32_t>(p.acc), static_cast<uint32_t>(p.dec)});
}

// Commands 414 and 416 {node, map, value 0, value 1}.
template <bool Relative>
void Line(CommandContext& context, CommandOutcome& outcome) {
    RecordMap at;
    Started(MapOf(context, at) &&
                at.maps->Line(*at.channels, at.map, Signed(context, 2), Signed(context, 3), Relative),
            outcome);
}

// Commands 418 and 420 {node, map, centre x, centre y, angle in degrees}.
template <bool Relative>
void ArcAngle(CommandContext& context, CommandOutcome& outcome) {
    RecordMap at;
    Started(MapOf(context, at) && at.maps->ArcAngle(*at.channels, at.map, Signed(context, 2), Signed(context, 3),
                                                    Signed(context, 4), Relative),
            outcome);
}

// Commands 422 and 424 {node, map, centre x, centre y, end x, end y, direction (1 ccw)}.
template <bool Relative>
void ArcEnd(CommandContext& context, CommandOutcome& outcome) {
    RecordMap at;
    Started(MapOf(context, at) && at.maps->ArcEnd(*at.channels, at.map, Signed(context, 2), Signed(context, 3),
                                                  Signed(context, 4), Signed(context, 5), context.Param(6) != 0,
                                                  Relative),
            outcome);
}

// Commands 426 and 428 {node, map, P2X, P2Y, P3X, P3Y, angle in degrees}.
template <bool Relative>
void ArcThrough(CommandContext& context, CommandOutcome& outcome) {
    RecordMap at;
    Started(MapOf(context, at) && at.maps->ArcThrough(*at.channels, at.map, Signed(context, 2), Signed(context, 3),
                                                      Signed(context, 4), Signed(context, 5), Signed(context, 6),
                                                      Relative),
            outcome);
}

// Commands 430 and 432 {node, map}.
void Stop(CommandContext& context, CommandOutcome&) {
    if (RecordMap at; MapOf(context, at)) at.maps->Stop(at.map);
}

void StopNow(CommandContext& context, CommandOutcome&) {
    if (RecordMap at; MapOf(context, at)) at.maps->StopNow(at.map);
}

constexpr CommandEntry kEntries[] = {
    {402, MapAxes},          {404, UnmapAxes},         {406, SetVelCorrMode},     {408, GetVelCorrMode},
    {410, SetSpeedPattern},  {412, GetSpeedPattern},   {414, Line<true>},         {416, Line<false>},
    {418, ArcAngle<true>},   {420, ArcAngle<false>},   {422, ArcEnd<true>},       {424, ArcEnd<false>},
    {426, ArcThrough<true>}, {428, ArcThrough<false>}, {430, Stop},               {432, StopNow},
};

}  // namespace

std::span<const CommandEntry> PmIxCommands() { return kEntries; }

}  // namespace board

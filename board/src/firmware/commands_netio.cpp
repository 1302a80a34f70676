// Network I/O commands: the node table, digital outputs and directions, analogue
// outputs. A record naming a node that is not an io node, or a channel the node
// does not have, changes nothing.
#include <algorithm>
#include <optional>

#include "commands.h"
#include "firmware.h"
#include "io_node.h"

namespace board {

namespace {

constexpr uint32_t kMaskBits = 32;

// Command 198 {0}: the driver loads the node table; the delayed reply tells it that
// the table, the axis map and the cyclic data size in the DPRAM are current.
void GetNodeInfoToDriver(CommandContext& context, CommandOutcome& outcome) {
    context.firmware.RefreshNodeTable();
    outcome.delayCycles = 1;
}

bool IsIoNode(const CommandContext& context, uint32_t node) {
    return node < kNodeCount && context.network.NodeConfigOf(node).kind == NodeKind::Io;
}

enum class Numbering { Outputs, AllDigital };

std::optional<DigitalChannel> Resolve(CommandContext& context, uint32_t node, Numbering numbering, uint32_t channel) {
    const NodeConfig& config = context.network.NodeConfigOf(node);
    return numbering == Numbering::Outputs ? ResolveDigitalOutput(config, context.network.Node(node).outputs, channel)
                                           : ResolveAnyDigital(config, channel);
}

// Applies `act` (level or direction) to one channel, or to a run of channels with
// one mask bit each; the channels of a run resolve before any of them changes.
template <Numbering N, bool Run>
void ForChannels(CommandContext& context, void (*act)(const NodeConfig&, NodeOutputs&, DigitalChannel, bool)) {
    const uint32_t node = context.Param(0);
    if (!IsIoNode(context, node)) return;
    const uint32_t first = context.Param(1);
    const uint32_t count = Run ? std::min(context.Param(2), kMaskBits) : 1;
    const uint32_t bits = context.Param(Run ? 3 : 2);
    std::vector<std::pair<DigitalChannel, bool>> changes;
    for (uint32_t i = 0; i < count; ++i) {
        const auto channel = Resolve(context, node, N, first + i);
        if (channel) changes.emplace_back(*channel, Run ? ((bits >> i) & 1) != 0 : bits != 0);
    }
    NodeOutputs& outputs = context.network.Node(node).outputs;
    for (const auto& [channel, value] : changes) act(context.network.NodeConfigOf(node), outputs, channel, value);
}

// Commands 226 {node, output channel, value} and 230 {node, first, count, mask}: the
// digital-output numbering. Commands 250 and 254: the same in the all-digital
// numbering, where the inputs among the channels are left alone.
void PutOutput(CommandContext& context, CommandOutcome&) { ForChannels<Numbering::Outputs, false>(context, DriveOutput); }
void PutOutputs(CommandContext& context, CommandOutcome&) { ForChannels<Numbering::Outputs, true>(context, DriveOutput); }
void PutDigital(CommandContext& context, CommandOutcome&) { ForChannels<Numbering::AllDigital, false>(context, DriveOutput); }
void PutDigitals(CommandContext& context, CommandOutcome&) { ForChannels<Numbering::AllDigital, true>(context, DriveOutput); }

// Commands 236 {node, channel, direction} and 240 {node, first, count, directions}:
// 1 output, 0 input; only DIO channels have a direction to change.
void SetIomode(CommandContext& context, CommandOutcome&) { ForChannels<Numbering::AllDigital, false>(context, SetDirection); }
void SetIomodes(CommandContext& context, CommandOutcome&) { ForChannels<Numbering::AllDigital, true>(context, SetDirection); }

// Command 266 {node, analogue-output channel, digit}: the output keeps the digit.
void OutAnalogue(CommandContext& context, CommandOutcome&) {
    const uint32_t node = context.Param(0);
    if (!IsIoNode(context, node)) return;
    std::vector<int32_t>& analogue = context.network.Node(node).outputs.analogue;
    if (const uint32_t channel = context.Param(1); channel < analogue.size()) {
        analogue[channel] = static_cast<int32_t>(context.Param(2));
    }
}

constexpr CommandEntry kEntries[] = {
    {198, GetNodeInfoToDriver}, {226, PutOutput},   {230, PutOutputs},   {236, SetIomode},
    {240, SetIomodes},       {250, PutDigital},  {254, PutDigitals},  {266, OutAnalogue},
};

}  // namespace

std::span<const CommandEntry> NetioCommands() { return kEntries; }

}  // namespace board

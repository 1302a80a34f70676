/*
 * Models the network the DSP drives: per-node I/O state, servo axes and their extensions (latch,
 * master following, ring counters), motion lists and the servo interpolation maps. Step runs one
 * cycle in a fixed order: axes, maps, master following, counter wrapping, inputs, pulse-module
 * channels and their maps, and finally lists. Reset rebuilds every part from the configuration the
 * board was built with. The working configuration changes only through SetSimulationMode.
 */
#include "network.h"

#include <algorithm>

#include "../node_layout.h"
#include "io_node.h"

namespace board {

// board_ keeps the configuration as built. config_ is the working copy, and Reset restores it from
// board_.
NetworkModel::NetworkModel(const BoardConfig& config) : board_(config), config_(config) { Reset(); }

void NetworkModel::Reset() {
    config_ = board_;
    for (unsigned n = 0; n < kNodeCount; ++n) {
        nodes_[n] = NodeState{};
        if (config_.nodes[n].kind == NodeKind::Io) {
            nodes_[n].outputs = PowerUpOutputs(config_.nodes[n]);
            nodes_[n].pmChannels.resize(MakeIoLayout(config_.nodes[n]).pmChannels);
            for (const auto& [channel, position] : config_.nodes[n].pmHomes) {
                // A home position for a channel the node does not have is ignored.
                if (channel < nodes_[n].pmChannels.size()) nodes_[n].pmChannels[channel].SetHomeSensor(position);
            }
        }
        axes_[n].Reset();
        axes_[n].homeSensor = config_.nodes[n].homeSensor;
        extensions_[n] = AxisExtension{};
        extensions_[n].pulsesPerTurn = config_.nodes[n].pulsesPerTurn;
    }
    RefreshReports();
    lists_.Reset();
    ixMaps_.Reset();
    inputs_ = InputConditions{};
    running_ = true;
}

uint32_t NetworkModel::Step(const NetworkConditions& conditions) {
    uint32_t dealt = 0;
    for (unsigned n = 0; n < kNodeCount; ++n) {
        if (!IsServo(n)) continue;
        // An axis is ready unless its bit is set in notReadyAxes.
        const AxisConditions axis{(conditions.notReadyAxes & (1u << n)) == 0, conditions.seconds};
        if (axes_[n].Step(axis)) dealt |= 1u << n;
    }
    // Maps step after the axes so they drive counts on top of this cycle's axis steps, and master
    // following then sees the master's total change.
    ixMaps_.Step(*this, conditions.seconds);
    FollowMasters();
    WrapRingCounters();
    // With no inputs given, the previous input conditions stay in force.
    if (conditions.inputs != nullptr) inputs_ = *conditions.inputs;
    for (NodeState& node : nodes_) {
        for (PmChannel& channel : node.pmChannels) channel.Step(conditions.seconds);
        node.pmIxMaps.Step(conditions.seconds);
    }
    // Lists advance last, so an item whose axes finished this cycle is retired and its successor
    // started within the same cycle.
    lists_.Advance(*this);
    return dealt;
}

void NetworkModel::Latch(uint32_t axes) {
    for (unsigned n = 0; n < kNodeCount; ++n) {
        AxisExtension& ext = extensions_[n];
        // Only an armed axis that has not yet latched takes the counts, so the first latch after
        // arming is the one kept.
        if ((axes & (1u << n)) == 0 || !IsServo(n) || ext.latchArmed == 0 || ext.latched != 0) continue;
        ext.latched = 1;
        ext.latchedCount[0] = static_cast<int32_t>(axes_[n].CommandCount());
        ext.latchedCount[1] = static_cast<int32_t>(axes_[n].FeedbackCount());
    }
}

void NetworkModel::SetMaster(unsigned slave, int32_t master) {
    if (slave >= kNodeCount) return;
    AxisExtension& ext = extensions_[slave];
    // Clearing the master is allowed even on a non-servo node.
    if (master == kNoMaster) {
        ext.master = kNoMaster;
        return;
    }
    const auto m = static_cast<unsigned>(master);
    // A pair that is not two distinct servo axes is ignored, and the previous master stays.
    if (!IsServo(slave) || !IsServo(m) || m == slave) return;
    ext.master = master;
    // The baseline is the master's present count, so following starts with a delta of 0.
    ext.masterLast = axes_[m].CommandCount();
}

void NetworkModel::FollowMasters() {
    for (unsigned n = 0; n < kNodeCount; ++n) {
        const AxisExtension& ext = extensions_[n];
        if (ext.master == kNoMaster || !IsServo(n)) continue;
        const int64_t delta = axes_[static_cast<unsigned>(ext.master)].CommandCount() - ext.masterLast;
        // Worked example: the master moved from 1000 to 1250, so a slave at 40 is set to 290.
        if (delta != 0) axes_[n].SetCounter(0, static_cast<int32_t>(axes_[n].CommandCount() + delta));
    }
}

void NetworkModel::WrapRingCounters() {
    for (unsigned n = 0; n < kNodeCount; ++n) {
        if (!IsServo(n)) continue;
        const AxisExtension& ext = extensions_[n];
        Axis& axis = axes_[n];
        if (const int64_t c = ext.Wrapped(axis.CommandCount()); c != axis.CommandCount())
            axis.SetCounter(0, static_cast<int32_t>(c));
        if (const int64_t f = ext.Wrapped(axis.FeedbackCount()); f != axis.FeedbackCount())
            axis.SetCounter(1, static_cast<int32_t>(f));
    }
    // The baseline is taken after wrapping, so a master's wrap is not passed on to its slave as a
    // jump.
    for (AxisExtension& ext : extensions_)
        if (ext.master != kNoMaster) ext.masterLast = axes_[static_cast<unsigned>(ext.master)].CommandCount();
}

void NetworkModel::RefreshReports() {
    for (unsigned n = 0; n < kNodeCount; ++n) {
        nodes_[n].servo = IsServo(n) ? axes_[n].Report() : ServoState{};
        if (config_.nodes[n].kind == NodeKind::Io) RefreshIo(n);
    }
}

bool NetworkModel::InputLevel(unsigned node, unsigned channel) const {
    for (const Loopback& loop : inputs_.loopbacks) {
        if (loop.inNode != node || loop.inChannel != channel) continue;
        const NodeConfig& source = config_.nodes[loop.outNode];
        const auto out = ResolveAnyDigital(source, loop.outChannel);
        // The first loopback on the input wins. It reads low when the source is not an I/O node or
        // its output channel does not resolve.
        return source.kind == NodeKind::Io && out && OutputLevel(source, nodes_[loop.outNode].outputs, *out);
    }
    // The levels are packed 32 channels to a word, so channel 40 is bit 8 of word 1.
    return (inputs_.levels[node][channel / 32] >> (channel % 32)) & 1;
}

// A wired input reads its output's digit (-32767 to 32767 over -10 to 10 V) on the
// 13-bit scale of the input's -10 to 10 V range: 4096 at 0 V, bit 12 the sign.
uint16_t NetworkModel::AnalogueInput(unsigned node, unsigned channel) const {
    for (const AnalogueWire& wire : inputs_.analogueWires) {
        if (wire.inNode != node || wire.inChannel != channel) continue;
        const std::vector<int32_t>& outputs = nodes_[wire.outNode].outputs.analogue;
        const int64_t out = wire.outChannel < outputs.size() ? outputs[wire.outChannel] : 0;
        // Worked example: an output of 16384 gives 4096 + 2048 = 6144, and −32767 gives 0. The
        // result is clamped to 13 bits.
        return static_cast<uint16_t>(std::clamp<int64_t>(4096 + out * 4096 / 32767, 0, 0x1FFF));
    }
    return inputs_.aiDigits[node][channel];
}

void NetworkModel::RefreshIo(unsigned node) {
    NodeState& state = nodes_[node];
    state.io.inputs = InputBits(config_.nodes[node], state.outputs,
                                [&](unsigned channel) { return InputLevel(node, channel); });
    for (unsigned c = 0; c < kAnalogueChannels; ++c) state.io.aiDigits[c] = AnalogueInput(node, c);
    state.io.pm.clear();
    for (const PmChannel& channel : state.pmChannels) state.io.pm.push_back(channel.Report());
}

PmChannel* NetworkModel::PmChannelOf(unsigned node, unsigned channel) {
    // Returns null for a node or channel out of range.
    if (node >= kNodeCount || channel >= nodes_[node].pmChannels.size()) return nullptr;
    return &nodes_[node].pmChannels[channel];
}

bool NetworkModel::AxesIdle(uint32_t axes) const {
    for (unsigned n = 0; n < kNodeCount; ++n) {
        // Axes that are not servos count as idle.
        if ((axes & (1u << n)) && IsServo(n) && axes_[n].Moving()) return false;
    }
    return true;
}

uint32_t NetworkModel::ServoAxes(uint32_t axes) const {
    uint32_t mask = 0;
    for (unsigned n = 0; n < kNodeCount; ++n) {
        if ((axes & (1u << n)) && IsServo(n)) mask |= 1u << n;
    }
    return mask;
}

bool NetworkModel::Submit(uint32_t axes, uint16_t sequenceId, std::function<void(NetworkModel&)> start) {
    // When no started list holds any of the axes, the move runs at once. Otherwise it is queued,
    // and Advance starts it now if its list is free. False is returned only when that queue is
    // full.
    const unsigned list = lists_.ListOf(axes);
    if (list == kListCount) {
        start(*this);
    } else {
        if (!lists_.Add(list, {axes, sequenceId, std::move(start)})) return false;
        lists_.Advance(*this);
    }
    return true;
}

void NetworkModel::HoldListsOf(uint32_t axes) {
    uint32_t held = axes;
    for (unsigned map = 0; map < kIxMapCount; ++map) {
        // Axes of a running map that shares an axis with `axes` are added, so stopping one axis of
        // an interpolated move also holds the lists of its partner axes.
        if (ixMaps_.MotionState(map) != 0 && (ixMaps_.Mask(map) & axes) != 0) held |= ixMaps_.Mask(map);
    }
    lists_.Hold(held);
}

bool NetworkModel::SetSimulationMode(unsigned axis, uint32_t mode) {
    if (axis >= kNodeCount) return false;
    // The mode is stored even when the call returns false. The node's kind changes only on an axis
    // that was built as None.
    axes_[axis].simulationMode = mode;
    if (board_.nodes[axis].kind != NodeKind::None) return false;
    const NodeKind kind = mode != 0 ? NodeKind::Servo : NodeKind::None;
    if (config_.nodes[axis].kind == kind) return false;
    config_.nodes[axis].kind = kind;
    // An axis switched back to None is reset, so no motion or counts are carried over.
    if (kind == NodeKind::None) axes_[axis].Reset();
    return true;
}

uint32_t NetworkModel::CommunicatingNodes() const {
    // While running_ is false, no node reports that it is communicating.
    if (!running_) return 0;
    uint32_t mask = 0;
    for (unsigned n = 0; n < kNodeCount; ++n) {
        if (config_.nodes[n].kind != NodeKind::None && nodes_[n].commState != 0) mask |= 1u << n;
    }
    return mask;
}

}  // namespace board

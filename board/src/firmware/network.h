// The field network as the DSP sees it: every node's kind and modules (from the
// board's configuration) and the live state that its cyclic data reports.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "axis.h"
#include "axis_extensions.h"
#include "ix_maps.h"
#include "board/board.h"
#include "board/config.h"
#include "motion_lists.h"
#include "pm_channel.h"
#include "pm_ix_maps.h"

namespace board {

// What an io node's input area reports.
struct IoState {
    std::array<uint32_t, kModuleSlots> inputs{};  // input bits of each DI or DIO slot
    std::array<uint16_t, kAnalogueChannels> aiDigits{};  // 13-bit digits, node-level AI channels
    std::vector<PmChannelState> pm;               // node-level pulse-module channels
};

struct NodeState {
    ServoState servo;
    IoState io;                        // the report, refreshed from the state below
    NodeOutputs outputs;               // io nodes: what the commands drive
    std::vector<PmChannel> pmChannels; // io nodes: the pulse-module channels
    uint32_t pmSequenceMode = 0;       // io nodes: as command 330 set it
    PmIxMaps pmIxMaps;                 // io nodes: the pulse-module interpolation maps
    uint32_t commState = 1;  // last state command 2 set for the node (0 off)
    uint32_t commValue = 0;
};

// The levels the io nodes' inputs see (the knobs "input", "loopback", "ai" and
// "ao_to_ai").
struct InputConditions {
    std::array<std::array<uint32_t, kDigitalChannels / 32>, kNodeCount> levels{};
    std::vector<Loopback> loopbacks;
    std::array<std::array<uint16_t, kAnalogueChannels>, kNodeCount> aiDigits{};
    std::vector<AnalogueWire> analogueWires;
};

// What the knobs ask of the network this cycle.
struct NetworkConditions {
    uint32_t notReadyAxes = 0;  // drives that are not ready
    double seconds = 0.001;     // profile time one cycle covers
    // New levels for the inputs, or nullptr: they stay as the network last had them
    // (none after a reset).
    const InputConditions* inputs = nullptr;
};

class NetworkModel {
public:
    explicit NetworkModel(const BoardConfig& config);

    // Power-up state of every node.
    void Reset();
    // One network cycle: every servo axis follows its profile, the interpolation
    // maps drive their axes, the lists move on. Returns the axes whose servo command
    // was dealt with in this cycle.
    uint32_t Step(const NetworkConditions& conditions);

    // The nodes as the network runs them: the board's nodes, and a simulated servo
    // drive in each empty slot whose axis is in simulation mode.
    const BoardConfig& Config() const { return config_; }
    // The board's nodes as its file gives them (simulation mode adds none).
    const BoardConfig& Board() const { return board_; }
    const NodeConfig& NodeConfigOf(unsigned node) const { return config_.nodes[node]; }
    NodeState& Node(unsigned node) { return nodes_[node]; }
    const NodeState& Node(unsigned node) const { return nodes_[node]; }

    bool IsServo(unsigned node) const { return node < kNodeCount && config_.nodes[node].kind == NodeKind::Servo; }
    Axis& AxisOf(unsigned axis) { return axes_[axis]; }
    const Axis& AxisOf(unsigned axis) const { return axes_[axis]; }
    AxisExtension& ExtensionOf(unsigned axis) { return extensions_[axis]; }
    // The latch input of the servo axes of `axes` rises: each armed axis that has not
    // latched yet captures its counts.
    void Latch(uint32_t axes);
    // Couples slave to master (both servo axes, not the same one) or, with
    // kNoMaster, uncouples it.
    void SetMaster(unsigned slave, int32_t master);
    // Copies every servo axis's and io node's report into its node state, for the
    // cyclic data.
    void RefreshReports();
    // The pulse-module channel of a node, or nullptr.
    PmChannel* PmChannelOf(unsigned node, unsigned channel);
    // True when no servo axis of `axes` moves.
    bool AxesIdle(uint32_t axes) const;
    // The servo axes among `axes`.
    uint32_t ServoAxes(uint32_t axes) const;

    // Runs `start` at once, or queues it on the started list that holds any of
    // `axes`; false when that list's queue is full.
    bool Submit(uint32_t axes, uint16_t sequenceId, std::function<void(NetworkModel&)> start);
    MotionLists& Lists() { return lists_; }
    // A stop command for `axes`: holds the started lists of those axes and of the
    // axes of every moving map that one of them moves in (the stop ends that map too).
    void HoldListsOf(uint32_t axes);
    const MotionLists& Lists() const { return lists_; }
    IxMaps& Maps() { return ixMaps_; }
    const IxMaps& Maps() const { return ixMaps_; }

    // Simulation mode of an axis; true when the node table changed (an empty slot
    // gained or lost its simulated drive).
    bool SetSimulationMode(unsigned axis, uint32_t mode);

    // Bit n set: node n is present and communicating.
    uint32_t CommunicatingNodes() const;
    bool Running() const { return running_; }
    void SetRunning(bool running) { running_ = running; }

private:
    void RefreshIo(unsigned node);
    void FollowMasters();
    void WrapRingCounters();
    bool InputLevel(unsigned node, unsigned channel) const;
    uint16_t AnalogueInput(unsigned node, unsigned channel) const;

    const BoardConfig board_;
    BoardConfig config_;
    std::array<NodeState, kNodeCount> nodes_{};
    std::array<Axis, kNodeCount> axes_{};
    std::array<AxisExtension, kNodeCount> extensions_{};
    MotionLists lists_;
    IxMaps ixMaps_;
    InputConditions inputs_;
    bool running_ = true;
};

}  // namespace board

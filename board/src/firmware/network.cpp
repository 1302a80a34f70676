#include "network.h"

#include "../node_layout.h"

namespace board {

NetworkModel::NetworkModel(const BoardConfig& config) : board_(config), config_(config) { Reset(); }

void NetworkModel::Reset() {
    config_ = board_;
    for (unsigned n = 0; n < kNodeCount; ++n) {
        nodes_[n] = NodeState{};
        nodes_[n].io.pm.resize(MakeIoLayout(config_.nodes[n]).pmChannels);
        axes_[n].Reset();
    }
    RefreshReports();
    lists_.Reset();
    running_ = true;
}

uint32_t NetworkModel::Step(const NetworkConditions& conditions) {
    uint32_t dealt = 0;
    for (unsigned n = 0; n < kNodeCount; ++n) {
        if (!IsServo(n)) continue;
        const AxisConditions axis{(conditions.notReadyAxes & (1u << n)) == 0, conditions.seconds};
        if (axes_[n].Step(axis)) dealt |= 1u << n;
    }
    lists_.Advance(*this);
    return dealt;
}

void NetworkModel::RefreshReports() {
    for (unsigned n = 0; n < kNodeCount; ++n) nodes_[n].servo = IsServo(n) ? axes_[n].Report() : ServoState{};
}

bool NetworkModel::AxesIdle(uint32_t axes) const {
    for (unsigned n = 0; n < kNodeCount; ++n) {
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
    const unsigned list = lists_.ListOf(axes);
    if (list == kListCount) {
        start(*this);
    } else {
        if (!lists_.Add(list, {axes, sequenceId, std::move(start)})) return false;
        lists_.Advance(*this);
    }
    return true;
}

bool NetworkModel::SetSimulationMode(unsigned axis, uint32_t mode) {
    if (axis >= kNodeCount) return false;
    axes_[axis].simulationMode = mode;
    if (board_.nodes[axis].kind != NodeKind::None) return false;
    const NodeKind kind = mode != 0 ? NodeKind::Servo : NodeKind::None;
    if (config_.nodes[axis].kind == kind) return false;
    config_.nodes[axis].kind = kind;
    if (kind == NodeKind::None) axes_[axis].Reset();
    return true;
}

uint32_t NetworkModel::CommunicatingNodes() const {
    if (!running_) return 0;
    uint32_t mask = 0;
    for (unsigned n = 0; n < kNodeCount; ++n) {
        if (config_.nodes[n].kind != NodeKind::None && nodes_[n].commState != 0) mask |= 1u << n;
    }
    return mask;
}

}  // namespace board

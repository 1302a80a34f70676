// What the DSP writes into the FDPRAM every cycle: the status area and the
// cyclic data of every node.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "network.h"

namespace board {

// The 76-byte status area at FDPRAM 0x00 (into `area`, that many bytes).
std::vector<uint8_t> EncodeStatusArea(const NetworkModel& network);
void EncodeStatusArea(const NetworkModel& network, std::span<uint8_t> area);
// A node's cyclic data (its data size bytes: `out` holds exactly that many).
std::vector<uint8_t> EncodeNodeData(const NodeConfig& config, const NodeState& state);
void EncodeNodeData(const NodeConfig& config, const NodeState& state, std::span<uint8_t> out);

}  // namespace board

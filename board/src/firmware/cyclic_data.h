// What the DSP writes into the FDPRAM every cycle: the status area and the
// cyclic data of every node.
#pragma once

#include <cstdint>
#include <vector>

#include "network.h"

namespace board {

// The 76-byte status area at FDPRAM 0x00.
std::vector<uint8_t> EncodeStatusArea(const NetworkModel& network);
// A node's cyclic data (its data size bytes).
std::vector<uint8_t> EncodeNodeData(const NodeConfig& config, const NodeState& state);

}  // namespace board

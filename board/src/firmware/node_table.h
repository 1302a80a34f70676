// The node table the DSP keeps in the DPRAM: 32 entries of 48 bytes, the axis map
// mask and the total size of the cyclic node data.
#pragma once

#include <array>
#include <cstdint>

#include "board/config.h"
#include "board/registers.h"

namespace board {

class WordMemory;

std::array<uint8_t, kNodeEntryBytes> EncodeNodeEntry(const NodeConfig& node, uint16_t dataOffset);

struct NodeTableSummary {
    uint32_t axisMap = 0;         // bit n: node n is a servo drive
    uint32_t totalDataSize = 0;   // bytes of cyclic node data
    uint8_t servoCount = 0;
    std::array<uint16_t, kNodeCount> dataOffsets{};
};

NodeTableSummary SummarizeNodes(const BoardConfig& config);
// Writes the 32 entries, the axis map mask and the total size.
void WriteNodeTable(WordMemory& dpram, const BoardConfig& config);

}  // namespace board

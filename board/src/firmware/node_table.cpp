/*
 * Builds the node table from the board configuration. SummarizeNodes walks the nodes in order,
 * giving each node's cyclic data an offset equal to the sum of the sizes before it, and collects
 * the servo axis map and count. EncodeNodeEntry packs one node into its entry bytes.
 * WriteNodeTable summarizes first, so each entry gets its offset, then stores every entry, the
 * axis map and the total size; multi-byte values are stored low byte first.
 */
#include "node_table.h"

#include "../node_layout.h"
#include "../word_memory.h"

namespace board {

namespace {
// Stores low byte first, whatever the host's byte order.
void Put16(uint8_t* at, uint16_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}
void Put32(uint8_t* at, uint32_t value) {
    for (unsigned i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}
}  // namespace

std::array<uint8_t, kNodeEntryBytes> EncodeNodeEntry(const NodeConfig& node, uint16_t dataOffset) {
    std::array<uint8_t, kNodeEntryBytes> entry{};
    const bool io = node.kind == NodeKind::Io;
    // Every slot gets a word: slots past the node's modules, and all slots of a node that is not
    // io, are written as unused.
    for (unsigned slot = 0; slot < kModuleSlots; ++slot) {
        uint32_t word = ModuleWord(kModuleTypeUnused, 0);
        if (io && slot < node.modules.size()) {
            word = ModuleWord(static_cast<uint32_t>(node.modules[slot].type), node.modules[slot].channels);
        }
        Put32(&entry[kEntryModuleWords + 4 * slot], word);
    }
    entry[kEntryNumMod] = io ? static_cast<uint8_t>(node.modules.size()) : 0;
    entry[kEntryDataSize] = static_cast<uint8_t>(NodeDataSize(node));
    Put16(&entry[kEntryDataOffset], dataOffset);
    Put16(&entry[kEntrySlaveType], SlaveTypeOf(node.kind));
    return entry;
}

NodeTableSummary SummarizeNodes(const BoardConfig& config) {
    NodeTableSummary summary;
    for (unsigned n = 0; n < kNodeCount; ++n) {
        // The offset is taken before the node's own size is added: sizes 8, 0 and 12 give offsets
        // 0, 8 and 8 and a total of 20, so a node without data shares its offset with the next.
        summary.dataOffsets[n] = static_cast<uint16_t>(summary.totalDataSize);
        summary.totalDataSize += NodeDataSize(config.nodes[n]);
        if (config.nodes[n].kind == NodeKind::Servo) {
            summary.axisMap |= 1u << n;
            ++summary.servoCount;
        }
    }
    return summary;
}

void WriteNodeTable(WordMemory& dpram, const BoardConfig& config) {
    const NodeTableSummary summary = SummarizeNodes(config);
    for (unsigned n = 0; n < kNodeCount; ++n) {
        const auto entry = EncodeNodeEntry(config.nodes[n], summary.dataOffsets[n]);
        dpram.WriteBytes(kDpNodeTable + kNodeEntryBytes * n, entry.data(), kNodeEntryBytes);
    }
    dpram.Write32(kDpAxisMapMask, summary.axisMap);
    dpram.Write32(kDpCyclicDataSize, summary.totalDataSize);
}

}  // namespace board

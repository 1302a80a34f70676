// What the DSP publishes every network cycle: the status block, the node table
// when it changes, the status window and every node's cyclic data.
#include "board/registers.h"
#include "cyclic_data.h"
#include "firmware.h"
#include "node_table.h"

namespace board {

void Firmware::PublishStatusBlock() {
    WordMemory& dpram = hw_.dpram;
    bool writeBack;
    {
        std::lock_guard lock(mutex_);
        writeBack = writeBackRequested_;
    }
    const bool changeTaken = nodeChangeSignalled_ && dpram.Read32(kDpNodeChangeMask) == 0;
    if (!statusInitPending_ && pendingNodeChange_ == 0 && !changeTaken && !writeBack) return;
    if (!hw_.locks.TryTake(kRegionNcsysStatus)) return;  // the host is writing the block back

    if (statusInitPending_) {
        // Boot: the flags the driver sets for a firmware update survive a reset. The
        // command counter and the reply sequence run on: commands may have been taken
        // since the boot, and the driver matches a delayed reply by the counter it read
        // when its command was taken.
        const uint32_t kept = dpram.Read32(kDpStatusWord1) & (kStatusFwuBit1 | kStatusBootFlag);
        dpram.Write32(kDpStatusBlock, 0);
        dpram.Write32(kDpStatusWord1, kept | kStatusNodeTableValid);
        dpram.Write8(kDpServoCount, 0);
        statusInitPending_ = false;
    }
    if (pendingNodeChange_ != 0) {
        WriteNodeTable(dpram, network_.Config());
        dpram.Write8(kDpServoCount, SummarizeNodes(network_.Config()).servoCount);
        dpram.Merge32(kDpNodeChangeMask, pendingNodeChange_, pendingNodeChange_);
        dpram.Merge32(kDpStatusWord1, 0, kStatusNodeTableValid);
        pendingNodeChange_ = 0;
        nodeChangeSignalled_ = true;
    } else if (changeTaken) {
        dpram.Merge32(kDpStatusWord1, kStatusNodeTableValid, kStatusNodeTableValid);
        nodeChangeSignalled_ = false;
    }
    if (writeBack) {
        dpram.Merge32(kDpStatusWord1, kStatusWriteBack, kStatusWriteBack);
        std::lock_guard lock(mutex_);
        writeBackRequested_ = false;
    }
    hw_.locks.Give(kRegionNcsysStatus);
}

void Firmware::PublishCyclicData() {
    {
        std::lock_guard lock(mutex_);
        for (unsigned n = 0; n < kNodeCount; ++n) outputs_[n] = network_.Node(n).outputs;
    }
    if (!hw_.locks.TryTake(kRegionRtStatus)) return;  // the host holds the window: next cycle
    network_.RefreshReports();
    // Each part is encoded whole into the scratch buffer; only the words that changed
    // are stored, so the window holds what writing every part would leave there.
    const std::span<uint8_t> area(scratch_.data(), kFdStatusAreaBytes);
    EncodeStatusArea(network_, area);
    hw_.fdpram.Update(0, area.data(), kFdStatusAreaBytes);
    const NodeTableSummary summary = SummarizeNodes(network_.Config());
    const uint32_t communicating = network_.CommunicatingNodes();
    for (unsigned n = 0; n < kNodeCount; ++n) {
        const NodeConfig& config = network_.NodeConfigOf(n);
        // A node whose communication is off delivers no cyclic data: its area keeps
        // what it last showed.
        if (config.kind != NodeKind::None && !(communicating & (1u << n))) continue;
        const uint32_t size = (n + 1 < kNodeCount ? summary.dataOffsets[n + 1] : summary.totalDataSize) -
                              summary.dataOffsets[n];
        if (size == 0) continue;
        if (scratch_.size() < size) scratch_.resize(size);
        const std::span<uint8_t> data(scratch_.data(), size);
        EncodeNodeData(config, network_.Node(n), data);
        hw_.fdpram.Update(kFdCyclicData + summary.dataOffsets[n], data.data(), size);
    }
    hw_.locks.Give(kRegionRtStatus);
}

void Firmware::ApplyRegionHold(Clock::time_point now) {
    uint32_t want;
    {
        std::lock_guard lock(mutex_);
        const bool active = knobs_.holdRegionMask != 0 && (knobs_.holdRegionMs == 0 || now < holdUntil_);
        want = active ? knobs_.holdRegionMask : 0;
    }
    if ((heldByKnob_ & ~want) != 0) hw_.locks.Give(heldByKnob_ & ~want);
    heldByKnob_ &= want;
    for (unsigned bit = 0; want != heldByKnob_ && bit < 16; ++bit) {
        const uint32_t region = 1u << bit;
        if ((want & region) && !(heldByKnob_ & region) && hw_.locks.TryTake(region)) heldByKnob_ |= region;
    }
}

}  // namespace board

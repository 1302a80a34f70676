// Board and bridge registers: region locks, the board interrupt, GPIO straps.
#include <algorithm>

#include "device.h"
#include "trace.h"

namespace vexa {

// With wait = 1 the grant is polled once per microsecond for up to `timeout` passes,
// but never more than kRegionWaitMaxPasses passes nor longer than kRegionWaitMaxUs,
// whatever the caller asks: the callers hold the mailbox lock (a raw
// DF_DPRAM_BUSY_ENABLE names its own count), and no caller may keep the board's other
// requests, or the host's stop, waiting longer than that.
int VexaKORDDevice::_dpLockRegion(uint32_t mask, int wait, uint32_t timeout) {
    kx::MemoryRange& board = m_MemRange[kMemBoardRegs];
    if (!board.IsValid()) return 1;
    const uint32_t request = board.Read32(regs::kRegionRequest) & regs::kRegionBitsMask;
    board.Write32(regs::kRegionRequest, (request | mask) & regs::kRegionBitsMask);
    const uint32_t passes = wait ? std::min(timeout, kRegionWaitMaxPasses) : 0;
    const uint64_t deadline = kx::QueryInterruptTime() + uint64_t{kRegionWaitMaxUs} * 10;
    for (uint32_t pass = 0;; ++pass) {
        if (_dpTestRegion(mask) == 0) return 0;
        if (pass >= passes || kx::QueryInterruptTime() >= deadline) return 1;
        kx::StallExecution(1);
    }
}

void VexaKORDDevice::_dpReleaseRegion(uint32_t mask) {
    kx::MemoryRange& board = m_MemRange[kMemBoardRegs];
    if (!board.IsValid()) return;
    const uint32_t request = board.Read32(regs::kRegionRequest) & regs::kRegionBitsMask;
    board.Write32(regs::kRegionRequest, request & ~mask);
}

int VexaKORDDevice::_dpTestRegion(uint32_t mask) {
    kx::MemoryRange& board = m_MemRange[kMemBoardRegs];
    if (!board.IsValid()) return 1;
    const uint32_t grant = board.Read32(regs::kRegionGrant) & regs::kRegionBitsMask;
    return (grant & mask) == mask ? 0 : 1;
}

// Source 2 only: its enable in the board's control register, then the bridge's.
void VexaKORDDevice::_EnableBoardInterrupt(bool on) {
    kx::MemoryRange& bridgeRegs = m_MemRange[kMemBridge];
    kx::MemoryRange& board = m_MemRange[kMemBoardRegs];
    if (!bridgeRegs.IsValid() || !board.IsValid()) return;
    const uint32_t control = board.Read32(regs::kIntControl) & 0xFF;
    if (on) {
        board.Write32(regs::kIntControl, control | regs::kIntSource2Enable);
        bridgeRegs.Write32(bridge::kIntcsr, bridgeRegs.Read32(bridge::kIntcsr) | bridge::kIntcsrEnableAll);
    } else {
        bridgeRegs.Write32(bridge::kIntcsr, 0);
        board.Write32(regs::kIntControl, control & ~regs::kIntSource2Enable);
    }
}

void VexaKORDDevice::_ClearBoardSource2() {
    kx::MemoryRange& bridgeRegs = m_MemRange[kMemBridge];
    kx::MemoryRange& board = m_MemRange[kMemBoardRegs];
    if (!bridgeRegs.IsValid() || !board.IsValid()) return;
    board.Write32(regs::kSource2Clear, 1);
    bridgeRegs.Write32(bridge::kIntcsr, bridgeRegs.Read32(bridge::kIntcsr) | bridge::kIntcsrClearSource);
}

void VexaKORDDevice::_SetupGpio() {
    kx::MemoryRange& bridgeRegs = m_MemRange[kMemBridge];
    if (!bridgeRegs.IsValid()) return;
    bridgeRegs.Write32(bridge::kGpioc, bridgeRegs.Read32(bridge::kGpioc) & ~bridge::kGpiocStrapConfigMask);
}

uint32_t VexaKORDDevice::_ReadBoardNumber() {
    kx::MemoryRange& bridgeRegs = m_MemRange[kMemBridge];
    if (!bridgeRegs.IsValid()) return 0;
    const uint32_t gpioc = bridgeRegs.Read32(bridge::kGpioc);
    auto bit = [gpioc](unsigned n) { return (gpioc >> n) & 1u; };
    return bit(bridge::kGpio4DataBit) | bit(bridge::kGpio5DataBit) << 1 | bit(bridge::kGpio6DataBit) << 2 |
           bit(bridge::kGpio7DataBit) << 3;
}

}  // namespace vexa

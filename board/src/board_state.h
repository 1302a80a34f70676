// The board's hardware as both sides see it: the memories, the bridge and board
// registers, the region-lock arbiter and the interrupt line. The host reaches it
// through SimBoard's bus accesses, the firmware model directly.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

#include "board/registers.h"
#include "kernel/pi_mutex.h"
#include "region_locks.h"
#include "word_memory.h"

namespace board {

class BoardState {
public:
    explicit BoardState(unsigned boardId);

    WordMemory dpram{kDpramLength};
    WordMemory fdpram{kFdpramLength};
    RegionLocks locks;

    // PCI9030 bridge (bridge.cpp); `offset` is a multiple of 4 inside the bridge window.
    uint32_t ReadBridge(uint32_t offset) const;
    void WriteBridge(uint32_t offset, uint32_t value);

    // Board registers below the FDPRAM view (board_registers.cpp).
    uint32_t ReadRegister(uint32_t offset) const;
    void WriteRegister(uint32_t offset, uint32_t value);

    // Interrupt and reset control, and the line (interrupt_line.cpp).
    bool DspHalted() const { return (control_.load() & kControlDspReset) != 0; }
    // One network cycle's event of source 2: pending while the source is enabled.
    void FireSource2();
    bool LineAsserted() const;
    // Calls the sink when the line is asserted. Only the firmware thread calls it.
    void SignalInterrupt();
    void SetSink(std::function<void()> sink);

    // Doorbell rising edges and DSP reset releases seen so far; the firmware compares
    // them with what it has handled. `wake` is called after either changes, unless
    // `answer` (called first, on a rising edge, in the ringing thread) has dealt with
    // the ring and returns true: the DSP answers a doorbell as soon as it rings.
    uint64_t DoorbellRings() const { return doorbellRings_.load(); }
    uint64_t ResetReleases() const { return resetReleases_.load(); }
    void SetWake(std::function<void()> wake, std::function<bool()> answer = nullptr);

private:
    void Wake();

    const unsigned boardId_;
    std::atomic<uint32_t> intcsr_{0};          // writable bits only
    std::atomic<uint32_t> gpioc_{kGpiocReset};
    std::atomic<uint32_t> control_{0};         // writable bits and the pending bits
    std::atomic<uint32_t> doorbell_{0};
    std::atomic<uint64_t> doorbellRings_{0};
    std::atomic<uint64_t> resetReleases_{0};

    // Both are taken by the firmware thread as well as by ordinary ones.
    kx::PiMutex sinkMutex_;  // held while the sink runs, so that a sink change waits for it
    std::function<void()> sink_;
    kx::PiMutex wakeMutex_;
    std::function<void()> wake_;
    std::function<bool()> answer_;
};

}  // namespace board

// Board interrupt source 2 reaches the bridge's local interrupt 1 (INTCSR bit 2),
// source 1 its local interrupt 2 (bit 5); the PCI line is asserted while an enabled
// local interrupt is active and the bridge's PCI interrupt enable is set.
#include "board_state.h"

namespace board {

void BoardState::FireSource2() {
    uint32_t old = control_.load();
    while ((old & kControlSource2Enable) &&
           !control_.compare_exchange_weak(old, old | kControlSource2Pending)) {
    }
}

bool BoardState::LineAsserted() const {
    const uint32_t intcsr = ReadBridge(kBridgeIntcsr);
    if (!(intcsr & kIntcsrPciEnable)) return false;
    return ((intcsr & kIntcsrLint1Active) && (intcsr & kIntcsrLint1Enable)) ||
           ((intcsr & kIntcsrLint2Active) && (intcsr & kIntcsrLint2Enable));
}

void BoardState::SignalInterrupt() {
    std::lock_guard lock(sinkMutex_);
    if (sink_ && LineAsserted()) sink_();
}

void BoardState::SetSink(std::function<void()> sink) {
    std::lock_guard lock(sinkMutex_);
    sink_ = std::move(sink);
}

}  // namespace board

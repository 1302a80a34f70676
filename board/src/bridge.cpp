// The PCI9030 bridge: interrupt control and status, and the GPIO lines that carry
// the board-number straps.
#include "board_state.h"

namespace board {

namespace {
constexpr uint32_t kIntcsrStatusBits =
    kIntcsrLint1Active | kIntcsrLint2Active | kIntcsrLint1Clear | kIntcsrLint2Clear;
}

BoardState::BoardState(unsigned boardId) : boardId_(boardId & 0xF) {}

uint32_t BoardState::ReadBridge(uint32_t offset) const {
    switch (offset) {
        case kBridgeIntcsr: {
            const uint32_t control = control_.load();
            uint32_t value = intcsr_.load();
            if (control & kControlSource2Pending) value |= kIntcsrLint1Active;
            if (control & kControlSource1Pending) value |= kIntcsrLint2Active;
            return value;
        }
        case kBridgeGpioc: {
            uint32_t value = gpioc_.load();
            for (unsigned gpio = 4; gpio <= 7; ++gpio) {
                const uint32_t setup = (1u << (3 * gpio)) | (1u << (3 * gpio + 1));
                if ((value & setup) != 0) continue;  // not a general-purpose input: keeps its data bit
                const uint32_t data = 1u << GpiocDataBit(gpio);
                value = (boardId_ >> (gpio - 4)) & 1 ? (value | data) : (value & ~data);
            }
            return value;
        }
        default:
            return 0;
    }
}

void BoardState::WriteBridge(uint32_t offset, uint32_t value) {
    switch (offset) {
        case kBridgeIntcsr:
            // The active bits follow the board's sources; the clear bits act only on
            // the bridge's edge latches, which this level-wired board does not use.
            intcsr_.store(value & ~kIntcsrStatusBits);
            break;
        case kBridgeGpioc:
            gpioc_.store(value);
            break;
        default:
            break;
    }
}

}  // namespace board

// The real-time status image: the block TRtsMemory that the status engine rebuilds
// from the cyclic node data every (interval + 1) ticks while it is enabled, and that
// processes view read-only. The rebuild is a part of the device (rts_image.cpp);
// the handlers and the views are handlers/rts.cpp.
#pragma once

#include <cstdint>

#include "kernel/process.h"
#include "trovan/api_rts_types.h"

namespace vexa {

// A process that holds handles to the device: how many, and the address of its
// view of the block (0: none yet).
struct RtsView {
    kx::ProcessContext* process = nullptr;
    kx::UserAddress address = 0;
    uint32_t handles = 0;
};
// Processes that may hold handles and view one board's block at once.
constexpr unsigned kRtsMaxViews = 64;

// Word 0 of an axis record from the drive's MIO status word: bits 0 and 2 to 15
// in place, bits 28 to 31 moved to 16 to 19; bit 1 and bits 20 to 31 stay 0.
constexpr uint32_t RtsMioWord(uint32_t mio) { return (mio & 0xFFFDu) | (((mio >> 28) & 0xFu) << 16); }

// Word 0 of a pulse-module channel record: bits 0 to 3 the motion state, bit 4
// servo on, bits 5 to 20 the MIO status bits 0 to 15.
constexpr uint32_t RtsPmStateWord(uint32_t state, uint32_t servoOn, uint32_t mio) {
    return (state & 0xFu) | ((servoOn & 1u) << 4) | ((mio & 0xFFFFu) << 5);
}

}  // namespace vexa

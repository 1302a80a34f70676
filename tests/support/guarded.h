// A variable that the host writes for a call, between two words that nobody
// writes: a write past it, or one after its call returned, shows.
#pragma once

#include <cstdint>

namespace testdrv {

struct Guarded {
    static constexpr uint64_t kCanary = 0x5AFEC0DE5AFEC0DEull;
    volatile uint64_t before = kCanary;
    volatile uint32_t value = 0;
    volatile uint64_t after = kCanary;
    bool Intact() const { return before == kCanary && after == kCanary; }
    // The address the call is given.
    uint32_t* Address() { return const_cast<uint32_t*>(&value); }
};

}  // namespace testdrv

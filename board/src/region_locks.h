// The board's hardware arbiter of the four dual-port RAM regions. The host asks
// through the request register and owns a region while its grant bit is set; the
// DSP takes a region only while the host does not own it. A host request for a
// region that the DSP holds stays pending and is granted when the DSP lets go.
#pragma once

#include <cstdint>
#include <mutex>

#include "kernel/pi_mutex.h"

namespace board {

class RegionLocks {
public:
    uint32_t Request() const;
    uint32_t Grant() const;
    // The host writes its request register (16 bits kept).
    void SetRequest(uint32_t bits);

    // DSP side: takes all of `mask` or nothing (false when the host owns any of it).
    bool TryTake(uint32_t mask);
    void Give(uint32_t mask);
    uint32_t DspHeld() const;

private:
    mutable kx::PiMutex mutex_;  // the firmware thread and the host's requests both take it
    uint32_t request_ = 0;
    uint32_t grant_ = 0;
    uint32_t dspHeld_ = 0;
    unsigned dspCount_[16] = {};  // the DSP's own users of each region (the knob, the mailbox, ...)
};

}  // namespace board

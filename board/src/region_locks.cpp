/*
 * Keeps the host's request, the host's grant and the DSP's holds under one mutex. SetRequest and
 * Give both recompute the grant, so a pending host request becomes a grant when the DSP's last
 * user of that region gives it back.
 */
#include "region_locks.h"

#include "board/registers.h"

namespace board {

uint32_t RegionLocks::Request() const {
    std::lock_guard lock(mutex_);
    return request_;
}

uint32_t RegionLocks::Grant() const {
    std::lock_guard lock(mutex_);
    return grant_;
}

uint32_t RegionLocks::DspHeld() const {
    std::lock_guard lock(mutex_);
    return dspHeld_;
}

void RegionLocks::SetRequest(uint32_t bits) {
    std::lock_guard lock(mutex_);
    request_ = bits & kRegionMask;
    // Released regions leave the host; newly requested ones are granted unless the DSP holds them.
    grant_ = (grant_ & request_) | (request_ & ~dspHeld_);
}

bool RegionLocks::TryTake(uint32_t mask) {
    std::lock_guard lock(mutex_);
    if (grant_ & mask) return false;
    // Each set bit adds one DSP user, so nested takes need as many Gives before the region is
    // freed.
    for (unsigned bit = 0; bit < 16; ++bit) {
        if (mask & (1u << bit)) ++dspCount_[bit];
    }
    dspHeld_ |= mask & kRegionMask;
    return true;
}

void RegionLocks::Give(uint32_t mask) {
    std::lock_guard lock(mutex_);
    for (unsigned bit = 0; bit < 16; ++bit) {
        if ((mask & (1u << bit)) && dspCount_[bit] > 0 && --dspCount_[bit] == 0) dspHeld_ &= ~(1u << bit);
    }
    grant_ |= request_ & ~dspHeld_;
}

}  // namespace board

// The board registers: region locks, interrupt and reset control, the doorbell.
#include "board_state.h"

namespace board {

// Only the low 8 bits of the control register are visible, and any other offset, including the
// write-only clear registers, reads 0.
uint32_t BoardState::ReadRegister(uint32_t offset) const {
    switch (offset) {
        case kRegLockRequest: return locks.Request();
        case kRegLockGrant: return locks.Grant();
        case kRegControl: return control_.load() & 0xFF;
        case kRegDoorbell: return doorbell_.load();
        default: return 0;
    }
}

void BoardState::WriteRegister(uint32_t offset, uint32_t value) {
    switch (offset) {
        case kRegLockRequest:
            locks.SetRequest(value);
            break;
        case kRegControl: {
            uint32_t old = control_.load();
            uint32_t next;
            // Pending bits come from the current value, so the exchange retries if they change
            // between the load and the store; disabling a source clears its pending bit.
            do {
                next = (old & ~kControlWritable) | (value & kControlWritable);
                // A disabled source stops being pending.
                if (!(next & kControlSource1Enable)) next &= ~kControlSource1Pending;
                if (!(next & kControlSource2Enable)) next &= ~kControlSource2Pending;
            } while (!control_.compare_exchange_weak(old, next));
            // After a successful exchange `old` holds the previous value, so only a set-to-clear
            // change of the reset bit counts as a release and wakes the firmware.
            if ((old & kControlDspReset) && !(next & kControlDspReset)) {
                ++resetReleases_;
                Wake();
            }
            break;
        }
        case kRegDoorbell: {
            const uint32_t bit = value & 1;
            // Only a 0 to 1 change counts, so writing 1 twice rings once; the host must write 0
            // between rings.
            if (doorbell_.exchange(bit) == 0 && bit == 1) {
                ++doorbellRings_;
                std::lock_guard lock(wakeMutex_);
                // If `answer` handles the ring in this thread, the firmware is not woken.
                if (!(answer_ && answer_()) && wake_) wake_();
            }
            break;
        }
        case kRegSource1Clear:
            if (value & 1) control_.fetch_and(~kControlSource1Pending);
            break;
        case kRegSource2Clear:
            if (value & 1) control_.fetch_and(~kControlSource2Pending);
            break;
        default:
            break;
    }
}

// The same mutex as the callers, so swapping callbacks waits for a running wake or answer call.
void BoardState::SetWake(std::function<void()> wake, std::function<bool()> answer) {
    std::lock_guard lock(wakeMutex_);
    wake_ = std::move(wake);
    answer_ = std::move(answer);
}

void BoardState::Wake() {
    std::lock_guard lock(wakeMutex_);
    if (wake_) wake_();
}

}  // namespace board

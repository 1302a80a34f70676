// Reaches the device's inside for the motion and listed-motion tests: handlers run
// under the board's mailbox lock and handler state with marks set beforehand (the
// status engine ages the marks only under the handler state, so they hold still
// meanwhile), and the
// listed queue set and replay.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

#include "device.h"

namespace vexa {

class MotionTestPeer {
public:
    explicit MotionTestPeer(VexaKORDDevice& device) : d_(device) {}

    // Runs `fn` holding the mailbox lock and the handler state, as the router holds
    // them around a handler.
    template <class Fn>
    auto UnderMailboxLock(Fn fn) {
        kx::SpinLockGuard<kx::SpinLock> hold(d_.m_MailboxLock);
        kx::SpinLockGuard<kx::SpinLock> state(d_.m_StateLock);
        return fn();
    }
    // Calls the handler of the id in slot 0 directly (direct ids included). The
    // caller holds the mailbox lock.
    NTSTATUS Call(DfCall& call) {
        const IdEntry* entry = FindId(call.U32(0));
        return (entry == nullptr || entry->handler == nullptr) ? kx::STATUS_INVALID_DEVICE_REQUEST
                                                               : entry->handler(d_, call);
    }
    void SetAxisMark(uint32_t axis, uint32_t mark) {
        d_.m_MotionMarks[axis][kMarkAxis] = mark;
        d_.m_MotionMarks[axis][kMarkAxisAge] = 0;
    }

    uint16_t Step(uint32_t list) const { return d_.m_LmQueues.Step(list); }
    uint32_t Queued(uint32_t list) const { return d_.m_LmQueues.Count(list); }
    int32_t Total() const { return kx::InterlockedRead(&d_.m_nLmTotalCount); }

    // The record the replay builds for a block queued under `id`.
    size_t BuildListedRecord(uint32_t id, TListedMotionCommand& block, DF_SLOT* record, size_t capacity) {
        LmBlockCopy copy = LmBlockCopy::From(block);
        LmItem item{nullptr, id | kLmHeaderTag, 0, 0, &copy};
        const ListedLayout* layout = d_._BuildListedRecord(item, record, capacity);
        const size_t n = layout != nullptr ? layout->Slots() : 0;
        // Addresses into the driver's copy, told as the same words of `block`.
        const auto first = reinterpret_cast<DF_SLOT>(&copy.nParam[0]);
        const auto end = reinterpret_cast<DF_SLOT>(&copy.nParam[LM_PARAM_WORDS]);
        for (size_t k = 0; k < n; ++k)
            if (record[k] >= first && record[k] < end)
                record[k] = reinterpret_cast<DF_SLOT>(&block.nParam[0]) + (record[k] - first);
        return n;
    }

private:
    VexaKORDDevice& d_;
};

// Polls `done` every millisecond until it holds or `limit` has passed.
inline bool Eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace vexa

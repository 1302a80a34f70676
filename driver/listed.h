// The listed-motion queue set: 16 lists of items that the router queues and the
// listed-motion thread replays, one item at a time per list, when the DSP is ready.
#pragma once

#include <cstdint>

#include "kernel/list.h"

namespace vexa {

constexpr uint32_t kLmLists = 16;

// One queued listed-motion item.
struct LmItem {
    uint32_t ItemHeader;    // bits 0..16 the function id, bits 24..31 0x14
    uint16_t nCommandStep;  // the list's step counter when the item was queued
    uint16_t LmIdx;         // the list
    uint32_t* pBlock;       // the driver's copy of the 396-byte block
};

class VexaKORDLmQueueSet {
public:
    VexaKORDLmQueueSet() = default;
    // Empties all lists.
    ~VexaKORDLmQueueSet() { FlushAll(); }
    VexaKORDLmQueueSet(const VexaKORDLmQueueSet&) = delete;
    VexaKORDLmQueueSet& operator=(const VexaKORDLmQueueSet&) = delete;

    kx::LockedList<LmItem>& List(uint32_t lmIdx) { return lists_[lmIdx]; }
    // Removes every item of the list and frees it with its copy; returns the count.
    size_t Flush(uint32_t lmIdx);
    void FlushAll();
    // Advances the list's 16-bit step counter and returns it.
    uint16_t NextStep(uint32_t lmIdx) { return ++steps_[lmIdx]; }

private:
    kx::LockedList<LmItem> lists_[kLmLists];
    uint16_t steps_[kLmLists] = {};
};

}  // namespace vexa

// The listed-motion queue set: 16 lists of items that the router queues and the
// listed-motion thread replays, one item at a time per list, when the DSP is ready.
//
// Each list has its own spin lock, which guards its items, its item count, its step
// counter and its flush count. The flush count advances with every flush, so that
// the thread, which takes the head item out of its list before it replays it, can
// tell whether the list was emptied while the item was out (a start or an end of
// the list): such an item is not run, and not put back. The list also knows the item
// that is out: a flush counts it among the items it removes (the pending-item total
// loses it at once), and the thread, which still frees it, does not count it again.
//
// Every append signals the set's item event, for which the thread waits while all
// lists are empty.
#pragma once

#include <cstdint>

#include "kernel/event.h"
#include "kernel/spinlock.h"
#include "trovan/api_listed_types.h"

namespace vexa {

constexpr uint32_t kLmLists = 16;
constexpr uint32_t kLmHeaderTag = 0x14u << 24;  // bits 24..31 of a queued item's header
constexpr uint32_t kLmCommandIdMask = 0x1FFFF;  // bits 0..16 of the header: the function id
// Items one list holds at most: the library's flow control stops at 1,000 pending
// items, a raw client is refused beyond this with the enqueue's allocation-failure
// outcome (success, not queued, its trace line).
constexpr uint32_t kLmMaxItemsPerList = 65536;

// The driver's copy of a queued 396-byte block: what the replay reads of it, the
// sequence id (word 0) and the argument words (65 to 98); words 1 to 64 are not
// used, so they are not kept.
struct LmBlockCopy {
    uint32_t SeqId;
    int32_t nParam[LM_PARAM_WORDS];

    static LmBlockCopy From(const TListedMotionCommand& block) {
        LmBlockCopy copy;
        copy.SeqId = block.SeqId;
        for (unsigned k = 0; k < LM_PARAM_WORDS; ++k) copy.nParam[k] = block.nParam[k];
        return copy;
    }
};

// One queued listed-motion item.
struct LmItem {
    LmItem* pNext;                  // the list link
    uint32_t ItemHeader;            // bits 0..16 the function id, bits 24..31 0x14
    uint16_t nCommandStep;          // the list's step counter when the item was queued
    uint16_t LmIdx;                 // the list
    LmBlockCopy* pBlock;            // the driver's copy of the block

    uint32_t CommandId() const { return ItemHeader & kLmCommandIdMask; }
};

class VexaKORDLmQueueSet {
public:
    VexaKORDLmQueueSet() = default;
    // Empties all lists.
    ~VexaKORDLmQueueSet() { FlushAll(); }
    VexaKORDLmQueueSet(const VexaKORDLmQueueSet&) = delete;
    VexaKORDLmQueueSet& operator=(const VexaKORDLmQueueSet&) = delete;

    // Frees an item with its copy (either may be null).
    static void FreeItem(LmItem* item);

    // Advances the list's 16-bit step counter (wrapping) and returns it.
    uint16_t NextStep(uint32_t lmIdx);
    // Appends the item to its list's tail and signals the item event; returns the
    // list's new item count.
    uint32_t Append(LmItem* item);
    // A synchronisation event, signalled by every append.
    kx::Event& ItemQueued() { return itemQueued_; }
    // Takes the head item out of the list (null when empty); `flushes` receives the
    // list's flush count at that moment. One item of a list is out at a time.
    LmItem* TakeHead(uint32_t lmIdx, uint32_t& flushes);
    // Puts an item taken by TakeHead back at the head of its list, unless the list
    // was flushed since; false (the item stays the caller's) when it was.
    bool PutBack(LmItem* item, uint32_t flushes);
    // Ends the time out of an item taken by TakeHead that does not go back: true when
    // it still counted as the list's (the caller takes it off the total), false when
    // a flush already counted it. The item stays the caller's to free.
    bool Release(LmItem* item);
    // Removes every item of the list and frees it with its copy; returns the count,
    // the item that is out (not freed here) included. The flush count advances even
    // when the list was empty.
    uint32_t Flush(uint32_t lmIdx);
    uint32_t FlushAll();

    uint32_t Count(uint32_t lmIdx) const;
    uint16_t Step(uint32_t lmIdx) const;
    uint32_t Flushes(uint32_t lmIdx) const;

private:
    struct List {
        mutable kx::SpinLock lock;
        LmItem* head = nullptr;
        LmItem* tail = nullptr;
        LmItem* out = nullptr;  // taken by TakeHead and still counted
        uint32_t count = 0;
        uint32_t flushes = 0;
        uint16_t step = 0;
    };
    List lists_[kLmLists];
    kx::Event itemQueued_{kx::EventType::Synchronization, false};
};

}  // namespace vexa

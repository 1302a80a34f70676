// The listed-motion engine: the queue set, the enqueue through which the router
// queues a listed item, the thread that replays the head item of every list the DSP
// is ready for, and the replay that turns an item's block back into the request
// record of its id by the layout in the id's row (DF_LISTED_IDS).
//
// An item is taken out of its list for its replay. The DSP may answer it with a
// full queue: the item then goes back to the head of its list (unless the list was
// flushed meanwhile) and is replayed on a later pass. Every other item is freed
// after its replay, whatever the DSP answered; the pending-item total counts an
// item until then, or until a start or an end of its list flushes it. An item is
// posted only while its list's ready bit, read under the mailbox lock, is set: a
// list suspended after the pass read the ready mask keeps its item.
#include <cstring>
#include <iterator>

#include "device.h"
#include "trace.h"

namespace vexa {
namespace {

constexpr int64_t kThreadPollMicroseconds = 100;
constexpr int32_t kListedThreadPriority = 16;
constexpr uint64_t kCounterWaitLimit = 10'000'000;      // 1 s in 100-ns units
constexpr int64_t kCounterWaitStepMicroseconds = 16'000;  // 16 ms

constexpr const char* kThreadFn = "VexaKORDDevice::_ListedMotionThread";
constexpr const char* kEnqueueFn = "VexaKORDDevice::_EnqueueListedCommand";

}  // namespace

// ---- the queue set --------------------------------------------------------------------

void VexaKORDLmQueueSet::FreeItem(LmItem* item) {
    if (item == nullptr) return;
    kx::FreePool(item->pBlock);
    kx::FreePool(item);
}

uint16_t VexaKORDLmQueueSet::NextStep(uint32_t lmIdx) {
    List& list = lists_[lmIdx];
    kx::SpinLockGuard<kx::SpinLock> hold(list.lock);
    return ++list.step;
}

uint32_t VexaKORDLmQueueSet::Append(LmItem* item) {
    List& list = lists_[item->LmIdx];
    uint32_t count;
    {
        kx::SpinLockGuard<kx::SpinLock> hold(list.lock);
        item->pNext = nullptr;
        if (list.tail != nullptr) list.tail->pNext = item;
        else list.head = item;
        list.tail = item;
        count = ++list.count;
    }
    itemQueued_.Set();
    return count;
}

LmItem* VexaKORDLmQueueSet::TakeHead(uint32_t lmIdx, uint32_t& flushes) {
    List& list = lists_[lmIdx];
    kx::SpinLockGuard<kx::SpinLock> hold(list.lock);
    flushes = list.flushes;
    LmItem* item = list.head;
    if (item == nullptr) return nullptr;
    list.head = item->pNext;
    if (list.head == nullptr) list.tail = nullptr;
    item->pNext = nullptr;
    --list.count;
    list.out = item;
    return item;
}

bool VexaKORDLmQueueSet::PutBack(LmItem* item, uint32_t flushes) {
    List& list = lists_[item->LmIdx];
    kx::SpinLockGuard<kx::SpinLock> hold(list.lock);
    if (list.flushes != flushes) return false;
    if (list.out == item) list.out = nullptr;
    item->pNext = list.head;
    list.head = item;
    if (list.tail == nullptr) list.tail = item;
    ++list.count;
    return true;
}

bool VexaKORDLmQueueSet::Release(LmItem* item) {
    List& list = lists_[item->LmIdx];
    kx::SpinLockGuard<kx::SpinLock> hold(list.lock);
    if (list.out != item) return false;
    list.out = nullptr;
    return true;
}

uint32_t VexaKORDLmQueueSet::Flush(uint32_t lmIdx) {
    List& list = lists_[lmIdx];
    LmItem* items;
    uint32_t count;
    {
        kx::SpinLockGuard<kx::SpinLock> hold(list.lock);
        items = list.head;
        count = list.count + (list.out != nullptr ? 1 : 0);
        list.out = nullptr;
        list.head = list.tail = nullptr;
        list.count = 0;
        ++list.flushes;
    }
    while (items != nullptr) {
        LmItem* next = items->pNext;
        FreeItem(items);
        items = next;
    }
    return count;
}

uint32_t VexaKORDLmQueueSet::FlushAll() {
    uint32_t count = 0;
    for (uint32_t list = 0; list < kLmLists; ++list) count += Flush(list);
    return count;
}

uint32_t VexaKORDLmQueueSet::Count(uint32_t lmIdx) const {
    kx::SpinLockGuard<kx::SpinLock> hold(lists_[lmIdx].lock);
    return lists_[lmIdx].count;
}

uint16_t VexaKORDLmQueueSet::Step(uint32_t lmIdx) const {
    kx::SpinLockGuard<kx::SpinLock> hold(lists_[lmIdx].lock);
    return lists_[lmIdx].step;
}

uint32_t VexaKORDLmQueueSet::Flushes(uint32_t lmIdx) const {
    kx::SpinLockGuard<kx::SpinLock> hold(lists_[lmIdx].lock);
    return lists_[lmIdx].flushes;
}

// ---- the device's side ------------------------------------------------------------------

bool VexaKORDDevice::_CommandCounterAdvanced(uint8_t current, uint8_t previous) { return current != previous; }

uint32_t VexaKORDDevice::_FlushListedList(uint32_t lmIdx) {
    const uint32_t removed = m_LmQueues.Flush(lmIdx);
    if (removed != 0) kx::InterlockedAdd(&m_nLmTotalCount, -static_cast<int32_t>(removed));
    return removed;
}

void VexaKORDDevice::_FlushAllListedLists() {
    for (uint32_t list = 0; list < kLmLists; ++list) _FlushListedList(list);
}

void VexaKORDDevice::_DisposeListedItem(LmItem* item) {
    const bool counted = m_LmQueues.Release(item);
    VexaKORDLmQueueSet::FreeItem(item);
    if (counted) kx::InterlockedDecrement(&m_nLmTotalCount);
}

// The router has copied the caller's block into driver memory and put that copy's
// address into slot 1.
NTSTATUS VexaKORDDevice::_EnqueueListedCommand(DF_SLOT* record, uint32_t lmIdx, uint32_t inputSize,
                                               uint32_t outputSize) {
    const auto* block = reinterpret_cast<const TListedMotionCommand*>(record[1]);
    if (block == nullptr) return kx::STATUS_ACCESS_VIOLATION;  // an item needs its block

    // A list full to its bound is an allocation that failed.
    LmItem* item = m_LmQueues.Count(lmIdx) >= kLmMaxItemsPerList
                       ? nullptr
                       : static_cast<LmItem*>(kx::AllocatePool(sizeof(LmItem), kVexaTag));
    if (item == nullptr) {
        VxTrace(kTraceLevel, "Memory Allocation failed in [%s][%04d]\n", kEnqueueFn, __LINE__);
        return kx::STATUS_SUCCESS;
    }
    item->ItemHeader = static_cast<uint32_t>(record[0]) & kLmCommandIdMask;
    item->nCommandStep = m_LmQueues.NextStep(lmIdx);  // advances even for an item dropped below
    item->LmIdx = static_cast<uint16_t>(lmIdx);
    if (static_cast<int32_t>(inputSize) <= 0) {
        VxTrace(kTraceLevel, "nInputSize too small in [%s][%04d]\n", kEnqueueFn, __LINE__);
        VexaKORDLmQueueSet::FreeItem(item);
        return kx::STATUS_SUCCESS;
    }
    item->pBlock = static_cast<LmBlockCopy*>(kx::AllocatePool(sizeof(LmBlockCopy), kVexaTag));
    if (item->pBlock == nullptr) {
        VxTrace(kTraceLevel, "Memory Allocation failed in [%s][%04d]\n", kEnqueueFn, __LINE__);
        VexaKORDLmQueueSet::FreeItem(item);
        return kx::STATUS_SUCCESS;
    }
    *item->pBlock = LmBlockCopy::From(*block);
    item->ItemHeader |= kLmHeaderTag;
    kx::InterlockedIncrement(&m_nLmTotalCount);  // before the thread can see the item
    const uint32_t count = m_LmQueues.Append(item);
    VxTrace(kTraceLevel,
            "* EC * [%s] CMD ID : [%d], I : [%d], O : [%d], nCommandStep : [%d], Queue Count : [%d]\n", kEnqueueFn,
            static_cast<int>(item->CommandId()), static_cast<int>(inputSize), static_cast<int>(outputSize),
            static_cast<int>(item->nCommandStep), static_cast<int>(count));
    return kx::STATUS_SUCCESS;
}

void VexaKORDDevice::ListedThreadEntry(void* context) { static_cast<VexaKORDDevice*>(context)->_ListedMotionThread(); }

// Runs from start to stop or remove. Each pass serves the lists in order, one item
// of each list whose ready bit the DSP has set. While every list is empty the thread
// waits for an item or the exit event, and reads nothing of the board. While some
// list holds an item, a pass that found nothing to do is followed by the 100 us wait
// for the exit event; a pass that replayed an item only looks at the event, so that
// the thread keeps up with a DSP that is ready at once. (An item is counted in the
// pending total before it is appended: a total above 0 means an item is queued or
// about to be, and the append's event then ends the wait at once.)
void VexaKORDDevice::_ListedMotionThread() {
    kx::SetCurrentThreadPriority(kListedThreadPriority);
    bool busy = false;
    for (;;) {
        bool exit;
        if (busy) {
            exit = m_ExitEvent.Wait(0) == kx::STATUS_SUCCESS;
        } else if (kx::InterlockedRead(&m_nLmTotalCount) > 0 || kx::InterlockedRead(&m_bSteppedByTest) != 0) {
            exit = m_ExitEvent.Wait(kThreadPollMicroseconds) == kx::STATUS_SUCCESS;
        } else {
            size_t which = 1;
            exit = kx::WaitForAnyEvent({&m_ExitEvent, &m_LmQueues.ItemQueued()}, kx::kWaitForever, &which) ==
                       kx::STATUS_SUCCESS &&
                   which == 0;
        }
        if (exit) break;
        busy = kx::InterlockedRead(&m_bSteppedByTest) == 0 && _ListedMotionPass(_fdpRead32(fdpram::kLmReadyMask));
    }
    m_ExitEvent.Reset();
    VxTrace(kTraceLevel, "\n [%s] Exit Thread.", kThreadFn);
}

bool VexaKORDDevice::_ListedMotionPass(uint32_t ready) {
    bool replayed = false;
    for (uint32_t list = 0; list < kLmLists; ++list) {
        if ((ready & (1u << list)) == 0) continue;
        uint32_t flushes = 0;
        LmItem* item = m_LmQueues.TakeHead(list, flushes);
        if (item == nullptr) continue;
        _ReplayListedItem(item, flushes);
        replayed = true;
    }
    return replayed;
}

void VexaKORDDevice::_ReplayListedItem(LmItem* item, uint32_t flushes) {
    VxTrace(kTraceLevel, "\n Execute Listed Motion Item [%s] [%08d]++", kThreadFn,
            static_cast<int>(kx::InterlockedRead(&m_nLmTotalCount)));
    const ListedReplay result = _DoListedCommandProcess(item, flushes);
    if (result == ListedReplay::kDone || !m_LmQueues.PutBack(item, flushes)) _DisposeListedItem(item);
    VxTrace(kTraceLevel, "\n Execute Listed Motion Item [%s] [%08d]--", kThreadFn,
            static_cast<int>(kx::InterlockedRead(&m_nLmTotalCount)));
}

const ListedLayout* VexaKORDDevice::_BuildListedRecord(const LmItem& item, DF_SLOT* record, size_t capacity) {
    const IdEntry* entry = FindId(item.CommandId());
    if (entry == nullptr || !entry->listed.queueable) return nullptr;
    const ListedLayout& layout = entry->listed;
    if (capacity < layout.Slots()) return nullptr;
    VxTrace(kTraceLevel, "%s(Listed Motion)\n", layout.replayName);
    const LmBlockCopy& block = *item.pBlock;
    size_t n = 0;
    record[n++] = entry->id;
    for (uint8_t k = 0; k < layout.words; ++k) record[n++] = static_cast<uint32_t>(block.nParam[k]);
    if (layout.address) record[n++] = reinterpret_cast<DF_SLOT>(const_cast<int32_t*>(&block.nParam[layout.words]));
    if (layout.seq) record[n++] = block.SeqId;
    VxTrace(kTraceLevel, "%s(Listed Motion)\n", layout.replayName);
    return &layout;
}

// Replays one item through the dispatcher with the listed flag, under the mailbox
// lock, then waits for the DSP's command counter to move. An item whose list was
// flushed after it was taken out is not run; nor is one whose list's ready bit reads
// clear under the lock (the list was suspended, or filled, since the pass read the
// mask: the item goes back). An item that was not posted at all (no handler, or a
// refusal) and an item the DSP answered with a full queue are not waited for.
VexaKORDDevice::ListedReplay VexaKORDDevice::_DoListedCommandProcess(LmItem* item, uint32_t flushes) {
    if (item == nullptr || item->pBlock == nullptr) return ListedReplay::kDone;
    const uint32_t id = item->CommandId();
    VxTrace(kTraceLevel, "\n (Listed Motion) pLmItem->ItemHeader.bit.nCommandID [0x%x] ++", id);

    DF_SLOT record[kListedRecordSlots] = {};
    const ListedLayout* layout = _BuildListedRecord(*item, record, std::size(record));
    ListedReplay result = ListedReplay::kDone;
    if (layout == nullptr) {
        VxTrace(kTraceLevel, "\nFATAL ERROR INVALID LISTED MOTION COMMAND !!");
    } else {
        int32_t reply = 0;
        DfCall call;
        call.pParam = record;
        call.slots = layout->Slots();
        call.out = reinterpret_cast<uint8_t*>(&reply);
        call.outLength = sizeof reply;
        call.listed = true;
        call.layout = layout;

        bool posted = false;
        uint8_t previous = 0;
        {
            kx::SpinLockGuard<kx::SpinLock> hold(m_MailboxLock);
            kx::SpinLockGuard<kx::SpinLock> state(m_StateLock);
            // A start or an end of the list took its items away while this one was out.
            const bool flushed = m_LmQueues.Flushes(item->LmIdx) != flushes;
            if (!flushed && (_fdpRead32(fdpram::kLmReadyMask) & (1u << item->LmIdx)) == 0) {
                result = ListedReplay::kNotReady;
            } else if (!flushed) {
                previous = _dpRead8(dpram::kCommandCounter);
                posted = kx::NT_SUCCESS(RunDispatcher(call));
            }
        }
        if (posted && call.lastPost.taken && call.lastPost.dspWord == DSP_QUE_FULL) {
            result = ListedReplay::kQueueFull;
        } else if (posted) {
            _AwaitCommandCounter(*layout, id, item->pBlock->SeqId, previous);
        }
    }
    VxTrace(kTraceLevel, "\n (Listed Motion) pLmItem->ItemHeader.bit.nCommandID [0x%x] --", id);
    return result;
}

// Waits in 16 ms steps, at most 1 s, until the counter differs from `previous`; a
// stop or remove ends the wait at once.
void VexaKORDDevice::_AwaitCommandCounter(const ListedLayout& layout, uint32_t id, uint32_t seqId, uint8_t previous) {
    const uint64_t start = kx::QueryInterruptTime();
    for (;;) {
        const uint8_t current = _dpRead8(dpram::kCommandCounter);
        if (_CommandCounterAdvanced(current, previous)) return;
        if (kx::QueryInterruptTime() - start > kCounterWaitLimit) {
            VxTrace(kTraceLevel,
                    "\n [KORD Device Driver] DSP_NOWAIT Listed Motion Time-out with [%s], CmdId = [%04d], SeqId = "
                    "[%04d] (GLOB:%d)(PREV:%d)in 1 sec",
                    layout.replayName, static_cast<int>(id), static_cast<int>(seqId),
                    static_cast<int>(current), static_cast<int>(previous));
            return;
        }
        if (m_ExitEvent.Wait(kCounterWaitStepMicroseconds) == kx::STATUS_SUCCESS) return;
    }
}

}  // namespace vexa

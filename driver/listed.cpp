// The listed-motion thread and the entry point through which the router queues a
// listed item.
#include "device.h"
#include "trace.h"

namespace vexa {
namespace {
constexpr int64_t kThreadPollMicroseconds = 100;
constexpr int32_t kListedThreadPriority = 16;
}  // namespace

size_t VexaKORDLmQueueSet::Flush(uint32_t lmIdx) {
    size_t count = 0;
    while (LmItem* item = lists_[lmIdx].RemoveHead()) {
        kx::FreePool(item->pBlock);
        kx::FreePool(item);
        ++count;
    }
    return count;
}

void VexaKORDLmQueueSet::FlushAll() {
    for (uint32_t list = 0; list < kLmLists; ++list) Flush(list);
}

// The listed-motion engine takes the item from here; until it does, a gated item is
// accepted and not queued.
NTSTATUS VexaKORDDevice::_EnqueueListedCommand(DF_SLOT* record, uint32_t lmIdx, uint32_t inputSize,
                                               uint32_t outputSize) {
    VxTrace(kTraceLevel, "[%s] LM Command ID = [%08d] enqueue entry, LM Idx = [%02d], I : [%d], O : [%d]\n",
            "VexaKORDDevice::_EnqueueListedCommand", static_cast<int>(record[0] & DF_COMMAND_ID_MASK),
            static_cast<int>(lmIdx), static_cast<int>(inputSize), static_cast<int>(outputSize));
    return kx::STATUS_SUCCESS;
}

void VexaKORDDevice::ListedThreadEntry(void* context) { static_cast<VexaKORDDevice*>(context)->_ListedMotionThread(); }

// Runs from start to stop or remove; the replay of the lists' head items is done on
// each pass by the listed-motion engine.
void VexaKORDDevice::_ListedMotionThread() {
    kx::SetCurrentThreadPriority(kListedThreadPriority);
    while (m_ExitEvent.Wait(kThreadPollMicroseconds) != kx::STATUS_SUCCESS) {
    }
    m_ExitEvent.Reset();
    VxTrace(kTraceLevel, "\n [%s] Exit Thread.", "VexaKORDDevice::_ListedMotionThread");
}

}  // namespace vexa

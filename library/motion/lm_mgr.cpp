// The listed-motion bookkeeping and the listed branch that the queueable exports share.
#include "motion/lm_mgr.h"

#include <algorithm>
#include <cassert>

#include "core/wdm_mgr.h"
#include "platform/clock.h"
#include "platform/ui.h"
#include "trovan/api_listed_types.h"
#include "trovan/function_ids.h"

namespace {

// The selector of DF_LM_GET_STATES that gives the items pending on all lists.
constexpr int kLmStatePendingTotal = 5;
// A running sequence id with no parameters attached.
constexpr int kNoRunItemParam = -1;

}  // namespace

// The getters write the caller's variable after the lock is let go: a bad pointer
// faults into the export's frame, which does not unwind, and the lock would stay
// held for good.

int CVexaKORDLmMgr::StartList(int dev, int list, int axisMask) {
    std::lock_guard<std::mutex> lock(m_Lock);
    BoardLists& board = m_Boards[dev];
    board.axisMask[list] |= axisMask;
    board.activeMask |= 1 << list;
    return 1;
}

int CVexaKORDLmMgr::EndList(int dev, int list) {
    std::lock_guard<std::mutex> lock(m_Lock);
    BoardLists& board = m_Boards[dev];
    board.axisMask[list] = 0;
    board.activeMask &= ~(1 << list);
    return 1;
}

bool CVexaKORDLmMgr::IsListActive(int dev, int list) const {
    std::lock_guard<std::mutex> lock(m_Lock);
    return (m_Boards[dev].activeMask >> list) & 1;
}

int CVexaKORDLmMgr::GetListOfAxis(int dev, int axis, int* list) const {
    int k = 0;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        const BoardLists& board = m_Boards[dev];
        while (k < kLmLists && !((static_cast<uint32_t>(board.axisMask[k]) >> axis) & 1u)) ++k;
    }
    if (list) *list = k;
    return k < kLmLists ? 1 : 0;
}

int CVexaKORDLmMgr::SetNextItemId(int dev, int list, int id) {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Boards[dev].nextItemId[list] = id;
    return 1;
}

int CVexaKORDLmMgr::GetNextItemId(int dev, int list, int* id) const {
    assert(id != nullptr);
    int next = 0;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        next = m_Boards[dev].nextItemId[list];
    }
    *id = next;
    return 1;
}

const TListedMotionUserParam* CVexaKORDLmMgr::FindEntry(const BoardLists& board, int list, int itemId) {
    const auto& entries = board.userParams[list];
    auto it = std::find_if(entries.begin(), entries.end(),
                           [itemId](const TListedMotionUserParam& e) { return e.ItemId == itemId; });
    return it == entries.end() ? nullptr : &*it;
}

int CVexaKORDLmMgr::SetNextItemParam(int dev, int list, int index, int value) {
    std::lock_guard<std::mutex> lock(m_Lock);
    BoardLists& board = m_Boards[dev];
    const int itemId = board.nextItemId[list];
    TListedMotionUserParam entry{itemId, {}};
    auto& entries = board.userParams[list];
    if (const TListedMotionUserParam* found = FindEntry(board, list, itemId)) {
        entry = *found;
        entries.erase(entries.begin() + (found - entries.data()));
    }
    entry.ParamList[index] = value;
    entries.push_back(entry);
    return 1;
}

int CVexaKORDLmMgr::GetNextItemParam(int dev, int list, int index, int* value) const {
    assert(value != nullptr);
    int param = 0;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        const BoardLists& board = m_Boards[dev];
        const TListedMotionUserParam* found = FindEntry(board, list, board.nextItemId[list]);
        param = found ? found->ParamList[index] : 0;
    }
    *value = param;
    return 1;
}

int CVexaKORDLmMgr::GetRunItemParam(int dev, int list, int index, int* value) const {
    assert(value != nullptr);
    // The driver writes the list's running sequence id; the request's status is
    // not looked at (a failed request leaves 0).
    int runningId = 0;
    g_WdmMgr.SendRequest(dev, DF_LM_GET_SEQ_ID, list, &runningId);
    int param = kNoRunItemParam;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        const TListedMotionUserParam* found = FindEntry(m_Boards[dev], list, runningId);
        if (found) param = found->ParamList[index];
    }
    *value = param;
    return 1;
}

int CVexaKORDLmMgr::WaitQueueRoom(int dev, int list, int* id) const {
    assert(id != nullptr);
    for (;;) {
        // The driver writes its count of the items pending on all lists of the
        // board; the status is not looked at, so a failed look does not block.
        int pending = 0;
        g_WdmMgr.SendRequest(dev, DF_LM_GET_STATES, list, kLmStatePendingTotal, &pending);
        if (pending < kLmMaxPendingItems) break;
        plat::DispatchThreadMessages(1);
        plat::Sleep(kLmRoomPollMs);
    }
    return GetNextItemId(dev, list, id);
}

std::optional<int> CVexaKORDLmMgr::QueueListedItem(int dev, int axis, int listedId,
                                                   std::initializer_list<int32_t> params) {
    int list = kLmLists;
    if (!GetListOfAxis(dev, axis, &list)) return std::nullopt;
    return QueueToList(dev, list, listedId, std::span<const int32_t>(params.begin(), params.size()));
}

int CVexaKORDLmMgr::QueueToList(int dev, int list, int listedId, std::span<const int32_t> params) {
    assert(params.size() <= static_cast<size_t>(LM_PARAM_WORDS));
    // The driver replays the words its row names: the export fills exactly those.
    const LmListedWords layout = ListedWordsOf(listedId);
    assert(layout.words >= 0 && (layout.rest ? params.size() >= size_t(layout.words)
                                             : params.size() == size_t(layout.words)));
    (void)layout;
    const int requestWord = static_cast<int>(DF_LM_FLAG | (static_cast<uint32_t>(list) & 0xFu) << DF_LM_IDX_SHIFT |
                                             static_cast<uint32_t>(listedId));
    int itemId = 0;
    WaitQueueRoom(dev, list, &itemId);

    // The driver copies the whole block; the words the operation does not use
    // carry nothing.
    TListedMotionCommand block{};
    block.SeqId = static_cast<uint32_t>(itemId);
    std::copy(params.begin(), params.end(), block.nParam);
    return g_WdmMgr.SendRequest(dev, requestWord, &block);
}

void CVexaKORDLmMgr::ResetForTest() {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Boards = {};
}

// The listed-motion bookkeeping of this process: per board, the axis masks of the
// 16 lists, which lists are started, the item id that the next queued item of each
// list carries, and the parameters that the application attached to item ids.
//
// Between LmxStart and LmxEnd of a list, a blocking move, speed pattern or
// interpolation-map change on one of the list's axes is not executed at once but
// queued to the driver as a listed item (QueueListedItem); the driver's thread
// hands it to the DSP when the DSP is ready for the list.
//
// Boards are addressed by device index. Nothing here is shared with other
// processes: another process that drives the same board runs its moves at once.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "core/board_table.h"
#include "platform/fork_guard.h"
#include "trovan/protocol.h"

inline constexpr int kLmLists = 16;

// The argument words that the block of queueable id `id` carries before its
// variable-length rest, and whether it has such a rest (DF_LISTED_IDS); -1 for an id
// that cannot be queued.
struct LmListedWords {
    int words;
    bool rest;
};
constexpr LmListedWords ListedWordsOf(int id) {
    switch (id) {
#define TROVAN_LM_WORDS(listedId, words, address, seq, name) \
    case listedId:                                           \
        return {words, (address) != 0};
        DF_LISTED_IDS(TROVAN_LM_WORDS)
#undef TROVAN_LM_WORDS
        default:
            return {-1, false};
    }
}
inline constexpr int kLmItemParams = 4;
// The driver takes items while fewer than this many are pending on the board.
inline constexpr int kLmMaxPendingItems = 1000;
// Pause between two looks at the pending-item count while the board is full.
inline constexpr uint32_t kLmRoomPollMs = 16;

// The parameters that the application attached to one item id.
struct TListedMotionUserParam {
    int ItemId;
    int ParamList[kLmItemParams];
};
static_assert(sizeof(TListedMotionUserParam) == 20, "a user-parameter entry is 20 bytes");

class CVexaKORDLmMgr {
public:
    CVexaKORDLmMgr() = default;
    virtual ~CVexaKORDLmMgr() = default;
    CVexaKORDLmMgr(const CVexaKORDLmMgr&) = delete;
    CVexaKORDLmMgr& operator=(const CVexaKORDLmMgr&) = delete;

    // dev is a device index 0 to 19, list 0 to 15, index 0 to 3: the exports check
    // the ranges before they call. Every operation returns 1 unless it says otherwise.

    // ORs the axes into the list's mask and marks the list started.
    int StartList(int dev, int list, int axisMask);
    // Clears the list's mask and marks it ended.
    int EndList(int dev, int list);
    bool IsListActive(int dev, int list) const;
    // The first list 0 to 15 of the board whose mask holds the axis: writes it to
    // *list (when not null) and returns 1; none: writes 16 and returns 0.
    int GetListOfAxis(int dev, int axis, int* list) const;

    int SetNextItemId(int dev, int list, int id);
    int GetNextItemId(int dev, int list, int* id) const;
    // Sets one parameter of the next item id's entry; the entry moves to the end of
    // the list's entries, so each item id keeps one entry.
    int SetNextItemParam(int dev, int list, int index, int value);
    // The parameter of the next item id's entry, 0 when it has none.
    int GetNextItemParam(int dev, int list, int index, int* value) const;
    // Asks the driver for the sequence id that the list runs and gives the
    // parameter attached to it, −1 when none is.
    int GetRunItemParam(int dev, int list, int index, int* value) const;

    // Blocks until the board holds fewer than 1,000 pending listed items (one
    // window message dispatched and 16 ms waited per look; no time-out), then
    // writes the list's next item id to *id.
    int WaitQueueRoom(int dev, int list, int* id) const;

    // The listed branch of a queueable export. When `axis` belongs to a started
    // list of the board, waits for room, sends the listed form `listedId` of the
    // operation with the list's next item id and `params` from word 65 on, and
    // returns the driver status of that request (the caller maps it); the call
    // does not wait for the operation. Otherwise returns nothing and sends nothing:
    // the export runs its immediate form. `params` are the id's words of
    // DF_LISTED_IDS (trovan/protocol.h), then for an id whose row says so the
    // variable-length rest; at most 34 parameters.
    std::optional<int> QueueListedItem(int dev, int axis, int listedId, std::initializer_list<int32_t> params);
    // The same for a list that the caller found: waits for room, sends the item and
    // returns the driver status. At most 34 parameters.
    int QueueToList(int dev, int list, int listedId, std::span<const int32_t> params);

    // Test seam: forgets every list, id and parameter. Never used by the product.
    void ResetForTest();
    // Test seam: StartList with `halfway` called between its two writes, the lock
    // held. Never used by the product.
    void StartListHalfwayForTest(int dev, int list, int axisMask, void (*halfway)()) {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Boards[dev].axisMask[list] |= axisMask;
        halfway();
        m_Boards[dev].activeMask |= 1 << list;
    }
    // The lock is held only for a moment: a fork takes it, and the child finds the
    // bookkeeping whole.
    void AcrossFork(plat::ForkStage stage) { plat::HoldAcrossFork(m_Lock, stage); }

private:
    struct BoardLists {
        int axisMask[kLmLists] = {};
        int activeMask = 0;
        int nextItemId[kLmLists] = {};
        std::vector<TListedMotionUserParam> userParams[kLmLists];
    };

    // The first entry of the list for the item id, or null.
    static const TListedMotionUserParam* FindEntry(const BoardLists& board, int list, int itemId);

    // One lock keeps the arrays whole when several threads use the exports; it is
    // never held across a request to the driver.
    mutable std::mutex m_Lock;
    std::array<BoardLists, kBoardTableSize> m_Boards;
};

extern CVexaKORDLmMgr& g_LmMgr;

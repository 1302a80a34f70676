// The listed-motion exports. Each writes its entry line before its checks; those
// that send a request write their exit line only when the request succeeded. Only
// the two sequence-mode exports print the board number.
#include <cstdint>

#include "core/api_frame.h"
#include "core/board_table.h"
#include "core/func_index.h"
#include "core/wdm_mgr.h"
#include "motion/lm_mgr.h"
#include "motion/move_checks.h"
#include "platform/debug_output.h"
#include "platform/errors.h"
#include "trovan/trovan.h"

namespace {

// Selectors 0 to 5 are accepted by LmxGetStates, six values in all; anything else is refused
// before the driver is asked.
constexpr int kMaxStateSelector = 5;

// Every argument check of these exports goes through here, so any bad argument gives the same
// invalid-parameter error (87), whichever check caught it.
void Check(bool ok) {
    if (!ok) plat::RaiseError(plat::kErrorInvalidParameter);
}

// Lists are numbered 0 to 15, matching the 16 lists that the bookkeeping holds per board.
void CheckList(int list) { Check(list >= 0 && list < kLmLists); }

// An item id's entry holds four parameters, so the index runs from 0 to 3.
void CheckParamIndex(int index) { Check(index >= 0 && index < kLmItemParams); }

// The list must be started in this process on this board.
void CheckActive(int dev, int list) {
    // This raises not-found rather than invalid-parameter, so a caller can tell an unstarted list
    // from a bad argument. The bookkeeping is kept per process, so a list started only by another
    // process fails here too.
    if (!g_LmMgr.IsListActive(dev, list)) plat::RaiseError(plat::kErrorNotFound);
}

// An export of (list, value) that sends `id` with both: LmxSuspend, LmxResume,
// LmxSetSeqId.
int ListValueRequest(const char* name, int funcIndex, int id, int board, int list, int value) {
    api::Frame f(name, funcIndex);
    return f.Run(
        [&] {
            f.Entry("(%d,%d)", list, value);
            const int dev = f.Board(board);
            CheckList(list);
            // Suspend, resume and set-seq-id do not consult the bookkeeping: the list need not be
            // started in this process. When the driver status maps to a failure, the exit line is
            // skipped and f.nError is returned.
            if (f.Map(g_WdmMgr.SendRequest(dev, id, list, value))) return f.nError;
            f.Exit("(%d,%d)", list, value);
            return f.nLastError;
        },
        "(%d,%d)", list, value);
}

// An export of (list, index, int var) that reads one parameter of the bookkeeping:
// LmxGetNextItemParam, LmxGetRunItemParam.
template <class Read>
int ItemParamRead(const char* name, int funcIndex, int board, int list, int index, int* value, Read read) {
    api::Frame f(name, funcIndex);
    // The pointer is kept as void* so that it can be printed with %p in the entry line and in
    // Run's trailing format, even when it is null.
    void* const p = value;
    return f.Run(
        [&] {
            f.Entry("(%d,%d,%p)", list, index, p);
            const int dev = f.Board(board);
            CheckList(list);
            CheckParamIndex(index);
            // The null check comes after the board, list and index checks, so with several bad
            // arguments those are the ones that are reported.
            Check(value != nullptr);
            // read fills *value, which the exit line then prints. For the run-item read, this is
            // where the driver is asked, outside the bookkeeping lock.
            read(dev);
            f.Exit("(%d,%d,%d)", list, index, *value);
            return f.nLastError;
        },
        "(%d,%d,%p)", list, index, p);
}

// LmxGetRunItemStaPos and LmxGetRunItemTargPos: checked, then nothing; the exit
// line prints what the variable holds.
int RunItemPosStub(const char* name, int funcIndex, int board, int list, int axis, double* pos) {
    api::Frame f(name, funcIndex);
    void* const p = pos;
    return f.Run(
        [&] {
            f.Entry("(%d,%d,%p)", list, axis, p);
            // The device index is not needed here, but the lookup still runs, so an invalid board
            // is refused.
            f.Board(board);
            CheckList(list);
            // The axis is checked only against 0 to 31, not against the list's axis mask.
            motion::CheckAxis(axis);
            Check(pos != nullptr);
            f.Exit("(%d,%d,%.2f)", list, axis, *pos);
            return f.nLastError;
        },
        "(%d,%d,%p)", list, axis, p);
}

}  // namespace

int LmxStart(int board, int list, int startValue, int axisMask) {
    api::Frame f("LmxStart", FI_LmxStart);
    return f.Run(
        [&] {
            f.Entry("(%d,%d,0x%08x)", list, startValue, axisMask);
            const int dev = f.Board(board);
            CheckList(list);
            // An empty mask is refused, because a list with no axes could never capture a queued
            // move.
            Check(axisMask != 0);
            // The list counts as started only once the driver has started it: a
            // refused start (a full DSP queue among them) leaves it as it was.
            int status = 0;
            g_WdmMgr.LmxStartRequest(dev, list, startValue, axisMask, &status);
            if (f.Map(status)) return f.nError;
            // The process-wide flag is set only after the driver accepted the start, just as the
            // bookkeeping is.
            motion::SetProcessFlag(g_bLmxStarted, 1);
            // StartList ORs the mask in, so a second start of the same list adds its axes (0x3
            // then 0x4 gives 0x7) instead of replacing them.
            g_LmMgr.StartList(dev, list, axisMask);
            f.Exit("(%d,%d,0x%08x)", list, startValue, axisMask);
            return f.nLastError;
        },
        "(%d,%d,0x%08x)", list, startValue, axisMask);
}

int LmxSuspend(int board, int list, int value) {
    return ListValueRequest("LmxSuspend", FI_LmxSuspend, DF_LM_SUSPEND, board, list, value);
}

int LmxResume(int board, int list, int value) {
    return ListValueRequest("LmxResume", FI_LmxResume, DF_LM_RESUME, board, list, value);
}

int LmxEnd(int board, int list) {
    api::Frame f("LmxEnd", FI_LmxEnd);
    return f.Run(
        [&] {
            f.Entry("(%d)", list);
            const int dev = f.Board(board);
            CheckList(list);
            // Only a list started in this process can be ended. An unstarted one raises not-found
            // before anything is sent.
            CheckActive(dev, list);
            // The bookkeeping is cleared and the flag reset before the request. Even when the
            // driver then refuses the end, later blocking moves on the list's axes run at once
            // instead of being queued.
            g_LmMgr.EndList(dev, list);
            motion::SetProcessFlag(g_bLmxStarted, 0);
            if (f.Map(g_WdmMgr.SendRequest(dev, DF_LM_END, list))) return f.nError;
            f.Exit("(%d)", list);
            return f.nLastError;
        },
        "(%d)", list);
}

int LmxGetStates(int board, int list, int selector, int* value) {
    api::Frame f("LmxGetStates", FI_LmxGetStates);
    void* const p = value;
    return f.Run(
        [&] {
            f.Entry("(%d,%d,%p)", list, selector, p);
            // The caller's variable is zeroed before any check, so a refused call still leaves 0
            // in it when the pointer is not null.
            if (value) *value = 0;
            const int dev = f.Board(board);
            CheckList(list);
            Check(selector >= 0 && selector <= kMaxStateSelector);
            Check(value != nullptr);
            // The states are read only for a list started in this process. The selector and
            // pointer checks come first.
            CheckActive(dev, list);
            if (f.Map(g_WdmMgr.SendRequest(dev, DF_LM_GET_STATES, list, selector, value))) return f.nError;
            f.Exit("(%d,%d,%d)", list, selector, *value);
            return f.nLastError;
        },
        "(%d,%d,%p)", list, selector, p);
}

int LmxSetSeqMode(int board, int value1, int value2) {
    api::Frame f("LmxSetSeqMode", FI_LmxSetSeqMode);
    return f.Run(
        [&] {
            f.Entry("(%d,%d,%d)", board, value1, value2);
            // Only the board lookup can refuse this call.
            f.Board(board);
            f.Exit("(%d,%d,%d)", board, value1, value2);
            return f.nLastError;
        },
        "(%d,%d,%d)", board, value1, value2);
}

int LmxGetSeqMode(int board, int value, int* mode) {
    api::Frame f("LmxGetSeqMode", FI_LmxGetSeqMode);
    void* const p = mode;
    return f.Run(
        [&] {
            f.Entry("(%d,%d,%p)", board, value, p);
            // Only the board lookup and the null check can refuse this call.
            f.Board(board);
            Check(mode != nullptr);
            f.Exit("(%d,%d,%d)", board, value, *mode);
            return f.nLastError;
        },
        "(%d,%d,%p)", board, value, p);
}

int LmxSetNextItemId(int board, int list, int id) {
    api::Frame f("LmxSetNextItemId", FI_LmxSetNextItemId);
    return f.Run(
        [&] {
            f.Entry("(%d,%d)", list, id);
            const int dev = f.Board(board);
            CheckList(list);
            // Any id from 0 upward is accepted; only a negative id is refused.
            Check(id >= 0);
            // There is no started-list check, so the next item id can be set before LmxStart.
            // Items queued afterwards carry it.
            g_LmMgr.SetNextItemId(dev, list, id);
            plat::DebugTrace("NextItemId LmIdx [ %d ] SeqId [ %d ]\n", list, id);
            f.Exit("(%d,%d)", list, id);
            return f.nLastError;
        },
        "(%d,%d)", list, id);
}

int LmxGetNextItemId(int board, int list, int* id) {
    api::Frame f("LmxGetNextItemId", FI_LmxGetNextItemId);
    void* const p = id;
    return f.Run(
        [&] {
            f.Entry("(%d,%p)", list, p);
            const int dev = f.Board(board);
            CheckList(list);
            Check(id != nullptr);
            // This reads the process's bookkeeping only; the driver is not asked.
            g_LmMgr.GetNextItemId(dev, list, id);
            f.Exit("(%d,%d)", list, *id);
            return f.nLastError;
        },
        "(%d,%p)", list, p);
}

int LmxSetNextItemParam(int board, int list, int index, int value) {
    api::Frame f("LmxSetNextItemParam", FI_LmxSetNextItemParam);
    return f.Run(
        [&] {
            f.Entry("(%d,%d,%d)", list, index, value);
            const int dev = f.Board(board);
            CheckList(list);
            CheckParamIndex(index);
            // The entry is keyed by the current next item id. Setting a parameter while the next
            // id is 5, then changing the id to 6, leaves id 5's entry in place and starts a new
            // one for 6.
            g_LmMgr.SetNextItemParam(dev, list, index, value);
            f.Exit("(%d,%d,%d)", list, index, value);
            return f.nLastError;
        },
        "(%d,%d,%d)", list, index, value);
}

int LmxGetNextItemParam(int board, int list, int index, int* value) {
    // When the next item id has no entry, 0 is written.
    return ItemParamRead("LmxGetNextItemParam", FI_LmxGetNextItemParam, board, list, index, value,
                         [&](int dev) { g_LmMgr.GetNextItemParam(dev, list, index, value); });
}

int LmxGetRunItemParam(int board, int list, int index, int* value) {
    // The driver reports the sequence id that the list is running, and that id's entry supplies
    // the parameter. When it has none, −1 is written.
    return ItemParamRead("LmxGetRunItemParam", FI_LmxGetRunItemParam, board, list, index, value,
                         [&](int dev) { g_LmMgr.GetRunItemParam(dev, list, index, value); });
}

int LmxGetRunItemStaPos(int board, int list, int axis, double* pos) {
    return RunItemPosStub("LmxGetRunItemStaPos", FI_LmxGetRunItemStaPos, board, list, axis, pos);
}

int LmxGetRunItemTargPos(int board, int list, int axis, double* pos) {
    return RunItemPosStub("LmxGetRunItemTargPos", FI_LmxGetRunItemTargPos, board, list, axis, pos);
}

int LmxSetSeqId(int board, int list, int seqId) {
    // This only sends the value to the driver; the next item id in the bookkeeping is left
    // unchanged.
    return ListValueRequest("LmxSetSeqId", FI_LmxSetSeqId, DF_LM_SET_SEQ_ID, board, list, seqId);
}

int LmxGetSeqId(int board, int list, int* seqId) {
    api::Frame f("LmxGetSeqId", FI_LmxGetSeqId);
    void* const p = seqId;
    return f.Run(
        [&] {
            f.Entry("(%d,%p)", list, p);
            const int dev = f.Board(board);
            CheckList(list);
            Check(seqId != nullptr);
            // The sequence id comes straight from the driver, with no started-list check.
            if (f.Map(g_WdmMgr.SendRequest(dev, DF_LM_GET_SEQ_ID, list, seqId))) return f.nError;
            f.Exit("(%d,%d)", list, *seqId);
            return f.nLastError;
        },
        "(%d,%p)", list, p);
}

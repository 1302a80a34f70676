// The pulse-module two-channel motion exports: the channels of a node's first
// module, selected by a mask (bit 0 channel 0, bit 1 channel 1), started, stopped
// and watched together. The moves carry `count` values, value i for the i-th
// selected channel, and choose the form of their lines by the count: "[%d,%d]" for
// two values, "[%d]" for one, no line for any other count.
#include "core/api_frame.h"
#include "core/func_index.h"
#include "core/wdm_mgr.h"
#include "netio/pm_frame.h"
#include "netio/pm_requests.h"
#include "platform/numeric.h"
#include "trovan/trovan.h"

using pm::OnFailure;

namespace {

// Both the shown values and the pulses are sized by this, so a count above it is refused before
// any value is read.
constexpr int kMaxCount = pm::kUnitChannels;  // a record carries one value per channel

using pm::ChannelList;
using pm::ListOf;
// The highest mask built from bits 0 and 1 only; the done and wait exports refuse anything above
// it, such as mask 4.
constexpr int kMaxMask = 3;

// The two forms of a move's line; null: the line is not written.
struct Forms {
    // The form for a count of 2; `one` is the form for a count of 1.
    const char* two;
    const char* one;
};

// One row per move export: absolute picks the "to" request, blocking adds a wait for motion end
// after the start, nodeCode is what a bad node raises, and the Forms give each step's line, where
// kNone writes none.
struct MxMoveKind {
    const char* name;
    int funcIndex;
    bool absolute;
    bool blocking;
    // Passed to CheckNode as its code: kMove raises kCodeInvalidParameter for a bad node, the
    // other moves kCodeCheck.
    uint32_t nodeCode;
    Forms firstEntry;    // before the pre-check
    Forms secondEntry;   // before the request
    // Printed with board, node, the refused channel and then the wait mode; a three-field form
    // leaves the wait mode unprinted.
    const char* refusal; // −61, −62: board, node, channel (and the wait mode)
    Forms failed;        // a failed start, at the error level
    Forms started;       // after the start
    Forms ended;         // after the wait
};

// Forms without the wait mode; a wait mode passed to them stays unprinted.
constexpr Forms kPlain{"(%d,%d,0x%08x,[%d,%d])", "(%d,%d,0x%08x,[%d])"};
constexpr Forms kWithWait{"(%d,%d,0x%08x,[%d,%d],%d)", "(%d,%d,0x%08x,[%d],%d)"};
constexpr Forms kNone{nullptr, nullptr};

// Relative and non-blocking: it returns after the started line, so it has no ended line.
constexpr MxMoveKind kMoveStart{"PmMxMoveStart", FI_PmMxMoveStart, false, false, pm::kCodeCheck,
                                kPlain, kPlain, "(%d,%d,%d)", kPlain, kPlain, kNone};
constexpr MxMoveKind kMoveToStart{"PmMxMoveToStart", FI_PmMxMoveToStart, true, false, pm::kCodeCheck,
                                  kPlain, kPlain, "(%d,%d,%d)", kPlain, kPlain, kNone};
// Relative and blocking: there is no line right after the start, and the plain ended line comes
// only after the wait succeeds.
constexpr MxMoveKind kMove{"PmMxMove", FI_PmMxMove, false, true, pm::kCodeInvalidParameter,
                           {"(%d,%d,0x%08x,[%d,%d],%d)", "(%d,%d,0x%08x,[%d],d)"}, kWithWait, "(%d,%d,%d)",
                           kWithWait, kNone, kPlain};
// Absolute and blocking: it writes its started line before the wait and no line after it.
constexpr MxMoveKind kMoveTo{"PmMxMoveTo", FI_PmMxMoveTo, true, true, pm::kCodeCheck,
                             {"(%d,%d,0x%08x,[%d,%d],%d)", "(%d,%d,0x%8x,[%d],d)"},
                             {"(%d,%d,0x%08x,[%d,%d],%d)", "(%d,%d,0x%8x,[%d],d)"}, "(%d,%d,%d,%d)",
                             kWithWait, kWithWait, kNone};

enum class LineKind { kEntry, kExit, kErrorExit };

// One line of a move in the form for its count; the wait mode follows the values
// (a form without it leaves it unprinted).
void MoveLine(api::Frame& f, const MxMoveKind& kind, LineKind line, const Forms& forms, int node, int count,
              int mask, const int (&v)[kMaxCount], int waitMode) {
    // Any count other than 1 or 2 writes nothing, so a count of 0 passes MxMove's range check with
    // all its lines skipped.
    const char* form = count == 2 ? forms.two : count == 1 ? forms.one : nullptr;
    if (form == nullptr) return;
    // The same values go to whichever writer is chosen; the form's own specifiers decide how many
    // of them print.
    auto write = [&](auto... values) {
        switch (line) {
            case LineKind::kEntry: f.Entry(form, values...); break;
            case LineKind::kExit: f.Exit(form, values...); break;
            // f.nLastError is the mapped start failure here, since MxMove copies f.nError into it
            // before this call.
            case LineKind::kErrorExit: pm::ErrorLevelExit(kind.name, kind.funcIndex, f.nLastError, form, values...); break;
        }
    };
    // The wait mode is the sixth value for two values and the fifth for one.
    if (count == 2) write(node, count, mask, v[0], v[1], waitMode);
    else write(node, count, mask, v[0], waitMode);
}

// The shared path of the four move exports: checks, entry line, channel list from the mask, pulse
// conversion, pre-check, start request and, for blocking kinds, the wait.
int MxMove(const MxMoveKind& kind, int board, int node, int count, int mask, const double* values, int waitMode) {
    api::Frame f(kind.name, kind.funcIndex);
    const void* p = values;
    // The frame's own failure line prints the values pointer rather than the values, and prints
    // the wait mode only for blocking kinds.
    const char* const errorArgs = kind.blocking ? "(%d,%d,0x%08x,%p,%d)" : "(%d,%d,0x%08x,%p)";
    return f.Run(
        [&] {
            const int dev = f.Board(board);
            pm::CheckNode(node, kind.nodeCode);
            pm::CheckPointer(values, pm::kCodeInvalidParameter);
            // Only the blocking kinds check the wait mode; the Start exports always pass 0.
            if (kind.blocking) pm::CheckValue(waitMode == 0 || waitMode == 1);
            // The record holds two values: a count outside 0 to 2 reads and sends nothing.
            if (count < 0 || count > kMaxCount) return static_cast<int>(DF_ERR_INVALID_CHANNEL);
            // Entries at or beyond count stay 0 and are never printed.
            int shown[kMaxCount] = {0, 0};
            for (int i = 0; i < count; ++i) shown[i] = plat::TruncToInt32(values[i]);
            MoveLine(f, kind, LineKind::kEntry, kind.firstEntry, node, count, mask, shown, waitMode);

            const ChannelList list = ListOf(mask);
            // The smaller of the two: mask 3 with count 1 converts one value, and so does mask 1
            // with count 2; the other pulse stays 0 and is still sent.
            const int moved = list.cnt < count ? list.cnt : count;
            int pulses[kMaxCount] = {0, 0};
            // Value i is converted for the i-th listed channel: mask 2 with count 1 converts
            // values[0] for channel 1.
            for (int i = 0; i < moved; ++i) pulses[i] = pm::DistToPulses(board, node, list.Channel[i], values[i]);
            int refused = 0;
            // The pre-check covers every channel in the mask, list.cnt of them, even when count is
            // smaller.
            if (const pm::PreCheck pre = pm::PreCheckList(f, dev, node, list, list.cnt, &refused); pre.result != 0) {
                if (pre.exitLine) f.Exit(kind.refusal, board, node, refused, waitMode);
                return pre.result;
            }
            MoveLine(f, kind, LineKind::kEntry, kind.secondEntry, node, count, mask, shown, waitMode);

            const int status = kind.absolute ? g_WdmMgr.PmMxMoveToStartRequest(dev, node, count, mask, pulses)
                                             : g_WdmMgr.PmMxMoveStartRequest(dev, node, count, mask, pulses);
            if (f.Map(status)) {
                // Copied so that the error-level line and the return value both carry the mapped
                // failure.
                f.nLastError = f.nError;
                MoveLine(f, kind, LineKind::kErrorExit, kind.failed, node, count, mask, shown, waitMode);
                return f.nLastError;
            }
            MoveLine(f, kind, LineKind::kExit, kind.started, node, count, mask, shown, waitMode);
            if (!kind.blocking) return f.nLastError;

            bool sawError = false;
            // Only the first `moved` channels of the list are waited on; a nonzero polling result
            // is returned as it is, with no closing line.
            if (const int polled = pm::WaitMotionEnd(dev, node, list.Channel, moved, waitMode, &sawError))
                return polled;
            // A channel reported an error during the motion, so the motion error is returned and
            // the ended line is skipped.
            if (sawError) return static_cast<int>(API_ERR_PM_MOTION_ERROR);
            MoveLine(f, kind, LineKind::kExit, kind.ended, node, count, mask, shown, waitMode);
            return f.nLastError;
        },
        errorArgs, node, count, mask, p, waitMode);
}

// The done and wait exports refuse a count or mask themselves, with their line.
bool CountAndMaskValid(int count, int mask) { return count >= 0 && count <= kMaxCount && mask >= 0 && mask <= kMaxMask; }

}  // namespace

// The wait mode is fixed at 0 because this kind never waits.
int PmMxMoveStart(int board, int node, int count, int mask, const double* values) {
    return MxMove(kMoveStart, board, node, count, mask, values, 0);
}

int PmMxMove(int board, int node, int count, int mask, const double* values, int waitMode) {
    return MxMove(kMove, board, node, count, mask, values, waitMode);
}

int PmMxMoveToStart(int board, int node, int count, int mask, const double* values) {
    return MxMove(kMoveToStart, board, node, count, mask, values, 0);
}

int PmMxMoveTo(int board, int node, int count, int mask, const double* values, int waitMode) {
    return MxMove(kMoveTo, board, node, count, mask, values, waitMode);
}

// The pre-check runs before the entry line, and its refusal line fills args with board and node in
// the first two fields.
int PmMxVMoveStart(int board, int node, int count, int mask, int directionMask) {
    api::Frame f("PmMxVMoveStart", FI_PmMxVMoveStart);
    const char* const args = "(%d,%d,0x%08x,0x%08x)";
    return f.Run(
        [&] {
            const int dev = f.Board(board);
            pm::CheckNode(node);
            const ChannelList list = ListOf(mask);
            int refused = 0;
            if (const pm::PreCheck pre = pm::PreCheckList(f, dev, node, list, list.cnt, &refused); pre.result != 0) {
                if (pre.exitLine) f.Exit(args, board, node, mask, directionMask);
                return pre.result;
            }
            f.Entry(args, node, count, mask, directionMask);
            // Count is sent unchecked; only the mask decides which channels were pre-checked.
            if (f.Map(g_WdmMgr.SendRequest(dev, DF_NETIO_PM_MX_VMOVE_START, node, count, mask, directionMask)))
                return pm::EndAtErrorLevel(f, "PmMxVMoveStart", FI_PmMxVMoveStart, f.nError, args, node, count, mask,
                                           directionMask);
            f.Exit(args, node, count, mask, directionMask);
            return f.nLastError;
        },
        args, node, count, mask, directionMask);
}

int PmMxStop(int board, int node, int count, int mask, int mode) {
    api::Frame f("PmMxStop", FI_PmMxStop);
    const char* const args = "(%d,%d,0x%08x,%d)";
    return f.Run(
        [&] {
            const int dev = f.Board(board);
            pm::CheckNode(node);
            // A mode other than 0 or 1 raises through CheckValue; count and mask go to the request
            // unchecked.
            pm::CheckValue(mode == 0 || mode == 1);
            f.Entry(args, node, count, mask, mode);
            if (f.Map(g_WdmMgr.SendRequest(dev, DF_NETIO_PM_MX_STOP, node, count, mask, mode))) return f.nError;
            f.Exit(args, node, count, mask, mode);
            return f.nLastError;
        },
        args, node, count, mask, mode);
}

int PmMxStopEmg(int board, int node, int count, int mask) {
    // Count and mask are sent as given, and a failure writes no line.
    return pm::SetInts("PmMxStopEmg", FI_PmMxStopEmg, board, node, DF_NETIO_PM_MX_STOP_EMG,
                       {"(%d,%d,0x%08x)", OnFailure::kNoLine}, count, mask);
}

int PmMxIsDone(int board, int node, int count, int mask, int* done) {
    api::Frame f("PmMxIsDone", FI_PmMxIsDone);
    const void* p = done;
    return f.Run(
        [&] {
            const int dev = f.Board(board);
            pm::CheckNode(node);
            // A count outside 0 to 2 or a mask outside 0 to 3 is refused with
            // DF_ERR_INVALID_CHANNEL before the pointer is checked.
            if (!CountAndMaskValid(count, mask))
                return pm::EndAtErrorLevel(f, "PmMxIsDone", FI_PmMxIsDone, DF_ERR_INVALID_CHANNEL, "(%d,%d,0x%08x,%p)",
                                           node, count, mask, p);
            pm::CheckPointer(done);
            f.Entry("(%d,%d,0x%08x,%p)", node, count, mask, p);
            // Only the mask picks the polled channels; count is range-checked and printed but
            // plays no other part.
            const ChannelList list = ListOf(mask);
            bool allIdle = true;
            bool anyError = false;
            // A nonzero polling status returns without an exit line, and anyError has no effect on
            // done.
            if (const int status = pm::PollList(dev, node, list, &allIdle, &anyError)) return status;
            *done = allIdle ? 1 : 0;
            f.Exit("(%d,%d,0x%08x,%d)", node, count, mask, *done);
            return f.nLastError;
        },
        "(%d,%d,0x%08x,%p)", node, count, mask, p);
}

int PmMxWaitDone(int board, int node, int count, int mask) {
    api::Frame f("PmMxWaitDone", FI_PmMxWaitDone);
    const char* const args = "(%d,%d,0x%08x)";
    return f.Run(
        [&] {
            const int dev = f.Board(board);
            pm::CheckNode(node);
            if (!CountAndMaskValid(count, mask))
                return pm::EndAtErrorLevel(f, "PmMxWaitDone", FI_PmMxWaitDone, DF_ERR_INVALID_CHANNEL, args, node,
                                           count, mask);
            f.Entry(args, node, count, mask);
            // Waits until every channel in the mask is idle; a nonzero result returns without the
            // exit line.
            if (const int status = pm::WaitListIdle(dev, node, ListOf(mask))) return status;
            f.Exit(args, node, count, mask);
            return f.nLastError;
        },
        args, node, count, mask);
}

// The real-time status exports: the driver's enable and node flags, the update
// interval, and the process's view of the block.
#include "core/api_frame.h"
#include "core/board_table.h"
#include "core/func_index.h"
#include "core/kord_log.h"
#include "core/rts_exports.h"
#include "core/wdm_mgr.h"
#include "platform/errors.h"
#include "trovan/trovan.h"

namespace {

// The checks whose code is -10 (the export returns 10).
constexpr uint32_t kCodeCheck = static_cast<uint32_t>(-10);

// Anything but 0 or 1 raises invalid parameter inside the guarded lambda, so the export ends
// before any request is sent; for example 2 or -1 both raise here.
void CheckFlagArg(int value) {
    if (value != 0 && value != 1) plat::RaiseError(plat::kErrorInvalidParameter);
}

}  // namespace

void rts::MapBoardZeroView() {
    // A view mapped for a session that an unload ended meanwhile is gone with it.
    const unsigned session = g_WdmMgr.m_nSession;
    // The request runs as a complete export with its own log lines. Any nonzero result returns
    // before PublishView, and PublishView receives the session number that was read before the
    // request began.
    void* view = nullptr;
    if (AdvGetRtsMemPtr(0, &view) != 0) return;
    PublishView(static_cast<TRtsMemory*>(view), session);
}

int AdvGetRtsMemPtr(int board, void** view) {
    api::Frame f("AdvGetRtsMemPtr", FI_AdvGetRtsMemPtr);
    // p keeps the caller's address for the trailing format arguments, which describe the error
    // line when the lambda raises or the request fails.
    void* const p = view;
    return f.Run(
        [&] {
            // The board is checked before the pointer, so an unknown board is reported even when
            // view is null.
            const int dev = f.Board(board);
            if (!view) plat::RaiseError(plat::kErrorInvalidParameter);
            f.Entry("(%p)", p);
            // A nonzero result from Map ends the export with f.nError and no exit line. Otherwise
            // the driver has written the block's address into *view, and the exit line prints it.
            if (f.Map(g_WdmMgr.SendRequest(dev, DF_AV_GET_RTS_MEMPTR, view))) return f.nError;
            f.Exit("(%p)", *view);
            return f.nLastError;
        },
        "(%p)", p);
}

int AdvSetRtsEnable(int board, int enable) {
    api::Frame f("AdvSetRtsEnable", FI_AdvSetRtsEnable);
    return f.Run(
        [&] {
            // The process's mode changes first, before the board and the value are
            // checked: a board that is not loaded still switches it.
            if (enable == 1) {
                rts::MapBoardZeroView();  // board 0's block, whatever board is named
            } else if (enable == 0) {
                g_bRtsMode = 0;  // the view stays, so a later enable gets it back
            }
            const int dev = f.Board(board);
            // The mode switch above happens only for exactly 0 or 1. A value such as 2 changes
            // nothing in the process and then raises here.
            CheckFlagArg(enable);
            f.Entry("(%d)", enable);
            // A refused request returns here with the process's mode already switched.
            if (f.Map(g_WdmMgr.SendRequest(dev, DF_AV_SET_RTS_ENABLE, enable))) return f.nError;
            f.Exit("(%d)", enable);
            return f.nLastError;
        },
        "(%d)", enable);
}

int AdvGetRtsEnable(int board, unsigned* enable) {
    api::Frame f("AdvGetRtsEnable", FI_AdvGetRtsEnable);
    void* const p = enable;
    return f.Run(
        [&] {
            const int dev = f.Board(board);
            if (!enable) plat::RaiseError(plat::kErrorInvalidParameter);
            f.Entry("(%p)", p);
            if (f.Map(g_WdmMgr.SendRequest(dev, DF_AV_GET_RTS_ENABLE, enable))) return f.nError;
            f.Exit("(%u)", *enable);
            return f.nLastError;
        },
        "(%p)", p);
}

int AdvSetRtsMode(int board, int node, int on) {
    api::Frame f("AdvSetRtsMode", FI_AdvSetRtsMode);
    return f.Run(
        [&] {
            const int dev = f.Board(board);
            // Node runs 0 to 31. Node 32 or -1 raises the -10 check, which the export returns as
            // 10.
            if (node < 0 || node > 31) plat::RaiseError(kCodeCheck);
            CheckFlagArg(on);
            f.Entry("(%d, %d)", node, on);
            if (f.Map(g_WdmMgr.SendRequest(dev, DF_AV_SET_RTS_MODE, node, on))) return f.nError;
            f.Exit("(%d, %d)", node, on);
            return f.nLastError;
        },
        "(%d, %d)", node, on);
}

int AdvGetRtsMode(int board, int node, int* on) {
    api::Frame f("AdvGetRtsMode", FI_AdvGetRtsMode);
    void* const p = on;
    return f.Run(
        [&] {
            const int dev = f.Board(board);
            if (node < 0 || node > 31) plat::RaiseError(kCodeCheck);
            if (!on) plat::RaiseError(plat::kErrorInvalidParameter);
            f.Entry("(%d, %p)", node, p);
            if (f.Map(g_WdmMgr.SendRequest(dev, DF_AV_GET_RTS_MODE, node, on))) return f.nError;
            // The success line is printed directly at this export's function level in place of
            // Exit. It carries the node and the flag that the driver wrote.
            g_Log.Print(g_Log.GetFuncLevel(FI_AdvGetRtsMode), "AdvGetRtsMode(%d, %d), %d %d - -", node, *on,
                        f.nLastError, f.nLastError);
            return f.nLastError;
        },
        "(%d, %p)", node, p);
}

int AdvSetRtsUpdateInterval(int board, int interval) {
    api::Frame f("AdvSetRtsUpdateInterval", FI_AdvSetRtsUpdateInterval);
    return f.Run(
        [&] {
            const int dev = f.Board(board);
            // The check is a lower bound only: 0 or any negative interval gives 10, and no upper
            // bound is checked before the driver sees the value.
            if (interval < 1) plat::RaiseError(kCodeCheck);
            f.Entry("(%d)", interval);
            if (f.Map(g_WdmMgr.SendRequest(dev, DF_AV_SET_RTS_UPDATE_INTERVAL, interval))) return f.nError;
            f.Exit("(%d)", interval);
            return f.nLastError;
        },
        "(%d)", interval);
}

int AdvGetRtsUpdateInterval(int board, unsigned* interval) {
    api::Frame f("AdvGetRtsUpdateInterval", FI_AdvGetRtsUpdateInterval);
    void* const p = interval;
    return f.Run(
        [&] {
            const int dev = f.Board(board);
            // A null pointer here raises the -10 check, so the export returns 10 rather than the
            // invalid-parameter code that the other getters raise.
            if (!interval) plat::RaiseError(kCodeCheck);
            f.Entry("(%p)", p);
            if (f.Map(g_WdmMgr.SendRequest(dev, DF_AV_GET_RTS_UPDATE_INTERVAL, interval))) return f.nError;
            f.Exit("(%u)", *interval);
            return f.nLastError;
        },
        "(%p)", p);
}

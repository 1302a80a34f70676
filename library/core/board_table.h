// The process's board table, which maps the board numbers that the boards report
// (0 to 15) to the transport's device indexes, and the process flags that other
// exports set and read. Nothing here is shared between processes; everything is
// zero when the library is loaded.
#pragma once

#include <atomic>

#include "core/wdm_mgr.h"

struct TRtsMemory;  // the driver's real-time status block

// The table holds one entry per device the transport can open.
inline constexpr int kBoardTableSize = CVexaKORDWdmMgr::kMaxDevices;
// Board numbers come from four strap lines.
inline constexpr int kMaxBoardNumber = 15;

// The table is written by GnLoadDevice while exports on other threads read it, so
// each entry is read and written whole.
//
// Board number of each device, by device index, in enumeration order (the driver
// writes each entry). The board lookup scans the first g_nBoardCount entries.
extern std::atomic<int> g_BoardIdList[kBoardTableSize];
// Device index of each board number (the board number is the index).
extern std::atomic<int> g_DevIndexOfBoard[kBoardTableSize];
// Devices of the last successful GnLoadDevice; kept by GnUnloadDevice.
extern std::atomic<int> g_nBoardCount;

// This process's view of the real-time status block of board 0, null when none.
// Read it through rts::ViewReader: the view is unmapped when its handle closes.
extern std::atomic<TRtsMemory*> g_pRtsMem;
// 1: position, speed and torque queries read g_pRtsMem instead of asking the driver.
extern std::atomic<int> g_bRtsMode;
// 1 after a homing move started, 0 after a single-axis, multi-axis or interpolated move started.
extern int g_bHomeStarted;
// 1 between LmxStart and LmxEnd.
extern int g_bLmxStarted;

namespace rts {

// A read of the view: while one is held, the view it found stays mapped (the
// unload waits for it). Hold it only to copy from the view; nothing in its scope
// may fault or throw past it.
class ViewReader {
public:
    ViewReader() noexcept;
    ~ViewReader();
    ViewReader(const ViewReader&) = delete;
    ViewReader& operator=(const ViewReader&) = delete;
    // The view, or null when there is none.
    const TRtsMemory* View() const { return view_; }

private:
    const TRtsMemory* view_;
};

// Makes `view` the process's view and switches the real-time mode on, unless the
// session it was asked for (CVexaKORDWdmMgr::m_nSession then) is over. Returns
// whether it did.
bool PublishView(TRtsMemory* view, unsigned session);
// Takes the view away and switches the mode off, and returns once no reader holds
// it: the unload's step before it closes the handles.
void WithdrawView();
// In a forked child: the parent's view is not the child's, and no thread of the
// child reads it or holds the publishing lock.
void ForgetInheritedView();

// Test seam: where a test can hold a thread up: a reader that found a view, before
// it copies from it, and PublishView before it looks at the session. `hook` runs
// there (none when null) and must not throw. Never used by the product.
enum class SeamPoint { kRead, kPublish };
void SetSeamForTest(void (*hook)(SeamPoint));

}  // namespace rts

namespace boards {

// The device index of a loaded board number; raises ERROR_NOT_FOUND (1168) when
// the first g_nBoardCount entries of g_BoardIdList do not hold it. This is the
// export frame's board lookup once a table has been loaded.
int DeviceOfBoard(int board);

// Makes DeviceOfBoard the frame's board lookup.
void InstallBoardLookup();

// Test seam: empties the table as a fresh process has it (count 0, entries 0) and
// takes the lookup out of the frame again. Never used by the product.
void ResetBoardTableForTest();

}  // namespace boards

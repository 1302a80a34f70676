// The process's board table, which maps the board numbers that the boards report
// (0 to 15) to the transport's device indexes, and the process flags that other
// exports set and read. Nothing here is shared between processes; everything is
// zero when the library is loaded.
#pragma once

#include "core/wdm_mgr.h"

struct TRtsMemory;  // the driver's real-time status block

// The table holds one entry per device the transport can open.
inline constexpr int kBoardTableSize = CVexaKORDWdmMgr::kMaxDevices;
// Board numbers come from four strap lines.
inline constexpr int kMaxBoardNumber = 15;

// Board number of each device, by device index, in enumeration order (the driver
// writes each entry). The board lookup scans the first g_nBoardCount entries.
extern int g_BoardIdList[kBoardTableSize];
// Device index of each board number (the board number is the index).
extern int g_DevIndexOfBoard[kBoardTableSize];
// Devices of the last successful GnLoadDevice; kept by GnUnloadDevice.
extern int g_nBoardCount;

// This process's view of the real-time status block of board 0, null when none.
extern TRtsMemory* g_pRtsMem;
// 1: position, speed and torque queries read g_pRtsMem instead of asking the driver.
extern int g_bRtsMode;
// 1 after a homing move started, 0 after a single-axis, multi-axis or interpolated move started.
extern int g_bHomeStarted;
// 1 between LmxStart and LmxEnd.
extern int g_bLmxStarted;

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

// What device loading shares with the real-time status exports.
#pragma once

namespace rts {

// Maps the real-time status block of board number 0 into the process
// (AdvGetRtsMemPtr) and, when that succeeded, points g_pRtsMem at the view and
// sets g_bRtsMode to 1, unless the session was closed meanwhile; otherwise both
// stay as they were.
void MapBoardZeroView();

}  // namespace rts

/*
 * Device loading and the board-addressing device exports.
 *
 * Applications address a board by the board number (0 to 15) that it reports
 * from its straps. GnLoadDevice opens every board and must come first; until
 * then every export given a board number returns -1168 (ERROR_NOT_FOUND).
 * GnUnloadDevice closes the boards; afterwards an export given a board number
 * that was loaded returns -4319 (ERROR_DEVICE_NOT_AVAILABLE), any other -1168.
 */
#ifndef TROVAN_API_DEVICE_H
#define TROVAN_API_DEVICE_H

#include "trovan/trovan.h"

TROVAN_EXTERN_C_BEGIN

/*
 * Opens every board (at most 20), reads their board numbers and servo-axis
 * counts and has the driver load each board's node table. Results, each only
 * when its pointer is not null: the number of boards, their board numbers in
 * ascending order (room for one int per board), the total servo axes of all
 * boards. -110: no board found; -183: two boards report the same number (no
 * board is left open); any other failure closes every board and is returned.
 * Calling it again while loaded reloads the same boards.
 */
TROVAN_API int GnLoadDevice(int* pBoardCount, int* pBoardIdList, int* pTotalAxes);

/* Closes every board. Always 0, also when nothing was loaded. */
TROVAN_API int GnUnloadDevice(void);

/* One bit per servo axis (0 to 31) present on the board. -87: mask is null. */
TROVAN_API int GnGetAxisMap(int board, unsigned* mask);

TROVAN_EXTERN_C_END

#endif

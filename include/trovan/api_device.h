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

/*
 * Emergency stops. The exports below that stop axes stop each axis of the board's
 * axis map the way it moves: an axis of a running interpolation through the map
 * that this process defined for it, any other axis (also one whose map another
 * process defined) with the single-axis stop, which ends its interpolation as
 * well. Every axis is stopped even when a stop fails; the first failure is
 * returned.
 */

/* Network communication of node 0 to 31: state 0 to 3 (3 restarts the whole
 * network) and a value for the DSP. Stops every axis at once first and has the
 * driver load the node table again afterwards. */
TROVAN_API int GnSetCommStates(int board, int node, int state, int value);
/* Selector 0: the network's communication state byte, 1: the mask of nodes that
 * communicate, 2: the DSP's reply sequence; any other selector gives 0. */
TROVAN_API int GnGetCommStates(int board, int node, int selector, int* value);
/* GnSetCommStates(board, 0, 3, -1). */
TROVAN_API int GnResetComm(int board);
/* Network cycle period (at least 1). The DSP is reset so that the period takes
 * effect: the call blocks for more than 5 s. */
TROVAN_API int GnSetCommPeriod(int board, int period);
TROVAN_API int GnGetCommPeriod(int board, int* period);

/* Simulation mode of an axis (0 off): the drive is simulated; in an empty node
 * slot a simulated servo drive appears. The node table is loaded again. */
TROVAN_API int GnSetSimulMode(int board, int axis, int mode);
TROVAN_API int GnGetSimulMode(int board, int axis, int* mode);

/* The emergency hold of an axis, shared by every process and board by axis number:
 * on 1 refuses the axis's moves and servo on, and stops the axis, decelerating
 * (decel 1) or at once (decel 0); on 0 clears the hold and sends nothing. */
TROVAN_API int GnSetEmergency(int board, int axis, int decel, int on);
TROVAN_API int GnGetEmergency(int board, int axis, int* decel, int* on);
/* The same for every axis of every loaded board (-1168 when none is loaded). */
TROVAN_API int GnSetEmergencyAll(int decel, int on);
TROVAN_API int GnGetEmergencyAll(int* decel, int* on);

/* Stops every axis at once, then resets the device: each flag bit restores a group
 * of settings (0x01 MIO properties, 0x02 interpolation speed patterns, 0x08 axis
 * speed patterns, 0x10 homing settings); nodes, positions and servo states stay. */
TROVAN_API int GnResetDevice(int board, int flags);

/* The DSP's status update interval in ms (at least 1). Both return 1 on success. */
TROVAN_API int GnSetStatusUpdateInterval(int board, int ms);
TROVAN_API int GnGetStatusUpdateInterval(int board, int* ms);

/* Parameter 540 of an axis: four words; the getter reads words a and b. */
TROVAN_API int GnSetParam540(int board, int axis, int value1, int value2, int value3, int value4);
TROVAN_API int GnGetParam540(int board, int axis, int a, int* r1, int b, int* r2);
/* Parameters 520 and 530: not carried; these return 0 and do nothing. */
TROVAN_API int GnSetParam520(void);
TROVAN_API int GnGetParam520(void);
TROVAN_API int GnSetParam530(void);
TROVAN_API int GnGetParam530(void);

TROVAN_EXTERN_C_END

#endif

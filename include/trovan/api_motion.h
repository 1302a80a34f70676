/*
 * Moving one servo axis, and what comes before a move: switching its servo on,
 * resetting its alarm, and its command and feedback counters.
 *
 * Axes are 0 to 31 (the node number of the drive on the board's network).
 * Distances and positions are in user units: pulses = value x the axis's unit
 * ratio, truncated toward zero (-87 when that does not fit 32 bits or the value
 * is not a number). A move of an axis whose emergency flag is set does nothing
 * and returns the axis's last error. A drive that reports an alarm gives -61, one
 * that is not ready -62, before anything is sent; a start on an axis that still
 * moves gives -60.
 *
 * SxMove and SxMoveTo wait until the motion is done, with no time-out: wait mode
 * 0 dispatches the calling thread's window messages meanwhile, 1 only sleeps.
 * While the axis belongs to a started listed-motion list of the board (see
 * trovan/api_listed.h), they queue the move instead and return at once.
 */
#ifndef TROVAN_API_MOTION_H
#define TROVAN_API_MOTION_H

#include "trovan/trovan.h"

TROVAN_EXTERN_C_BEGIN

/* Servo on (1) or off (0), verified: -63 the servo stayed off, -64 it stayed on,
 * -61 the drive reports an alarm, -71 servo on refused in emergency, -3 axis
 * outside 0 to 31. Switching on first copies the feedback counter into the
 * command counter, so that the axis does not jump. */
TROVAN_API int GnSetServoOn(int board, int axis, int on);
/* *on = 1 servo on, 0 off. */
TROVAN_API int GnGetServoOn(int board, int axis, int* on);
TROVAN_API int GnSetAlarmRes(int board, int axis);
/* *ok = 1 when the drive reports no alarm, else 0. */
TROVAN_API int GnGetAlarmRes(int board, int axis, int* ok);

/* Counters in pulses: 0 command, 1 feedback; StGetCount also takes 2, feedback
 * minus command. */
TROVAN_API int StSetCount(int board, int axis, int counter, int count);
TROVAN_API int StGetCount(int board, int axis, int selector, int* count);

/* Relative move by `distance`, absolute move to `position`. */
TROVAN_API int SxMove(int board, int axis, double distance, int waitMode);
TROVAN_API int SxMoveTo(int board, int axis, double position, int waitMode);
/* The same, started and not waited for; never queued. */
TROVAN_API int SxMoveStart(int board, int axis, double distance);
TROVAN_API int SxMoveToStart(int board, int axis, double position);
/* Endless move in direction 0 or 1. */
TROVAN_API int SxVMoveStart(int board, int axis, int direction);
/* Decelerating and immediate stop. */
TROVAN_API int SxStop(int board, int axis);
TROVAN_API int SxStopEmg(int board, int axis);
/* *done = 1 when the axis's motion is done, else 0. */
TROVAN_API int SxIsDone(int board, int axis, int* done);
TROVAN_API int SxWaitDone(int board, int axis, int waitMode);
/* Position correction: mode 0 to 2, amount in user distance units, speed in user
 * speed units; the fourth setting goes to the DSP as it is. */
TROVAN_API int SxSetCorrection(int board, int axis, int mode, double amount, double speed, int fourth);
TROVAN_API int SxGetCorrection(int board, int axis, int* mode, double* amount, double* speed, int* fourth);

TROVAN_EXTERN_C_END

#endif

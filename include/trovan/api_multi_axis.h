/*
 * Moving several servo axes of one board together: one request starts them all
 * in the same DSP cycle.
 *
 * Every export takes a count (1 to 32) and an array of that many distinct axis
 * numbers (0 to 31), in any order; the value arrays run parallel to it. Values
 * convert as for the single-axis moves (trovan/api_motion.h). An axis in
 * emergency takes part with a distance of 0 (its element of the caller's array is
 * set to 0.0) or, for the moves to a position, its present command position (its
 * element set to that position in user units). A drive that reports an alarm or
 * is not ready refuses the whole move (-61 or -62).
 *
 * MxMove and MxMoveTo wait until all axes are done (wait mode 0 dispatches the
 * calling thread's window messages meanwhile); while one of the axes belongs to
 * a started listed-motion list they queue the move instead and return at once.
 */
#ifndef TROVAN_API_MULTI_AXIS_H
#define TROVAN_API_MULTI_AXIS_H

#include "trovan/trovan.h"

TROVAN_EXTERN_C_BEGIN

TROVAN_API int MxMove(int board, int count, const int* axes, double* distances, int waitMode);
TROVAN_API int MxMoveStart(int board, int count, const int* axes, double* distances);
TROVAN_API int MxMoveTo(int board, int count, const int* axes, double* positions, int waitMode);
TROVAN_API int MxMoveToStart(int board, int count, const int* axes, double* positions);
/* Endless moves: an axis whose direction element is 1 runs in direction 1, any
 * other value in direction 0. An axis in emergency returns its last error and
 * nothing is started. */
TROVAN_API int MxVMoveStart(int board, int count, const int* axes, const int* directions);
/* Decelerating and immediate stops; then the first non-zero last error among the
 * axes, or 0. */
TROVAN_API int MxStop(int board, int count, const int* axes);
TROVAN_API int MxStopEmg(int board, int count, const int* axes);
/* *done = 1 when the motion of all axes is done, else 0. */
TROVAN_API int MxIsDone(int board, int count, const int* axes, int* done);
/* Wait mode 0 or 1; no time-out. */
TROVAN_API int MxWaitDone(int board, int count, const int* axes, int waitMode);

TROVAN_EXTERN_C_END

#endif

/*
 * Status of a servo axis or an interpolation map. Positions are in the axis's
 * distance unit, speeds in its speed unit (degrees for a rotary axis). Selector 0
 * is the command value, 1 the feedback value. While real-time status is on
 * (AdvSetRtsEnable) position, speed and torque of an axis in board 0's block are
 * read from the block.
 */
#ifndef TROVAN_API_STATUS_H
#define TROVAN_API_STATUS_H

#include "trovan/trovan.h"

TROVAN_EXTERN_C_BEGIN

TROVAN_API int StSetPosition(int board, int axis, int counter, double position);
TROVAN_API int StGetPosition(int board, int axis, int selector, double* position);
TROVAN_API int StGetSpeed(int board, int axis, int selector, double* speed);
/* Signed 12-bit torque. */
TROVAN_API int StGetTorque(int board, int axis, int* torque);
/* 0 idle; 5 a start the DSP has not reported yet. */
TROVAN_API int StSxReadMotionState(int board, int axis, int* state);
TROVAN_API int StIxReadMotionState(int board, int map, int* state);
TROVAN_API int StReadMioStatuses(int board, int axis, int* mio);
TROVAN_API int StGetMotionMode(int board, int axis, int* mode);
TROVAN_API int StSxGetLastError(int board, int axis, int* error);
TROVAN_API int StIxGetLastError(int board, int map, int* error);
/* Absolute encoder: multi-turn count and one-turn position. */
TROVAN_API int StSetMultiRevCnt(int board, int axis, int count);
TROVAN_API int StGetMultiRevCnt(int board, int axis, int* count);
TROVAN_API int StSetOneRevPos(int board, int axis, int position);
TROVAN_API int StGetOneRevPos(int board, int axis, int* position);

TROVAN_EXTERN_C_END

#endif

/*
 * Homing servo axes, and overriding the move an axis is running.
 *
 * Homing is the search for the axis's reference position, which the DSP runs on
 * its own with the axis's homing configuration and its three homing speed steps.
 * At its end on the home sensor both counters of the axis take the home offset
 * (configuration item 2), and the homing-succeeded flag is set.
 *
 * The home offset is a distance in user units (pulses = offset x UnitDist,
 * truncated toward zero; a rotary axis takes degrees). Homing speeds,
 * accelerations and decelerations are in user speed units, converted in double
 * precision without the single-precision step of the other speed patterns. A
 * value that is not a number, whose pulses do not fit 32 bits or, for the speed
 * steps, are below 0 gives -87.
 *
 * HomeMove, HomeMoveAll and HomeWaitDone wait until the homing ends (wait mode 0
 * dispatches the calling thread's window messages meanwhile); there is no
 * time-out. An axis in emergency is not homed: HomeMove and HomeMoveStart return
 * its last error, HomeMoveAll and HomeMoveAllStart leave it out silently. A drive
 * that reports an alarm or is not ready refuses the start (-61 or -62; for a list,
 * the whole start). Homing never queues as listed motion.
 */
#ifndef TROVAN_API_HOMING_H
#define TROVAN_API_HOMING_H

#include "trovan/trovan.h"

TROVAN_EXTERN_C_BEGIN

TROVAN_API int HomeSetOffset(int board, int axis, double offset);
TROVAN_API int HomeGetOffset(int board, int axis, double* offset);

/* Items 0 to 3; item 0 takes 0 to 4, item 1 0 or 1, item 2 any value (the home
 * offset in pulses), item 3 0 or more. Their meaning lies with the DSP firmware. */
TROVAN_API int HomeSetConfig(int board, int axis, int item, int value);
TROVAN_API int HomeGetConfig(int board, int axis, int item, int* value);

/* Step 0 to 2, speed mode 0 to 2, then speed, acceleration and deceleration. */
TROVAN_API int HomeSetSpeedPattern(int board, int axis, int step, int speedMode, double vel, double accel,
                                   double decel);
TROVAN_API int HomeGetSpeedPattern(int board, int axis, int step, int* speedMode, double* vel, double* accel,
                                   double* decel);
/* The same with the ramps as times: acceleration = |vel| / accelTime and
 * deceleration = |vel| / decelTime (a time of 0 or below is refused); the getter
 * gives |vel| / rate back (a rate of 0 gives an infinite time, or not a number
 * when the speed is 0 too). */
TROVAN_API int HomeSetSpeedPattern_T(int board, int axis, int step, int speedMode, double vel, double accelTime,
                                     double decelTime);
TROVAN_API int HomeGetSpeedPattern_T(int board, int axis, int step, int* speedMode, double* vel,
                                     double* accelTime, double* decelTime);

/* Wait mode 0 or 1. */
TROVAN_API int HomeMove(int board, int axis, int waitMode);
TROVAN_API int HomeMoveStart(int board, int axis);
/* A count of 1 to 32 axes (0 to 31). */
TROVAN_API int HomeMoveAll(int board, int count, const int* axes, int waitMode);
TROVAN_API int HomeMoveAllStart(int board, int count, const int* axes);

/* *busy: 1 while the axis homes, else 0 (also for a node that is not a servo drive). */
TROVAN_API int HomeIsBusy(int board, int axis, int* busy);
TROVAN_API int HomeWaitDone(int board, int axis, int waitMode);
/* The homing-succeeded flag: 0 or 1 (0 for a node that is not a servo drive). */
TROVAN_API int HomeSetSuccess(int board, int axis, int success);
TROVAN_API int HomeGetSuccess(int board, int axis, int* success);

/* Do nothing and return 0; the getter writes nothing. */
TROVAN_API int HomeSetPosClrMode(int board, int axis, int mode);
TROVAN_API int HomeGetPosClrMode(int board, int axis, int* mode);

/*
 * Overrides of a running move; they never wait and never queue. OverrideSpeedSet
 * applies the axis's present speed pattern (CfgSetSpeedPattern) to the move.
 * OverrideMove gives it a new distance from where it started (a distance of 0
 * pulses is refused), OverrideMoveTo a new target (converted as the moves'
 * distances); when the new end lies behind the axis, it first decelerates and then
 * reverses. `reserved` must not be null and is not used. An axis in emergency
 * returns its last error and is not overridden.
 */
TROVAN_API int OverrideSpeedSet(int board, int axis);
TROVAN_API int OverrideMove(int board, int axis, double distance, void* reserved);
TROVAN_API int OverrideMoveTo(int board, int axis, double position, void* reserved);

TROVAN_EXTERN_C_END

#endif

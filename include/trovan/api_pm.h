/*
 * Pulse-motion module exports: servo switching, alarm reset, configuration,
 * homing, single- and two-channel motion, override, status, latch and interpolation.
 *
 * A pulse-motion module is a module of a network I/O node. Its channels are
 * addressed by board number, node (0 to 31) and node-level channel: 0 and 1 are
 * the channels of the node's first pulse-motion module, 2 and 3 those of its
 * second, and so on. The driver checks that the node is a present network I/O node
 * (DF_ERR_NODE_NOT_PRESENT, DF_ERR_NOT_NETIO_NODE) and that the channel exists
 * (DF_ERR_INVALID_CHANNEL); those words are returned unchanged. A node outside
 * 0 to 31 returns 10 without a request.
 */
#ifndef TROVAN_API_PM_H
#define TROVAN_API_PM_H

#include "trovan/trovan.h"

TROVAN_EXTERN_C_BEGIN

/*
 * Switches the channel's servo on (1) or off (0) and verifies it: the servo flag
 * is read 50 ms after the command; when it does not show the requested state the
 * command is sent once more and the flag read once more. -61: the channel's drive
 * reports an alarm (nothing is switched); -63 / -64: the servo did not switch on /
 * off; -87: on is neither 0 nor 1.
 */
TROVAN_API int PmGnSetServoOn(int board, int node, int channel, int on);

/* The channel's servo flag: 1 on, 0 off. 10: on is null. */
TROVAN_API int PmGnGetServoOn(int board, int node, int channel, int* on);

/* Resets the alarm of the channel's drive (value 1). -87: value is neither 0 nor 1. */
TROVAN_API int PmGnAlarmReset(int board, int node, int channel, int value);

/*
 * Single-channel motion of channel 0 or 1 (the moves refuse any other channel
 * with 10). Distances and positions are in the channel's user distance units,
 * speeds in its user speed units (PmCfgSetUnitDist, PmCfgSetUnitSpeed; 1.0 until
 * set). Every start first reads the channel: -61 its drive reports an alarm, -62
 * its servo is off; nothing is started then.
 *
 * PmSxMove and PmSxMoveTo wait until the channel rests (0) or stopped in an error
 * (-1, API_ERR_PM_MOTION_ERROR); waitMode 0 dispatches the calling thread's window
 * messages while waiting, any other value only sleeps. The Start forms return at
 * once. Direction 0 counts up, 1 down; stop mode 0 decelerates, 1 stops at once.
 */
TROVAN_API int PmSxMove(int board, int node, int channel, double distance, int waitMode);
TROVAN_API int PmSxMoveStart(int board, int node, int channel, double distance);
TROVAN_API int PmSxMoveTo(int board, int node, int channel, double position, int waitMode);
TROVAN_API int PmSxMoveToStart(int board, int node, int channel, double position);
TROVAN_API int PmSxVMoveStart(int board, int node, int channel, int direction);
TROVAN_API int PmSxStop(int board, int node, int channel, int mode);
TROVAN_API int PmSxStopEmg(int board, int node, int channel);
/* *done: 1 when the channel's motion has ended (also an accepted start the DSP does
 * not show yet counts as moving), else 0. */
TROVAN_API int PmSxIsDone(int board, int node, int channel, int* done);
/* Waits without pausing until the channel rests (0) or stopped in an error (-1). */
TROVAN_API int PmSxWaitDone(int board, int node, int channel);
/* The absolute target of the channel's last move. */
TROVAN_API int PmSxGetTargetPos(int board, int node, int channel, double* position);

/* Options of a channel, kept by the DSP. The speed ratio (mode 0 to 2, then three
 * values not below 0), the synchronous-start mode (first 0 to 2, third 0 to 8) and
 * the synchronous output (first 0 to 3, third 0 or 1) are passed as they are; the
 * driver refuses other values with DF_ERR_PARAM_RANGE. The initial speed, RDP
 * offset and correction exports take channel 0 or 1 only (-87 otherwise); the
 * correction takes a mode 0 to 2, an amount of 0 to 4,095 pulses, a speed not below
 * 0 and a fourth setting 0 to 15. */
TROVAN_API int PmSxSetSpeedRatio(int board, int node, int channel, int a, int b, int c, int d);
TROVAN_API int PmSxGetSpeedRatio(int board, int node, int channel, int* a, int* b, int* c, int* d);
TROVAN_API int PmSxSetOptIniSpeed(int board, int node, int channel, double speed);
TROVAN_API int PmSxGetOptIniSpeed(int board, int node, int channel, double* speed);
TROVAN_API int PmSxSetOptRdpOffset(int board, int node, int channel, double offset);
TROVAN_API int PmSxGetOptRdpOffset(int board, int node, int channel, double* offset);
TROVAN_API int PmSxSetCorrection(int board, int node, int channel, int mode, double amount, double speed,
                                 int fourth);
TROVAN_API int PmSxGetCorrection(int board, int node, int channel, int* mode, double* amount, double* speed,
                                 int* fourth);
TROVAN_API int PmSxSetOptSyncMode(int board, int node, int channel, int a, int b, int c);
TROVAN_API int PmSxGetOptSyncMode(int board, int node, int channel, int* a, int* b, int* c);
TROVAN_API int PmSxSetOptSyncOut(int board, int node, int channel, int a, int b, int c);
TROVAN_API int PmSxGetOptSyncOut(int board, int node, int channel, int* a, int* b, int* c);

/*
 * Two-channel motion of a node's first module: mask bit 0 selects channel 0, bit 1
 * channel 1; count (0 to 2) is the number of values, value i for the i-th selected
 * channel in ascending order, each converted with that channel's unit. A count
 * outside 0 to 2 returns DF_ERR_INVALID_CHANNEL (-1010) before anything is read or
 * sent; the driver refuses a count above the node's pulse-module channels and a
 * mask, direction mask or stop mode out of range with -1010. Each selected channel
 * is read first (-61 alarm, -62 servo off).
 *
 * PmMxMove and PmMxMoveTo wait (waitMode 0 or 1, as PmSxMove) until every moved
 * channel rests (0) or one stopped in an error (-1).
 */
TROVAN_API int PmMxMove(int board, int node, int count, int mask, const double* values, int waitMode);
TROVAN_API int PmMxMoveStart(int board, int node, int count, int mask, const double* values);
TROVAN_API int PmMxMoveTo(int board, int node, int count, int mask, const double* values, int waitMode);
TROVAN_API int PmMxMoveToStart(int board, int node, int count, int mask, const double* values);
/* Direction mask: bit c the direction of channel c (0 up, 1 down). */
TROVAN_API int PmMxVMoveStart(int board, int node, int count, int mask, int directionMask);
TROVAN_API int PmMxStop(int board, int node, int count, int mask, int mode);
TROVAN_API int PmMxStopEmg(int board, int node, int count, int mask);
/* *done: 1 when every selected channel rests. A count outside 0 to 2 or a mask
 * outside 0 to 3 gives -1010. */
TROVAN_API int PmMxIsDone(int board, int node, int count, int mask, int* done);
/* Waits without pausing until every selected channel rests (0), or returns -1 as
 * soon as one stopped in an error. */
TROVAN_API int PmMxWaitDone(int board, int node, int count, int mask);

/*
 * Configuration of a channel, kept by the DSP and read back from it. The values
 * without a unit are passed as they are; the driver refuses a channel the node does
 * not have (DF_ERR_INVALID_CHANNEL) and values out of range (DF_ERR_PARAM_RANGE).
 * The sequence mode belongs to the node.
 */
TROVAN_API int PmCfgSetMioProperty(int board, int node, int channel, int property, int value);
TROVAN_API int PmCfgGetMioProperty(int board, int node, int channel, int property, int* value);
TROVAN_API int PmCfgSetFilter(int board, int node, int channel, int value);
TROVAN_API int PmCfgGetFilter(int board, int node, int channel, int* value);
TROVAN_API int PmCfgSetFilterAB(int board, int node, int channel, int a, int b);
TROVAN_API int PmCfgGetFilterAB(int board, int node, int channel, int selector, int* value);
TROVAN_API int PmCfgSetInMode(int board, int node, int channel, int mode, int logic);
TROVAN_API int PmCfgGetInMode(int board, int node, int channel, int* mode, int* logic);
TROVAN_API int PmCfgSetOutMode(int board, int node, int channel, int mode);
TROVAN_API int PmCfgGetOutMode(int board, int node, int channel, int* mode);
TROVAN_API int PmCfgSetCtrlMode(int board, int node, int channel, int mode);
TROVAN_API int PmCfgGetCtrlMode(int board, int node, int channel, int* mode);
TROVAN_API int PmCfgSetInOutRatio(int board, int node, int channel, int ratio);
TROVAN_API int PmCfgGetInOutRatio(int board, int node, int channel, int* ratio);
TROVAN_API int PmCfgSetSpeedRange(int board, int node, int channel, int range);
TROVAN_API int PmCfgGetSpeedRange(int board, int node, int channel, int* range);
TROVAN_API int PmCfgSetVelCorrRatio(int board, int node, int channel, int ratio);
TROVAN_API int PmCfgGetVelCorrRatio(int board, int node, int channel, int* ratio);
TROVAN_API int PmCfgSetSeqMode(int board, int node, int mode);
TROVAN_API int PmCfgGetSeqMode(int board, int node, int* mode);

/*
 * The units of channel 0 or 1 (pulses per user unit, 1.0 until set), shared by
 * every process and used by every later conversion; the DSP is not told. Another
 * channel returns DF_ERR_INVALID_CHANNEL (-1010); a unit of 0.0 returns 10.
 */
TROVAN_API int PmCfgSetUnitDist(int board, int node, int channel, double unit);
TROVAN_API int PmCfgGetUnitDist(int board, int node, int channel, double* unit);
TROVAN_API int PmCfgSetUnitSpeed(int board, int node, int channel, double unit);
TROVAN_API int PmCfgGetUnitSpeed(int board, int node, int channel, double* unit);

/*
 * The exports below convert with the units of channel 0 or 1. The soft-limit,
 * ring-counter, homing-configuration setter and homing-start exports refuse any
 * other channel with 10; the others return DF_ERR_INVALID_CHANNEL (-1010) for it
 * without a request. A value whose pulses are not a number or do not fit 32 bits
 * returns -87.
 *
 * Speed pattern: mode 0 to 2, working speed (more than 0 pulses/s), acceleration
 * and deceleration (not below 0), in user speed units; -87 otherwise. The _T forms
 * give and return the acceleration and deceleration as times, |work| / rate (a
 * time of 0 returns -87).
 */
TROVAN_API int PmCfgSetSpeedPattern(int board, int node, int channel, int mode, double work, double acc, double dec);
TROVAN_API int PmCfgGetSpeedPattern(int board, int node, int channel, int* mode, double* work, double* acc,
                                    double* dec);
TROVAN_API int PmCfgSetSpeedPattern_T(int board, int node, int channel, int mode, double work, double accTime,
                                      double decTime);
TROVAN_API int PmCfgGetSpeedPattern_T(int board, int node, int channel, int* mode, double* work, double* accTime,
                                      double* decTime);
/* Soft limits in user distance units (enable 0 or 1; -87 when the positive limit
 * lies below the negative one). A moving channel stops at an enabled limit in the
 * error state. */
TROVAN_API int PmCfgSetSoftLimit(int board, int node, int channel, int enable, double negative, double positive);
TROVAN_API int PmCfgGetSoftLimit(int board, int node, int channel, int* enable, double* negative, double* positive);
/* Ring counter 0 or 1 of a channel: enable 0 or 1 (-87 otherwise) and a maximum in
 * whole user distance units; an enabled counter wraps within 0 to the maximum. */
TROVAN_API int PmCfgSetRingCntr(int board, int node, int channel, int counter, int enable, int maximum);
TROVAN_API int PmCfgGetRingCntr(int board, int node, int channel, int counter, int* enable, int* maximum);

/*
 * Homing. The configuration: mode 0 to 12 and a 0 or 1 (10 otherwise), b 0 to 15,
 * an escape distance in whole user distance units and an offset in user units. The
 * position-clear mode is 0 to 2. The homing speed pattern: mode 0 to 2 (-87
 * otherwise), the homing speed, acceleration, deceleration and reverse speed in
 * user speed units; the _T forms take and give times (|vel| / rate).
 *
 * The starts first read each channel (-61 alarm, -62 servo off; nothing starts).
 * PmHomeMoveAllStart starts the channels of mask bits 0 and 1 (count 0 to 2). The
 * success flag reads 0 while a started homing is pending, 1 after one succeeded;
 * PmHomeSetSuccess sets or clears it.
 */
TROVAN_API int PmHomeSetConfig(int board, int node, int channel, int mode, int a, int b, int escape, double offset);
TROVAN_API int PmHomeGetConfig(int board, int node, int channel, int* mode, int* a, int* b, int* escape,
                               double* offset);
TROVAN_API int PmHomeSetPosClrMode(int board, int node, int channel, int mode);
TROVAN_API int PmHomeGetPosClrMode(int board, int node, int channel, int* mode);
TROVAN_API int PmHomeSetSpeedPattern(int board, int node, int channel, int mode, double vel, double acc, double dec,
                                     double reverse);
TROVAN_API int PmHomeGetSpeedPattern(int board, int node, int channel, int* mode, double* vel, double* acc,
                                     double* dec, double* reverse);
TROVAN_API int PmHomeSetSpeedPattern_T(int board, int node, int channel, int mode, double vel, double accTime,
                                       double decTime, double reverse);
TROVAN_API int PmHomeGetSpeedPattern_T(int board, int node, int channel, int* mode, double* vel, double* accTime,
                                       double* decTime, double* reverse);
TROVAN_API int PmHomeMoveStart(int board, int node, int channel);
TROVAN_API int PmHomeMoveAllStart(int board, int node, int count, int mask);
TROVAN_API int PmHomeSetSuccess(int board, int node, int channel, int value);
TROVAN_API int PmHomeGetSuccess(int board, int node, int channel, int* flag);

/*
 * Override of a running move: a new distance measured from the move's start (not
 * 0 pulses: -87), a new target, or the present speed pattern (one channel, or the
 * channels of mask bits 0 and 1). With flag 1 an idle channel starts the move;
 * *result is 1 when the DSP took the override, else 0.
 */
TROVAN_API int PmOverrideSpeedSet(int board, int node, int channel);
TROVAN_API int PmOverrideSpeedSetAll(int board, int node, int mask);
TROVAN_API int PmOverrideMove(int board, int node, int channel, double distance, int flag, int* result);
TROVAN_API int PmOverrideMoveTo(int board, int node, int channel, double target, int flag, int* result);

/*
 * Counters and status. Source 0 is the command counter, 1 the feedback counter (2
 * and 3 read 0; others give DF_ERR_PARAM_RANGE); counts are in pulses, positions
 * in user distance units. The speed (source 0; 1 reads 0) is in user speed units,
 * 0 while the channel is in the error state. The motion state is 0 at rest, 15 (or
 * the DSP's full state, low nibble 15) after an error, else busy; the MIO status
 * has bit 1 set while the drive reports an alarm.
 */
TROVAN_API int PmStSetCount(int board, int node, int channel, int source, int count);
TROVAN_API int PmStGetCount(int board, int node, int channel, int source, int* count);
TROVAN_API int PmStSetPosition(int board, int node, int channel, int source, double position);
TROVAN_API int PmStGetPosition(int board, int node, int channel, int source, double* position);
TROVAN_API int PmStGetSpeed(int board, int node, int channel, int source, double* speed);
TROVAN_API int PmStReadMotionState(int board, int node, int channel, int* state);
TROVAN_API int PmStReadMIOStatus(int board, int node, int channel, int* status);

/* Latch: *latched is 1 once the channel's counters were latched, until the latch
 * is read; PmLtcReadLatch gives the latched counter of a source in user units. */
TROVAN_API int PmLtcIsLatched(int board, int node, int channel, int* latched);
TROVAN_API int PmLtcReadLatch(int board, int node, int channel, int source, double* position);

/*
 * Interpolation of a node's two channels under a map 0 to 17 that the DSP keeps per
 * node. PmIxMapAxes names the map's channels (mask bit 0 channel 0, bit 1 channel
 * 1; the driver refuses a mask above 3 with -1010); the library remembers the mask
 * of each map this process defined (one table for all boards and nodes) and
 * pre-checks (-61 alarm, -62 servo off) and converts the channels of that mask: a
 * line's value i with the unit of the mask's i-th channel (masks 0 and 1: channel 0
 * for both values). Arcs use channel 0 as X and channel 1 as Y, X values with
 * channel 0's unit and Y values with channel 1's; angles are whole degrees,
 * positive counter-clockwise; direction 1 turns counter-clockwise, 0 clockwise. The
 * relative forms give offsets from where the channels are, the To forms absolute
 * coordinates. The starts return at once; a start the channels do not take (map
 * without the channels, a channel moving, homing or off) returns 0x50000004.
 *
 * The speed pattern is in pulses (no unit): mode 0 or 1 (10 otherwise; 1: the speed
 * is the path speed, 0: a line's furthest-moving channel keeps it), speed mode 0 to
 * 2 (-87 otherwise; 0: no ramps); the driver refuses a negative speed, acceleration
 * or deceleration with -1011. The _T forms take the ramps as times in seconds.
 * A map outside 0 to 17 gives -1013 (from the driver; PmIxIsDone and PmIxWaitDone
 * refuse it themselves).
 *
 * PmIxIsDone and PmIxWaitDone watch channels 0 and 1 of the node: done when both
 * rest; PmIxWaitDone returns -1 as soon as one stopped in an error.
 */
TROVAN_API int PmIxMapAxes(int board, int node, int map, int mask);
TROVAN_API int PmIxUnMapAxes(int board, int node, int map);
/* Velocity-correction mode: a and b 0 to 2 (-1011 otherwise), kept by the DSP. */
TROVAN_API int PmIxSetVelCorrMode(int board, int node, int map, int a, int b);
TROVAN_API int PmIxGetVelCorrMode(int board, int node, int map, int* a, int* b);
TROVAN_API int PmIxSetSpeedPattern(int board, int node, int map, int mode, int speedMode, double speed, double acc,
                                   double dec);
TROVAN_API int PmIxGetSpeedPattern(int board, int node, int map, int* mode, int* speedMode, double* speed,
                                   double* acc, double* dec);
TROVAN_API int PmIxSetSpeedPattern_T(int board, int node, int map, int mode, int speedMode, double speed,
                                     double accTime, double decTime);
TROVAN_API int PmIxGetSpeedPattern_T(int board, int node, int map, int* mode, int* speedMode, double* speed,
                                     double* accTime, double* decTime);
/* values: two user distances (relative) or positions (To). */
TROVAN_API int PmIxLineStart(int board, int node, int map, const double* values);
TROVAN_API int PmIxLineToStart(int board, int node, int map, const double* values);
TROVAN_API int PmIxArcAStart(int board, int node, int map, double centreX, double centreY, double endAngle);
TROVAN_API int PmIxArcAToStart(int board, int node, int map, double centreX, double centreY, double endAngle);
TROVAN_API int PmIxArcPStart(int board, int node, int map, double centreX, double centreY, double endX, double endY,
                             int direction);
TROVAN_API int PmIxArcPToStart(int board, int node, int map, double centreX, double centreY, double endX,
                               double endY, int direction);
/* Through the second and third point, sweeping endAngle from the start. */
TROVAN_API int PmIxArc3PStart(int board, int node, int map, double p2x, double p2y, double p3x, double p3y,
                              double endAngle);
TROVAN_API int PmIxArc3PToStart(int board, int node, int map, double p2x, double p2y, double p3x, double p3y,
                                double endAngle);
/* PmIxStop decelerates with the map's deceleration (at once in speed mode 0),
 * PmIxStopEmg ends the move at once. */
TROVAN_API int PmIxStop(int board, int node, int map);
TROVAN_API int PmIxStopEmg(int board, int node, int map);
TROVAN_API int PmIxIsDone(int board, int node, int map, int* done);
TROVAN_API int PmIxWaitDone(int board, int node, int map);

TROVAN_EXTERN_C_END

#endif

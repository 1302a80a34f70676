/*
 * Configuring one servo axis: MIO properties, unit ratios, the speed pattern,
 * soft limits, the servo-on deviation range and the velocity correction ratio.
 *
 * Unit ratios are shared by every process that drives the boards: pulses per
 * user distance unit (UnitDist) and pulses/s per user speed unit (UnitSpeed);
 * 0 is refused (the setter returns 10 and keeps the old ratio). Speeds become
 * pulses/s as speed x UnitSpeed rounded to single precision and truncated toward
 * zero, limits become pulses as limit x UnitDist truncated toward zero; a rotary
 * axis takes degrees instead (degrees x pulses per turn / 360 x 1000). A value
 * that is not a number, or whose pulses do not fit 32 bits, gives -87.
 */
#ifndef TROVAN_API_CONFIG_H
#define TROVAN_API_CONFIG_H

#include "trovan/trovan.h"

TROVAN_EXTERN_C_BEGIN

/* Properties 0 to 10; their meaning lies with the drive firmware. Properties 0
 * to 5 and 10 keep value bit 0, property 6 bits 0 and 1, 7 to 9 the whole value. */
TROVAN_API int CfgSetMioProperty(int board, int axis, int property, int value);
TROVAN_API int CfgGetMioProperty(int board, int axis, int property, int* value);

TROVAN_API int CfgSetUnitDist(int board, int axis, double unit);
TROVAN_API int CfgGetUnitDist(int board, int axis, double* unit);
TROVAN_API int CfgSetUnitSpeed(int board, int axis, double unit);
TROVAN_API int CfgGetUnitSpeed(int board, int axis, double* unit);

/* Speed mode 0 (working speed without ramps) to 2, then working speed,
 * acceleration, deceleration, initial and end speed in user speed units. The
 * working speed must give at least 1 pulse/s, the others 0 or more. While the
 * axis belongs to a started listed-motion list the pattern is queued and takes
 * effect in the list's order. */
TROVAN_API int CfgSetSpeedPattern(int board, int axis, int mode, double work, double acc, double dec, double ini,
                                  double end);
TROVAN_API int CfgGetSpeedPattern(int board, int axis, int* mode, double* work, double* acc, double* dec,
                                  double* ini, double* end);
/* The same with the ramps as times: acceleration = |work - ini| / accTime,
 * deceleration = |work - end| / decTime (a time of 0 is refused). The getter
 * turns the rates back into times: a rate of 0 gives an infinite time, or not a
 * number when the two speeds are equal. */
TROVAN_API int CfgSetSpeedPattern_T(int board, int axis, int mode, double work, double accTime, double decTime,
                                    double ini, double end);
TROVAN_API int CfgGetSpeedPattern_T(int board, int axis, int* mode, double* work, double* accTime,
                                    double* decTime, double* ini, double* end);

/* Enable 0 or 1 and the two limits in user distance units. Enabling needs
 * positive >= negative and the axis's feedback count within them (-87 otherwise).
 * The axis never passes an enabled limit: a move beyond it stops there. */
TROVAN_API int CfgSetSoftLimit(int board, int axis, int enable, double negative, double positive);
TROVAN_API int CfgGetSoftLimit(int board, int axis, int* enable, double* negative, double* positive);

/* Ratio 0 to 100, sent as its integer part. */
TROVAN_API int CfgSetVelCorrRatio(int board, int axis, double ratio);
TROVAN_API int CfgGetVelCorrRatio(int board, int axis, double* ratio);

/* Two values, passed to the drive as they are. */
TROVAN_API int CfgSetSvonDevRange(int board, int axis, int first, int second);
TROVAN_API int CfgGetSvonDevRange(int board, int axis, int* first, int* second);

TROVAN_EXTERN_C_END

#endif

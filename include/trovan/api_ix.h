/*
 * Interpolated motion: moving the servo axes of an interpolation map together.
 *
 * A map (0 to 15) is a set of servo axes of a board, defined by this process with
 * IxMapAxes; a map that this process has not defined is unknown to the other
 * exports (-1168). Lines take one position per map axis, in ascending axis order,
 * each converted with that axis's unit ratio (no rotary form). Arcs move the map's
 * lowest axis (X) and highest axis (Y): centre and angle (degrees, positive from +X
 * toward +Y), centre and end point (direction 0 clockwise, 1 counter-clockwise), or
 * through two further points and an angle. Forms without "To" are relative to the
 * present position.
 *
 * The forms without "Start" wait until the map is done (wait mode 0 dispatches the
 * calling thread's window messages meanwhile, 1 only sleeps), or queue the move
 * when an axis of the map belongs to a started listed-motion list. A drive that
 * reports an alarm gives -61, one that is not ready -62, an axis in emergency its
 * last error, a map whose axes still move -60; nothing is sent then. The speed
 * pattern values are in the DSP's own units and are not converted.
 */
#ifndef TROVAN_API_IX_H
#define TROVAN_API_IX_H

#include "trovan/trovan.h"

TROVAN_EXTERN_C_BEGIN

/* Maps and their speed patterns. mode 0 to 3; the mask's axes must be servo axes
 * of the board. A redefinition replaces the map. */
TROVAN_API int IxMapAxes(int board, int map, int axisMask, int mode);
TROVAN_API int IxUnMapAxes(int board, int map);
/* -12 when the speed is below the initial or the end speed (after truncation). */
TROVAN_API int IxSetSpeedPattern(int board, int map, int isVectorSpeed, int speedMode, double iniSpeed,
                                 double endSpeed, double speed, double accel, double decel);
TROVAN_API int IxSetSpeedPattern_T(int board, int map, int isVectorSpeed, int speedMode, double iniSpeed,
                                   double endSpeed, double speed, double accelTime, double decelTime);
TROVAN_API int IxGetSpeedPattern(int board, int map, int* isVectorSpeed, int* speedMode, double* iniSpeed,
                                 double* endSpeed, double* speed, double* accel, double* decel);
/* The times are whole numbers; a stored rate of 0 gives an infinite time (NaN when
 * the speeds are equal). */
TROVAN_API int IxGetSpeedPattern_T(int board, int map, int* isVectorSpeed, int* speedMode, double* iniSpeed,
                                   double* endSpeed, double* speed, double* accelTime, double* decelTime);
/* The first map (in definition order) that holds the axis. */
TROVAN_API int IxGetMapIndex(int board, int axis, int* map);

/* Lines. */
TROVAN_API int IxLine(int board, int map, const double* distances, int waitMode);
TROVAN_API int IxLineStart(int board, int map, const double* distances);
TROVAN_API int IxLineTo(int board, int map, const double* positions, int waitMode);
TROVAN_API int IxLineToStart(int board, int map, const double* positions);

/* Arcs by centre and swept angle. */
TROVAN_API int IxArcA(int board, int map, double xCentOffset, double yCentOffset, double endAngle, int waitMode);
TROVAN_API int IxArcAStart(int board, int map, double xCentOffset, double yCentOffset, double endAngle);
TROVAN_API int IxArcATo(int board, int map, double xCent, double yCent, double endAngle, int waitMode);
TROVAN_API int IxArcAToStart(int board, int map, double xCent, double yCent, double endAngle);

/* Arcs by centre and end point. */
TROVAN_API int IxArcP(int board, int map, double xCentOffset, double yCentOffset, double xEndPointDist,
                      double yEndPointDist, int direction, int waitMode);
TROVAN_API int IxArcPStart(int board, int map, double xCentOffset, double yCentOffset, double xEndPointDist,
                           double yEndPointDist, int direction);
TROVAN_API int IxArcPTo(int board, int map, double xCent, double yCent, double xEndPos, double yEndPos,
                        int direction, int waitMode);
TROVAN_API int IxArcPToStart(int board, int map, double xCent, double yCent, double xEndPos, double yEndPos,
                             int direction);

/* Arcs through the start and two points {x, y}, turning start -> second -> third
 * and sweeping endAngle degrees. */
TROVAN_API int IxArc3P(int board, int map, const double* secondPoint, const double* thirdPoint, double endAngle,
                       int waitMode);
TROVAN_API int IxArc3PStart(int board, int map, const double* secondPoint, const double* thirdPoint,
                            double endAngle);
TROVAN_API int IxArc3PTo(int board, int map, const double* secondPoint, const double* thirdPoint, double endAngle,
                         int waitMode);
TROVAN_API int IxArc3PToStart(int board, int map, const double* secondPoint, const double* thirdPoint,
                              double endAngle);

/* Done, waits and stops. IxStop with wait 1 waits until the map is done. */
TROVAN_API int IxIsDone(int board, int map, int* done);
TROVAN_API int IxWaitDone(int board, int map, int waitMode);
TROVAN_API int IxStop(int board, int map, int wait, int waitMode);
TROVAN_API int IxStopEmg(int board, int map);

/* Helix: values {x centre offset, y centre offset, distance of the third axis} in
 * pulses and the angle in degrees: an arc of the map's first two axes while the
 * third moves along. Spline: count (0 to 20) points {x, y} in pulses (absolute) of
 * the map's X and Y; the fifth value is passed on unchanged. -1: map not defined. */
TROVAN_API int IxHelOnceStart(int board, int map, const int* values, int fourth);
TROVAN_API int IxSplineStart(int board, int map, const double* points, int count, int fifth);

TROVAN_EXTERN_C_END

#endif

/*
 * Axis extensions of the servo drives: the position latch, the absolute encoder,
 * the ring counter, master and slave axes, the drive's alarm code and the rotary
 * axis, with the moves of a rotary axis by angle.
 *
 * A rotary axis (CfgSetRotateAxis 1) takes degrees wherever other axes take user
 * units: pulses = ((degrees x pulses per turn) / 360) x 1000. Its pulses per turn
 * are what CfgGetRotateAxisInfo last read from the DSP (262,144 until then). The
 * rotary moves send thousandths of a degree on a rotary axis and the angle's
 * integer part as pulses on any other; their checks, waits and queueing are those
 * of SxMove (trovan/api_motion.h). SxRSearch moves the axis to the given angle
 * within its turn, the way the DSP chooses.
 *
 * The latch state and position, the absolute mode, the alarm code and the rotary
 * setting and information come from the DSP some cycles later; a reply that never
 * comes gives -5.
 */
#ifndef TROVAN_API_EXTENSIONS_H
#define TROVAN_API_EXTENSIONS_H

#include "trovan/trovan.h"

TROVAN_EXTERN_C_BEGIN

/* Latch: first setting 1 arms the latch (clearing its latched state), 0 disarms it;
 * the second, 0 to 3, selects its source. Selector 0 reads the command count, 1 the
 * feedback count, in user units. */
TROVAN_API int LtcSetConfig(int board, int axis, int first, int second);
TROVAN_API int LtcGetConfig(int board, int axis, int* first, int* second);
TROVAN_API int LtcIsLatched(int board, int axis, int* latched);
TROVAN_API int LtcReadLatch(int board, int axis, int selector, double* position);

/* Absolute encoder: mode 0 or 1; GnSetABSMode, GnABSUpdate and GnSetABSHome
 * return 0 whatever the DSP answered. */
TROVAN_API int GnSetABSMode(int board, int axis, int mode);
TROVAN_API int GnGetABSMode(int board, int axis, int* mode);
TROVAN_API int GnABSUpdate(int board);
TROVAN_API int GnSetABSHome(int board, int axis);

/* Ring counter: bounds in whole user units (degrees on a rotary axis); -87 when
 * their pulses do not fit 32 bits. */
TROVAN_API int CfgSetRingCntr(int board, int axis, int enable, int minimum, int maximum);
TROVAN_API int CfgGetRingCntr(int board, int axis, int* enable, int* minimum, int* maximum);

/* Master and slave: -1090 the slave is registered already, -1091 the master is
 * this axis's own slave, -1092 slave equal to master. *master = -1: no master. */
TROVAN_API int MsRegisterSlave(int board, int slave, int master);
TROVAN_API int MsUnregisterSlave(int board, int slave);
TROVAN_API int MsGetMasterAxis(int board, int axis, int* master);

/* The drive's alarm code (0 without an alarm). */
TROVAN_API int GnGetAlarmCode(int board, int axis, int* code);

/* Rotary axis: 1 rotary, 0 not. */
TROVAN_API int CfgSetRotateAxis(int board, int axis, int rotary);
TROVAN_API int CfgGetRotateAxisInfo(int board, int axis, int* rotary, int* pulsesPerTurn);

/* Rotary moves by angle (degrees): relative, absolute and the search; wait mode as
 * for SxMove. */
TROVAN_API int SxRMove(int board, int axis, double angle, int waitMode);
TROVAN_API int SxRMoveTo(int board, int axis, double angle, int waitMode);
TROVAN_API int SxRSearch(int board, int axis, double angle, int waitMode);
TROVAN_API int SxRMoveStart(int board, int axis, double angle);
TROVAN_API int SxRMoveToStart(int board, int axis, double angle);
TROVAN_API int SxRSearchStart(int board, int axis, double angle);

/* Configures the board's axes from a parameter file: lines "KEY:NAME=VALUE", a key
 * field beginning with "#" a comment, and one that is no number key 0; a value with
 * a "." is real, any other an integer. Key 0 picks the axis the following keys act on (it carries over to the
 * next call); 9, 11, 16 to 18, 20 to 23, 201, 211 and 221 the homing configuration,
 * speeds and offset; 24, 25 and 39 the soft limits; 27 and 40 the units; 29 to 31
 * the speed pattern; 36 the absolute mode; 41 to 43 MIO properties 7 to 9; 44 to 46
 * the ring counter. Other keys, lines without a value and what a line holds past
 * its 99th character are passed over. The file is read to its end before any line
 * applies. 0 once the file was read (whatever the settings gave), -16 when it
 * cannot be opened or read to its end (a read error, or more than 1 MiB), and then
 * nothing applies. */
TROVAN_API int GnInitFromFile(int board, const char* fileName);

TROVAN_EXTERN_C_END

#endif

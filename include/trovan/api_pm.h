/*
 * Pulse-motion module exports: servo switching and alarm reset.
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

TROVAN_EXTERN_C_END

#endif

/*
 * Network I/O nodes: their descriptions, channel totals and digital channels.
 *
 * Nodes are numbered 0 to 31. Channel numbers are node-level numbers that run
 * across all modules of one family on the node, slots in order:
 *   Di   digital inputs: 32 per DI module, then the channels of each DIO module
 *        that are set to input;
 *   Do   digital outputs: 32 per DO module, then the channels of each DIO module
 *        that are set to output;
 *   Dio  all digital channels: 32 per DO or DI module, 16 per DIO module.
 * A run (the Multi forms) is a first channel and a count of at most 32 channels;
 * bit i of its mask belongs to channel first + i.
 *
 * Values are logical: an input reads as its level XOR the channel's inversion
 * logic, and an output reads back what was written whatever its logic. The
 * library checks the board, the node, pointers and 0-or-1 values (-87, or -97
 * for the node of DiGetOne and DoPutOne); the driver checks channels and runs:
 * -1001 not a network I/O node, -1002 no node, -1010 channel or run outside the
 * node's channels, -1050 DioPutOne on a channel set to input. A DSP that does not
 * take an output or direction command gives -5 or -6 and the channels keep what
 * they had.
 */
#ifndef TROVAN_API_NETIO_H
#define TROVAN_API_NETIO_H

#include <stdint.h>

#include "trovan/trovan.h"
#include "trovan/api_netio_types.h"

TROVAN_EXTERN_C_BEGIN

/* Node descriptions and totals. Any node 0 to 31 is described, also a servo
 * drive (SlaveType 0) or an absent node (SlaveType 0xFFFF). */
TROVAN_API int GnGetNodeInfo(int board, int node, TSlaveInfo* info);
TROVAN_API int GnTotalDIOChannel(int board, int node, int* total); /* 32 per DO or DI, 16 per DIO module */
TROVAN_API int GnTotalAIChannel(int board, int node, int* total);
TROVAN_API int GnTotalAOChannel(int board, int node, int* total);

/* Digital inputs. */
TROVAN_API int DiGetLogic(int board, int node, int channel, int* logic);
TROVAN_API int DiSetLogic(int board, int node, int channel, int logic);
TROVAN_API int DiGetLogicMulti(int board, int node, int first, int count, uint32_t* mask);
TROVAN_API int DiSetLogicMulti(int board, int node, int first, int count, uint32_t mask);
TROVAN_API int DiGetOne(int board, int node, int channel, int* value);
TROVAN_API int DiGetMulti(int board, int node, int first, int count, uint32_t* mask);

/* Digital outputs. */
TROVAN_API int DoGetLogic(int board, int node, int channel, int* logic);
TROVAN_API int DoSetLogic(int board, int node, int channel, int logic);
TROVAN_API int DoGetLogicMulti(int board, int node, int first, int count, uint32_t* mask);
TROVAN_API int DoSetLogicMulti(int board, int node, int first, int count, uint32_t mask);
TROVAN_API int DoPutOne(int board, int node, int channel, int value);
TROVAN_API int DoGetOne(int board, int node, int channel, int* value);
TROVAN_API int DoPutMulti(int board, int node, int first, int count, uint32_t mask);
TROVAN_API int DoGetMulti(int board, int node, int first, int count, uint32_t* mask);

/* All digital channels. A direction is 0 input or 1 output; only DIO channels
 * change direction (DI channels read 0, DO channels 1). DioPutMulti writes the
 * outputs of the run and leaves its inputs alone. */
TROVAN_API int DioGetIomode(int board, int node, int channel, int* direction);
TROVAN_API int DioSetIomode(int board, int node, int channel, int direction);
TROVAN_API int DioGetIomodeMulti(int board, int node, int first, int count, uint32_t* mask);
TROVAN_API int DioSetIomodeMulti(int board, int node, int first, int count, uint32_t mask);
TROVAN_API int DioGetLogic(int board, int node, int channel, int* logic);
TROVAN_API int DioSetLogic(int board, int node, int channel, int logic);
TROVAN_API int DioGetLogicMulti(int board, int node, int first, int count, uint32_t* mask);
TROVAN_API int DioSetLogicMulti(int board, int node, int first, int count, uint32_t mask);
TROVAN_API int DioPutOne(int board, int node, int channel, int value);
TROVAN_API int DioGetOne(int board, int node, int channel, int* value);
TROVAN_API int DioPutMulti(int board, int node, int first, int count, uint32_t mask);
TROVAN_API int DioGetMulti(int board, int node, int first, int count, uint32_t* mask);

TROVAN_EXTERN_C_END

#endif

/*
 * Network I/O nodes: their descriptions, channel totals, digital and analogue
 * channels.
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

/*
 * Analogue channels, in the node's analogue-input or analogue-output numbering.
 * The driver deals in digits. An input's digit is 0 to 8192 (13 bits); its range
 * mode selects how it converts: 0 -10..10 V, 1 -5..5 V, 2 -2.5..2.5 V, 3 0..10 V;
 * modes 4 (0..5 V), 5 (1..5 V) and 6 (4..20 mA) are accepted and kept as 3, so
 * they read back 3 and convert by mode 3's rule. Every input starts in mode 0.
 * Currents are read only in mode 3 (0..5 V as 0..20 mA, at most 20); in a voltage
 * mode AiGetCurrent gives -1033. Range modes are kept for local channels 0 to 7
 * of each module. An output digit is -32768 to 32767 (larger values are clamped):
 * 3276.7 digits per volt over -10..10 V; a current of 4..20 mA maps onto 0..10 V;
 * volts and milliamperes are clamped to their range, and not a number is refused
 * with -87. Driver words: -1020 range mode outside 0 to 6 (or a local channel
 * beyond 7), -1021, -1022, -1031, -1032, -1033, -1041, -1042, -1043 for the
 * other analogue refusals, -1010 a channel outside the node's channels.
 */
TROVAN_API int AiSetVoltRangeMode(int board, int node, int channel, int mode);
TROVAN_API int AiGetVoltRangeMode(int board, int node, int channel, int* mode);
/* *minimum = 0, *maximum = 8192. */
TROVAN_API int AiGetRangeDigit(int board, int node, int channel, int* minimum, int* maximum);
TROVAN_API int AiGetDigit(int board, int node, int channel, int* digit);
TROVAN_API int AiGetVolt(int board, int node, int channel, double* volts);
TROVAN_API int AiGetCurrent(int board, int node, int channel, double* milliamperes);
TROVAN_API int AoOutDigit(int board, int node, int channel, int digit);
TROVAN_API int AoOutVolt(int board, int node, int channel, double volts);
TROVAN_API int AoOutCurrent(int board, int node, int channel, double milliamperes);

TROVAN_EXTERN_C_END

#endif

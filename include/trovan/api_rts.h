/*
 * Real-time status: the driver keeps a block of the state of selected nodes of a
 * board (TRtsMemory, trovan/api_rts_types.h) and maps it read-only into the
 * process, so that StGetPosition, StGetSpeed and StGetTorque can read it instead
 * of asking the driver. The view stays valid while the boards are loaded.
 */
#ifndef TROVAN_API_RTS_H
#define TROVAN_API_RTS_H

#include "trovan/trovan.h"

TROVAN_EXTERN_C_BEGIN

/* Maps the board's block into the process (the same view on a later call). */
TROVAN_API int AdvGetRtsMemPtr(int board, void** view);
/* 1: maps board 0's block and reads positions, speeds and torque from it; 0: asks
   the driver again. Either way the board's driver flag is set to `enable`. */
TROVAN_API int AdvSetRtsEnable(int board, int enable);
TROVAN_API int AdvGetRtsEnable(int board, unsigned* enable);
/* Includes (1) or removes (0) node 0 to 31 in the block. */
TROVAN_API int AdvSetRtsMode(int board, int node, int on);
TROVAN_API int AdvGetRtsMode(int board, int node, int* on);
/* The block is rebuilt every interval + 1 status ticks (1 ms each); interval >= 1. */
TROVAN_API int AdvSetRtsUpdateInterval(int board, int interval);
TROVAN_API int AdvGetRtsUpdateInterval(int board, unsigned* interval);

TROVAN_EXTERN_C_END

#endif

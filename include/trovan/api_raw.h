/*
 * Service access past the function-id interface: the board's resources, single
 * registers of its memory windows, blocks of the dual-port RAM (DPRAM) and of its
 * status window (FDPRAM), the DPRAM region locks, the driver's diagnostic counters
 * and modes, a diagnostic setting of the DSP, and the library's build stamps. These
 * functions write no log lines.
 *
 * The register and block functions return 0 or the driver's status word as noted,
 * API_ERR_NULL_BUFFER (positive) for a null buffer, and API_ERR_DRIVER_CALL (-3) when
 * the driver refused a block; an unknown board gives -1168.
 */
#ifndef TROVAN_API_RAW_H
#define TROVAN_API_RAW_H

#include "trovan/trovan.h"

TROVAN_EXTERN_C_BEGIN

#define API_ERR_NULL_BUFFER 0x20000000

/* The interrupt vector, up to portCount (at most 5) I/O port bases and up to
   memCount (at most 5) memory window bases; returns the driver's status word. */
TROVAN_API int GetResources(int board, unsigned* irq, unsigned* ports, int portCount, void* mems, int memCount);
/* The 32-bit register at byte 4 x index of the memory window whose base is `base`;
   the driver's status word (-1011 outside the window). */
TROVAN_API int WriteMemPortDW(int board, unsigned base, int index, unsigned value);
TROVAN_API int ReadMemPortDW(int board, unsigned base, int index, unsigned* value);
TROVAN_API int DpramRead(int board, unsigned offset, int length, void* buffer);
TROVAN_API int DpramWrite(int board, unsigned offset, int length, void* buffer);
/* Requests (and, with wait non-zero, waits for) the DPRAM regions of regionMask; the
   board holds them until DpramBusyDisable. */
TROVAN_API int DpramBusyEnable(int board, unsigned regionMask, int wait, int timeout);
TROVAN_API int DpramBusyDisable(int board, unsigned regionMask);
TROVAN_API int FbDpramRead(int board, unsigned offset, int length, void* buffer);

/* Driver diagnostics. mode 0: event counter `index` (0 to 11; -1 all of them, set
   only); mode 1: polling (1) or interrupt (0) mode; mode 2: the motion mark of axis
   `index` (cleared by the set). */
TROVAN_API int AdvNSet(int board, int mode, int index, int value);
TROVAN_API int AdvNGet(int board, int mode, int index, int* value);
/* A diagnostic setting of the DSP. */
TROVAN_API int AdvFWSet(int board, int a, int b, int c);
TROVAN_API int AdvFWGet(int board, int a, int b, int* value);

/* The library's build date ("Dec 13 2019", 12 bytes with the zero) and time
   ("19:09:38", 9 bytes); a null buffer gets nothing and the result -87. */
TROVAN_API int AdvGetBuildDate(char* text);
TROVAN_API int AdvGetBuildTime(char* text);

TROVAN_EXTERN_C_END

#endif

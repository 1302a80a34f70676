/*
 * Log-control exports: where this process's API log lines go, and the log
 * levels that every process shares.
 *
 * Log modes (bits): 1 debugger output, 2 a new file in the system directory,
 * 4 the console, 8 the logging pipe instead of the others; 0 to 16.
 * Levels: the global level 0 to 4; a line of level L is written when
 * L <= the global level. A function level of -1 writes the function's lines
 * whatever the global level, 5 never writes them. Function indexes 0 to 599.
 * Every process that loads the library resets all levels (global level 0,
 * function levels to their built-in values).
 */
#ifndef TROVAN_API_LOG_H
#define TROVAN_API_LOG_H

#include "trovan/trovan.h"

TROVAN_EXTERN_C_BEGIN

TROVAN_API int GnSetLogMode(int mode);
TROVAN_API int GnGetLogMode(int* mode);
TROVAN_API int GnSetLogLevel(int level);
TROVAN_API int GnGetLogLevel(int* level);
TROVAN_API int GnSetFuncLevel(int FuncIndex, int level);
TROVAN_API int GnRestoreFuncLevel(int FuncIndex);
TROVAN_API int GnGetFuncLevel(int FuncIndex, int* level);

TROVAN_EXTERN_C_END

#endif

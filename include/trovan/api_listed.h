/*
 * Listed motion: moves queued per list and handed to the DSP as it becomes ready.
 *
 * Each board has 16 lists (0 to 15). Between LmxStart and LmxEnd of a list in
 * this process, SxMove and SxMoveTo (and the other blocking moves and settings)
 * on an axis of the list's mask do not run at once: they are queued and return
 * at once, and the board's driver runs them one after the other as the DSP takes
 * them. A queueing call waits while the board holds 1,000 pending items or more.
 * Lists are this process's own: another process moves the same axes at once.
 *
 * Every queued item carries the list's next item id (LmxSetNextItemId; it is not
 * advanced by queueing) as its sequence id, and the application may attach four
 * parameters to an item id (LmxSetNextItemParam) and read them back while the
 * DSP runs that item (LmxGetRunItemParam; -1 when none are attached).
 */
#ifndef TROVAN_API_LISTED_H
#define TROVAN_API_LISTED_H

#include "trovan/trovan.h"

TROVAN_EXTERN_C_BEGIN

/* Starts the list for the axes of axisMask (not 0; added to the list's mask when
 * it is started already). The start value goes to the DSP as it is. The list
 * counts as started only when the driver started it. */
TROVAN_API int LmxStart(int board, int list, int startValue, int axisMask);
TROVAN_API int LmxSuspend(int board, int list, int value);
TROVAN_API int LmxResume(int board, int list, int value);
/* -1168 when the list is not started. */
TROVAN_API int LmxEnd(int board, int list);
/* Selector 0: the list holds items and runs; 1: suspended; 2: the sequence id it
 * runs; 3: ready for an item; 4: 1000 minus its pending items; 5: the items
 * pending on all lists of the board. -1168 when the list is not started. */
TROVAN_API int LmxGetStates(int board, int list, int selector, int* value);
/* Accepted and ignored; LmxGetSeqMode leaves *mode as it is. */
TROVAN_API int LmxSetSeqMode(int board, int value1, int value2);
TROVAN_API int LmxGetSeqMode(int board, int value, int* mode);
/* The item id (0 or more) of the list's next queued items. */
TROVAN_API int LmxSetNextItemId(int board, int list, int id);
TROVAN_API int LmxGetNextItemId(int board, int list, int* id);
/* Parameter index 0 to 3 of the next item id. */
TROVAN_API int LmxSetNextItemParam(int board, int list, int index, int value);
TROVAN_API int LmxGetNextItemParam(int board, int list, int index, int* value);
/* Parameter index 0 to 3 of the item the DSP runs on the list. */
TROVAN_API int LmxGetRunItemParam(int board, int list, int index, int* value);
/* Accepted and ignored: *pos is left as it is. */
TROVAN_API int LmxGetRunItemStaPos(int board, int list, int axis, double* pos);
TROVAN_API int LmxGetRunItemTargPos(int board, int list, int axis, double* pos);
/* The sequence id that the DSP reports for the list. */
TROVAN_API int LmxSetSeqId(int board, int list, int seqId);
TROVAN_API int LmxGetSeqId(int board, int list, int* seqId);

TROVAN_EXTERN_C_END

#endif

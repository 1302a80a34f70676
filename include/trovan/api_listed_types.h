/*
 * The block of one listed-motion item, shared by the library and the driver.
 *
 * A queued operation travels as a request whose word carries DF_LM_FLAG, the list
 * number and the listed id, and whose slot 1 holds the address of this block. The
 * driver copies the whole block into its queue and, when the DSP is ready for the
 * list, replays the operation from the words below.
 *
 * Word 0 is the item's sequence id (the DSP reports it while the item runs); words
 * 1 to 64 are not used; the operation's arguments start at word 65 (byte 260), in
 * the order of the operation's immediate form.
 *
 * Usable from C99 and C++.
 */
#ifndef TROVAN_API_LISTED_TYPES_H
#define TROVAN_API_LISTED_TYPES_H

#include <stdint.h>

#define LM_BLOCK_WORDS 99        /* 396 bytes */
#define LM_FIRST_PARAM_WORD 65   /* byte 260 */
#define LM_PARAM_WORDS (LM_BLOCK_WORDS - LM_FIRST_PARAM_WORD)

typedef struct TListedMotionCommand {
    uint32_t SeqId;                              /* word 0 */
    uint32_t nReserved[LM_FIRST_PARAM_WORD - 1]; /* words 1 to 64, not used */
    int32_t nParam[LM_PARAM_WORDS];              /* words 65 to 98: the operation's arguments */
} TListedMotionCommand;

#if defined(__cplusplus)
static_assert(sizeof(TListedMotionCommand) == 396, "a listed item block is 396 bytes");
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
_Static_assert(sizeof(TListedMotionCommand) == 396, "a listed item block is 396 bytes");
#endif

#endif

/*
 * The real-time status block that the driver keeps for selected nodes of a board
 * and maps read-only into a process (AdvGetRtsMemPtr). All words are 32-bit
 * little-endian; a record of a node that is not in its mask holds what it held
 * when the node was last included (zero when it never was).
 */
#ifndef TROVAN_API_RTS_TYPES_H
#define TROVAN_API_RTS_TYPES_H

#include <stdint.h>

#define TROVAN_RTS_NODES 32
#define TROVAN_RTS_MODULE_SLOTS 9

/* A servo node. */
typedef struct TRtsAxisStatus {
    uint32_t MioStatus;     /* MIO status: bits 0, 2-15 as the drive gives them, its bits 28-31 in 16-19 */
    uint32_t Status;        /* status word: bits 0-11 signed torque, 13-16 motion state, 17-20 motion
                               mode, 21-28 signed last error, 29 homing busy, 30 homing succeeded */
    int32_t CommandPos;     /* command position, pulses */
    int32_t FeedbackPos;    /* feedback position, pulses */
    int32_t CommandSpeed;   /* command speed */
    int32_t FeedbackSpeed;  /* feedback speed */
} TRtsAxisStatus;

/* A pulse-motion module of a network I/O node: channels 0 and 1 of the node. */
typedef struct TRtsPmChannelStatus {
    uint32_t State;    /* bits 0-3 motion state, bit 4 servo on, bits 5-20 MIO status bits 0-15 */
    int32_t Count0;    /* counter, selector 0 */
    int32_t Count1;    /* counter, selector 1 */
    uint32_t Speed;    /* speed, selector 0 */
} TRtsPmChannelStatus;

typedef struct TRtsPmModuleStatus {
    uint32_t Reserved;                 /* always 0 */
    TRtsPmChannelStatus Channel[2];
} TRtsPmModuleStatus;

/* The digital modules of a network I/O node, by module slot; a word whose slot holds
   another kind of module is 0. */
typedef struct TRtsIoNodeValues {
    uint32_t DiValue[TROVAN_RTS_MODULE_SLOTS];
    uint32_t DoValue[TROVAN_RTS_MODULE_SLOTS];
    uint32_t DioValue[TROVAN_RTS_MODULE_SLOTS];
} TRtsIoNodeValues;

typedef struct TRtsMemory {
    uint32_t ServoNodeMask;  /* bit n: node n is a servo node in the block */
    TRtsAxisStatus Axis[TROVAN_RTS_NODES];
    uint32_t PmNodeMask;     /* bit n: node n is a network I/O node with a pulse-motion module */
    TRtsPmModuleStatus Pm[TROVAN_RTS_NODES][TROVAN_RTS_MODULE_SLOTS];
    uint32_t IoNodeMask;     /* bit n: node n is a network I/O node with a digital module */
    TRtsIoNodeValues Io[TROVAN_RTS_NODES];
} TRtsMemory;

#ifdef __cplusplus
#define TROVAN_RTS_ASSERT static_assert
#else
#define TROVAN_RTS_ASSERT _Static_assert
#endif
TROVAN_RTS_ASSERT(sizeof(TRtsAxisStatus) == 24, "TRtsAxisStatus is 24 bytes");
TROVAN_RTS_ASSERT(sizeof(TRtsPmModuleStatus) == 36, "TRtsPmModuleStatus is 36 bytes");
TROVAN_RTS_ASSERT(sizeof(TRtsIoNodeValues) == 108, "TRtsIoNodeValues is 108 bytes");
TROVAN_RTS_ASSERT(sizeof(TRtsMemory) == 14604, "TRtsMemory is 14,604 bytes");
TROVAN_RTS_ASSERT(__builtin_offsetof(TRtsMemory, Axis) == 4, "axis records at 4");
TROVAN_RTS_ASSERT(__builtin_offsetof(TRtsMemory, PmNodeMask) == 772, "pulse-module mask at 772");
TROVAN_RTS_ASSERT(__builtin_offsetof(TRtsMemory, Pm) == 776, "pulse-module records at 776");
TROVAN_RTS_ASSERT(__builtin_offsetof(TRtsMemory, IoNodeMask) == 11144, "I/O mask at 11144");
TROVAN_RTS_ASSERT(__builtin_offsetof(TRtsMemory, Io) == 11148, "I/O records at 11148");
#undef TROVAN_RTS_ASSERT

#endif

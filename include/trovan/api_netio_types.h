/*
 * Network I/O node types shared by the library, the driver and applications:
 * the module types of a node's slots and TSlaveInfo, the description of a node
 * that GnGetNodeInfo fills.
 *
 * A node is a servo drive (SlaveType 0), a network I/O node (SlaveType 1) or no
 * node at all (SlaveType 0xFFFF). A network I/O node has nine module slots; a
 * slot whose type is not one of the NIO_MOD_ values (6 or 7) is empty.
 *
 * Usable from C99 and C++.
 */
#ifndef TROVAN_API_NETIO_TYPES_H
#define TROVAN_API_NETIO_TYPES_H

#include <stdint.h>

/* Module types (bits 4 to 6 of a module descriptor). */
typedef enum NIO_MODULE_TYPE {
    NIO_MOD_DO = 0,  /* 32 digital outputs */
    NIO_MOD_DI = 1,  /* 32 digital inputs */
    NIO_MOD_DIO = 2, /* 16 bidirectional digital channels */
    NIO_MOD_AI = 3,  /* analogue inputs */
    NIO_MOD_AO = 4,  /* analogue outputs */
    NIO_MOD_PM = 5   /* a two-channel pulse-motion module */
} NIO_MODULE_TYPE;

/* Module slots of a network I/O node. */
#define NIO_MODULE_SLOTS 9

/* The description of a node: 22 bytes, little-endian, fields back to back. */
typedef struct TSlaveInfo {
    uint16_t ModuleType[NIO_MODULE_SLOTS]; /* type of each slot (bits 4 to 6 of its descriptor) */
    uint16_t NumMod;                       /* number of modules, as the DSP reports it */
    uint16_t SlaveType;                    /* 0 servo drive, 1 network I/O node, 0xFFFF no node */
} TSlaveInfo;

#endif

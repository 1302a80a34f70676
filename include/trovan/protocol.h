/*
 * What crosses between the Trovan library and the Trovan driver: the device
 * interface class, the three control codes, the request record and its request
 * word, the reply, the DSP status words and the driver's validation codes.
 * Shared by the library and the driver; usable from C99 and C++.
 */
#ifndef TROVAN_PROTOCOL_H
#define TROVAN_PROTOCOL_H

#include <stdint.h>

#include "trovan/function_ids.h"

/* Device-interface class under which the driver publishes every board. */
#define TROVAN_INTERFACE_CLASS "{47475A7E-7D95-49DE-8FE9-2EF86B56A532}"
/* Device objects are named this prefix followed by the unit number in decimal. */
#define TROVAN_DEVICE_NAME_PREFIX "VQADevice"

/* Device I/O control codes: device type 0x8000, buffered, any access. */
#define IOCTL_VEXAKORD_REQUEST 0x80002000u  /* function 0x800: TDfRequest -> TDfReply */
#define IOCTL_TEST_HELICALONCE 0x8000217Cu  /* function 0x85F: map, three values, an argument */
#define IOCTL_TEST_LMXSTART 0x8000227Cu     /* function 0x89F: list, a value, an axis mask */

/* Request word (slot 0). */
#define DF_COMMAND_ID_MASK 0x0001FFFFu /* bits 0..16: the function id */
#define DF_LM_IDX_MASK 0x0F000000u     /* bits 24..27: listed-motion list 0..15 */
#define DF_LM_IDX_SHIFT 24
#define DF_LM_FLAG 0x10000000u         /* bit 28: queue as a listed-motion item */

/*
 * The ids that may be queued on a list, one row each: X(id, words, address, seq,
 * name). The item's block (TListedMotionCommand) carries `words` argument words
 * from word 65 on, in the order of the id's immediate form; when `address` is 1 the
 * words after them are the variable-length rest of the arguments (the positions of
 * a multi-axis move, of a line). The driver replays the item as the request record
 * {id, the words, (address) the address of the block word after them, (seq) the
 * item's sequence id}, with `name` written around the record's construction. The
 * library fills the block from the same rows; adding a queueable id is one row.
 */
#define DF_LISTED_IDS(X)                                    \
    X(DF_CFG_SET_SPEEDPATTERN, 7, 0, 0, "DF_CFG_SET_SPEEDPATTERN") \
    X(DF_SX_MOVE, 2, 0, 1, "DF_SX_MOVE")                    \
    X(DF_SX_MOVE_TO, 2, 0, 1, "DF_SX_MOVE_TO")              \
    X(DF_MX_MOVE, 2, 1, 1, "DF_MX_MOVE")                    \
    X(DF_MX_MOVE_TO, 2, 1, 1, "DF_MX_MOVE_TO")              \
    X(DF_IX_MAP_AXES, 3, 0, 0, "DF_IX_MAP_AXES")            \
    X(DF_IX_UNMAP_AXES, 1, 0, 0, "DF_IX_UNMAP_AXES")        \
    X(DF_IX_SET_SPEEDPATTERN, 8, 0, 0, "DF_IX_SET_SPEEDPATTERN") \
    X(DF_IX_LINE, 1, 1, 1, "DF_IX_LINE")                    \
    X(DF_IX_LINE_TO, 1, 1, 1, "DF_IX_LINE_TO")              \
    X(DF_IX_ARCA, 4, 0, 1, "DF_IX_ARCA")                    \
    X(DF_IX_ARCA_TO, 4, 0, 1, "DF_IX_ARCA_TO")              \
    X(DF_IX_ARCP, 6, 0, 1, "DF_IX_ARCP")                    \
    X(DF_IX_ARCP_TO, 6, 0, 1, "DF_IX_ARCP_TO")              \
    X(DF_IX_ARC3P, 6, 0, 1, "DF_IX_ARC3P")                  \
    X(DF_IX_ARC3P_TO, 6, 0, 1, "DF_IX_ARC3P") /* both three-point arcs trace one name */ \
    X(DF_SX_RMOVE, 2, 0, 1, "DF_SX_RMOVE")                  \
    X(DF_SX_RMOVE_TO, 2, 0, 1, "DF_SX_RMOVE_TO")            \
    X(DF_SX_RSEARCH, 2, 0, 1, "DF_SX_RSEARCH")

/* Bytes of every request sent by the generic senders. */
#define DF_REQUEST_SIZE 100
/* A slot is as wide as a pointer of the build. */
typedef uintptr_t DF_SLOT;
#define DF_SLOT_SIZE ((int)sizeof(DF_SLOT))
/* Slots in a generic request (the 100 bytes cover 12 whole slots and half of a 13th). */
#define DF_REQUEST_SLOTS ((DF_REQUEST_SIZE + DF_SLOT_SIZE - 1) / DF_SLOT_SIZE)

/* The request record: element 0 the request word, element k the k-th argument. */
typedef struct TDfRequest {
    DF_SLOT pParam[DF_REQUEST_SLOTS];
} TDfRequest;

/* The DSP's reply areas hold 252 bytes; a reply is at most that long. */
#define DF_REPLY_MAX_BYTES 252
#define DF_REPLY_MAX_WORDS (DF_REPLY_MAX_BYTES / 4)

/* The reply: word 0 the status, then the values the DSP returned. */
typedef struct TDfReply {
    int32_t nWord[DF_REPLY_MAX_WORDS];
} TDfReply;

/* Status words of the DSP (or of the driver on a mailbox failure), in word 0. */
#define DSP_IMD_REPLY_OK ((int32_t)0x50000001)
#define DSP_IMD_REPLY_TIMEOUT ((int32_t)0x50000002)
#define DSP_QUE_FULL ((int32_t)0x50000003)

/* Firmware-update guard: the driver ORs it into status block word 1 (DPRAM 4) while
   firmware-update bit 0 is set; the DSP's boot code takes download frames only while
   word 1 holds it. Bit 0 is set, bits 1 to 3 (firmware-update bit 1, boot flag,
   write-back request) are clear, so they keep their own values beside it. */
#define DSP_FWU_GUARD 0x46570001u

/* Validation codes that driver handlers write into word 0 before refusing. */
typedef enum DF_ERROR {
    DF_ERR_NOT_SERVO_AXIS = -1000,
    DF_ERR_NOT_NETIO_NODE = -1001,
    DF_ERR_NODE_NOT_PRESENT = -1002,
    DF_ERR_INVALID_CHANNEL = -1010,
    DF_ERR_PARAM_RANGE = -1011,
    DF_ERR_NULL_POINTER = -1012,
    DF_ERR_INVALID_PM_IX_MAP = -1013,
    DF_ERR_AI_SET_RANGE_MODE = -1020,
    DF_ERR_AI_GET_RANGE_MODE = -1021,
    DF_ERR_AI_GET_RANGE_DIGIT = -1022,
    DF_ERR_AI_GET_VOLT = -1031,
    DF_ERR_AI_GET_DIGIT = -1032,
    DF_ERR_AI_GET_CURRENT = -1033,
    DF_ERR_AO_OUT_VOLT = -1041,
    DF_ERR_AO_OUT_DIGIT = -1042,
    DF_ERR_AO_OUT_CURRENT = -1043,
    DF_ERR_DIO_NOT_OUTPUT = -1050,
    DF_ERR_PM_UNIT_ZERO = -1061,
    DF_ERR_PM_HOME_SUCCESS_READ = -1070,
    DF_ERR_PM_MOTION_STATE_READ = -1080,
    DF_ERR_PM_MIO_STATUS_READ = -1081,
    DF_ERR_PM_COUNT_READ = -1082,
    DF_ERR_PM_SPEED_READ = -1083,
    DF_ERR_SLAVE_REGISTERED = -1090,
    DF_ERR_SLAVE_CIRCULAR = -1091,
    DF_ERR_SLAVE_IS_MASTER = -1092
} DF_ERROR;

#endif

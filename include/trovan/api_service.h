/*
 * Board services: the steps of a DSP firmware update, the field network's node
 * configuration table, the command-acknowledge mode, the parameters of the servo
 * drives and the identification data of a node's device. The library does not
 * order the firmware-update steps: the application calls them in the order its
 * update needs (update mode on, firmware-update bits and boot flag, the frames one
 * by one, a verification frame, DSP reset held and released).
 */
#ifndef TROVAN_API_SERVICE_H
#define TROVAN_API_SERVICE_H

#include "trovan/trovan.h"

TROVAN_EXTERN_C_BEGIN

/* Node configuration: two values and three tables of 16 entries each. */
TROVAN_API int AdvQWNodeCfgRead(int board, int* value1, int* value2, int* id_table, int* crdlen_table,
                                int* slv_type);
/* Both values must be non-zero. */
TROVAN_API int AdvQWNodeCfgWrite(int board, int value1, int value2, int* id_table, int* crdlen_table,
                                 int* slv_type);
TROVAN_API int AdvSetCmdAckMode(int board, int mode);
TROVAN_API int AdvGetCmdAckMode(int board, int* mode);

/* Firmware version: reply word 2 into *first, word 1 into *second. */
TROVAN_API int AdvFwGetVersion(int board, unsigned* first, unsigned* second);
TROVAN_API int AdvFwGetSystemState(int board, int* state);
/* A download frame (type 0xA001 first, 0xA010 further, 0xA100 last) of count words. */
TROVAN_API int AdvFwDnFrame(int board, int frameType, int* words, int count);
/* The verification frame (type 0x5010, 1 to 1,028 words); returns the DSP's result
   word as it came (0: the frame agrees with what was downloaded). */
TROVAN_API int AdvFwDnFrameVerify(int board, int frameType, int* words, int count);
/* 1 holds the DSP in reset, 0 releases it. */
TROVAN_API int AdvFwSystemReset(int board, int reset);
TROVAN_API int AdvFwSetFwuBit(int board, int bit, int value);
TROVAN_API int AdvFwGetFwuBit(int board, int bit, int* value);
TROVAN_API int AdvFwSetBootFlag(int board, int flag);
TROVAN_API int AdvFwGetBootFlag(int board, int* flag);
TROVAN_API int AdvFwUpdateMode(int board, int mode);

/* Servo drive parameters: dataSize 0 to 4 bytes of a little-endian value.
   ServoParamRead writes 8 bytes at value, so its buffer must hold 8 bytes: the
   parameter's dataSize bytes, then zeros. ServoParamWrite and ServoParamSet read
   dataSize bytes at value. */
TROVAN_API int ServoParamRead(int board, int axis, int paramNo, int dataSize, void* value);
TROVAN_API int ServoParamWrite(int board, int axis, int paramNo, int dataSize, const void* value);
TROVAN_API int ServoParamSet(int board, int axis, int paramNo, int dataSize, const void* value);
TROVAN_API int ServoParamValidate(int board, int axis, int arg);
/* length 0 to 64 bytes of the node's identification; returns the DSP's status word. */
TROVAN_API int AdvDeviceIDRead(int board, int axis, int arg2, int arg3, int length, void* buffer);

TROVAN_EXTERN_C_END

#endif

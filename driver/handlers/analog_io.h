// The analogue I/O handlers: range modes, digit ranges and digits of the analogue
// inputs of network I/O nodes, and the analogue outputs. The driver deals in digits
// only; the library converts to and from volts and milliamperes.
#pragma once

#include <cstdint>

#include "id_table.h"

namespace vexa {

struct AnalogIoHandlers {
    static kx::NTSTATUS WDMKORD_ApiNetioAiSetVoltRangeMode(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiNetioAiGetVoltRangeMode(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiNetioAiGetRangeDigit(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiNetioAiGetDigit(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiNetioAiGetVolt(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiNetioAiGetCurrent(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiNetioAoOutDigit(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiNetioAoOutVolt(VexaKORDDevice& device, DfCall& call);
    static kx::NTSTATUS WDMKORD_ApiNetioAoOutCurrent(VexaKORDDevice& device, DfCall& call);

    // Channel functions (node and node-level channel first): 0, or -1 when the
    // channel does not resolve or the value is refused.
    // Modes 0 to 3 are stored as given, 4 to 6 as 3; any other mode, and a local
    // channel beyond the eight whose modes are kept, is refused with nothing stored.
    static int _aiSetVoltRangeMode(VexaKORDDevice& device, int node, int channel, int mode);
    static int _aiGetVoltRangeMode(VexaKORDDevice& device, int node, int channel, int* mode);
    static int _aiGetRangeDigit(VexaKORDDevice& device, int node, int channel, int* minimum, int* maximum);
    static int _aiGetDigit(VexaKORDDevice& device, int node, int channel, int* digit);
    // Clamps the digit in place to -32768 ... 32767.
    static int _aoOutDigit(VexaKORDDevice& device, int node, int channel, int32_t* digit);

    static const IdBinding kBindings[9];
};

}  // namespace vexa

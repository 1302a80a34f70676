// The analogue I/O handlers. An input's range mode is kept per node, slot and local
// channel (eight per slot) and never reaches the DSP: it only selects the library's
// conversion rule. An input digit is read from the node's real-time input area; an
// output digit is clamped to 16 bits and sent to the DSP.
#include "handlers/analog_io.h"

#include <cstring>

#include "device.h"
#include "id_shapes.h"
#include "trace.h"

namespace vexa {

namespace {

// The record sent is the node, slot 2's channel exactly as the caller gave it, and the clamped
// digit; the handler returns PostCommand's status.
constexpr uint16_t kDspAoOut = 266;  // {node, channel, digit}, immediate reply

// Set accepts modes 0 to 6, and get refuses a stored byte above 6. For example, mode 5 is stored
// as 3, so a later get returns 3, not 5.
constexpr int kHighestMode = 6;
constexpr int kStoredModeLimit = 3;  // modes above are stored as this one
// Every mode that reads back gets the same digit range, 0 to 8192; the mode only gates whether a
// range is given.
constexpr int kDigitMinimum = 0;
constexpr int kDigitMaximum = 8192;
// Output digits are clamped to a signed 16-bit range: 40000 goes out as 32767 and -40000 as
// -32768.
constexpr int32_t kOutDigitMinimum = -32768;
constexpr int32_t kOutDigitMaximum = 32767;

// Only kLocalChannelError gets its own message; every other failure code is traced as a module
// index error.
void TraceResolveFailure(const char* fn, int code) {
    VxTrace(kTraceLevel, code == netio::kLocalChannelError ? "%s : (Local channel error)\n" : "%s : (Module index error)\n",
            fn);
}

// The slot and local channel of an analogue channel; false (traced) when it does
// not resolve.
bool Resolve(VexaKORDDevice& d, netio::Family family, int node, int channel, const char* fn, int16_t& slot,
             int16_t& local) {
    // The resolver fills slot and local through the pointers; only kResolved counts as success,
    // and any other code leaves the caller with -1.
    const int code = d._netioResolve(family, node, channel, &slot, &local);
    if (code == netio::kResolved) return true;
    TraceResolveFailure(fn, code);
    return false;
}

// The stored mode's byte, or null for a local channel beyond the eight kept per slot.
uint8_t* ModeCell(uint8_t (&modes)[kNodes][kModuleSlots][netio::kAiRangeModes], int node, int slot, int local) {
    // Only the local channel is bounded here, against the eight modes kept per slot.
    if (local < 0 || local >= netio::kAiRangeModes) return nullptr;
    return &modes[node][slot][local];
}

// Every request here carries the node in slot 1 and the node-level channel in slot 2.
int NodeOf(const DfCall& call) { return call.I32(1); }
int ChannelOf(const DfCall& call) { return call.I32(2); }

// Node-kind check, then the channel against the family's total: 0 or the word to
// refuse with.
int32_t CheckChannel(VexaKORDDevice& d, const DfCall& call, netio::Family family) {
    // A nonzero word from the node check is passed straight back as the refusal.
    if (const int32_t error = d._netioCheckNode(NodeOf(call))) return error;
    const int channel = ChannelOf(call);
    // The channel must be below the family's total: with 16 channels, channel 15 passes and 16 is
    // refused.
    if (channel < 0 || d._netioTotal(family, NodeOf(call)) < channel + 1) return DF_ERR_INVALID_CHANNEL;
    return 0;
}

// Copies the four bytes through a byte pointer, so the caller's variable needs no int32 alignment.
void WriteVariable(DfCall& call, size_t slot, int32_t value) { std::memcpy(call.Ptr<uint8_t>(slot), &value, sizeof value); }

using InputReader = int (*)(VexaKORDDevice&, int node, int channel, int* value);

// An input getter: checks, the channel function, its value into slot 3's variable.
NTSTATUS GetInput(VexaKORDDevice& d, DfCall& call, InputReader read, int32_t failure) {
    if (const int32_t error = CheckChannel(d, call, netio::Family::kAi)) return call.Refuse(error);
    // The pointer is checked before the channel function runs, so a missing variable is refused
    // without reading the channel.
    if (call.Ptr<uint8_t>(3) == nullptr) return call.Refuse(DF_ERR_NULL_POINTER);
    int value = 0;
    // If the channel function fails, the caller's variable is left as it was and the handler's own
    // failure word is returned.
    if (read(d, NodeOf(call), ChannelOf(call), &value) != 0) return call.Refuse(failure);
    WriteVariable(call, 3, value);
    return kx::STATUS_SUCCESS;
}

// An output: checks, the digit of slot 3 clamped, DSP command 266.
NTSTATUS PutOutput(VexaKORDDevice& d, DfCall& call, const char* fn, int32_t failure, bool traceVolt, bool traceDigit) {
    // Traces the raw slot 3 value before any check, so even a refused call leaves a trace.
    if (traceVolt) VxTrace(kTraceLevel, "dwOutVolt=%d", call.I32(3));
    if (const int32_t error = CheckChannel(d, call, netio::Family::kAo)) return call.Refuse(error);
    int32_t digit = call.I32(3);
    if (traceVolt) VxTrace(kTraceLevel, "1.dwOutVolt=%d", digit);
    // The channel function resolves the channel and clamps the digit in place; the clamped value
    // is what the DSP receives.
    const int result = AnalogIoHandlers::_aoOutDigit(d, NodeOf(call), ChannelOf(call), &digit);
    if (traceDigit) VxTrace(kTraceLevel, "retOutDigit[%d] dwDigit[%d]\n", result, digit);
    if (result != 0) {
        VxTrace(kTraceLevel, "%s : error [%d]\n", fn, result);
        return call.Refuse(failure);
    }
    if (traceVolt) {
        VxTrace(kTraceLevel, "2.dwOutVolt=%d", digit);
        VxTrace(kTraceLevel, "%d", digit);
    }
    // A negative digit keeps its two's-complement bits when cast, so -5 goes out as 0xFFFFFFFB.
    const uint32_t params[3] = {static_cast<uint32_t>(NodeOf(call)), call.U32(2), static_cast<uint32_t>(digit)};
    return d.PostCommand(call, kDspAoOut, params, sizeof params).status;
}

}  // namespace

// ---- channel functions -------------------------------------------------------------

int AnalogIoHandlers::_aiSetVoltRangeMode(VexaKORDDevice& d, int node, int channel, int mode) {
    static constexpr const char* kFn = "VexaKORDDevice::_aiSetVoltRangeMode";
    VxTrace(kTraceLevel, "%s : nAxis[%d], nGlobChannel[%d], nMode[%d]\n", kFn, node, channel, mode);
    int16_t slot = 0, local = 0;
    // A channel that does not resolve returns -1 with nothing stored; Resolve has already traced
    // it.
    if (!Resolve(d, netio::Family::kAi, node, channel, kFn, slot, local)) return -1;
    uint8_t* cell = ModeCell(d.m_AiRangemode, node, slot, local);
    // A mode outside 0 to 6, such as 7 or -1, is refused here before the byte is touched.
    if (cell == nullptr || mode < 0 || mode > kHighestMode) return -1;
    *cell = static_cast<uint8_t>(mode > kStoredModeLimit ? kStoredModeLimit : mode);
    // The trace shows both the requested and the stored mode, for example 5 and 3.
    VxTrace(kTraceLevel, "%s : nMode[%d], m_AiRangemode[nAxis][DevIdx][LocChan]=[%d]\n", kFn, mode, *cell);
    return 0;
}

int AnalogIoHandlers::_aiGetVoltRangeMode(VexaKORDDevice& d, int node, int channel, int* mode) {
    static constexpr const char* kFn = "VexaKORDDevice::_aiGetVoltRangeMode";
    int16_t slot = 0, local = 0;
    if (!Resolve(d, netio::Family::kAi, node, channel, kFn, slot, local)) return -1;
    const uint8_t* cell = ModeCell(d.m_AiRangemode, node, slot, local);
    if (cell == nullptr) return -1;
    // Set never stores more than 3, and a cleared cache reads as mode 0, so this refusal only
    // catches a byte written some other way.
    if (*cell > kHighestMode) {
        VxTrace(kTraceLevel, "%s : OUT_OF_RANGE, nMode[%d]\n", kFn, *cell);
        *mode = -1;
        return -1;
    }
    *mode = *cell;
    return 0;
}

int AnalogIoHandlers::_aiGetRangeDigit(VexaKORDDevice& d, int node, int channel, int* minimum, int* maximum) {
    int mode = 0;
    // The mode is read only to gate the call: a channel that does not resolve, or a local channel
    // beyond eight, gets no range.
    if (_aiGetVoltRangeMode(d, node, channel, &mode) != 0) return -1;
    *minimum = kDigitMinimum;
    *maximum = kDigitMaximum;
    return 0;
}

int AnalogIoHandlers::_aiGetDigit(VexaKORDDevice& d, int node, int channel, int* digit) {
    static constexpr const char* kFn = "VexaKORDDevice::_aiGetDigit";
    int16_t slot = 0, local = 0;
    if (!Resolve(d, netio::Family::kAi, node, channel, kFn, slot, local)) return -1;
    // The digit is read by node and node-level channel before the mode check; if that check fails,
    // the value is discarded.
    const uint32_t value = d._aiReadDigit(node, channel);
    int mode = 0;
    if (_aiGetVoltRangeMode(d, node, channel, &mode) != 0) return -1;
    *digit = static_cast<int>(value);
    return 0;
}

int AnalogIoHandlers::_aoOutDigit(VexaKORDDevice& d, int node, int channel, int32_t* digit) {
    static constexpr const char* kFn = "VexaKORDDevice::_aoOutDigit";
    int16_t slot = 0, local = 0;
    if (!Resolve(d, netio::Family::kAo, node, channel, kFn, slot, local)) return -1;
    // The clamp is applied only after the channel resolves; an unresolved channel returns -1 with
    // the digit unchanged.
    if (*digit < kOutDigitMinimum) *digit = kOutDigitMinimum;
    if (*digit > kOutDigitMaximum) *digit = kOutDigitMaximum;
    return 0;
}

// ---- handlers ------------------------------------------------------------------------

NTSTATUS AnalogIoHandlers::WDMKORD_ApiNetioAiSetVoltRangeMode(VexaKORDDevice& d, DfCall& call) {
    if (const int32_t error = CheckChannel(d, call, netio::Family::kAi)) return call.Refuse(error);
    // The mode is taken as a signed value from slot 3, so a negative mode reaches the range check
    // and is refused there.
    if (_aiSetVoltRangeMode(d, NodeOf(call), ChannelOf(call), call.I32(3)) != 0) return call.Refuse(DF_ERR_AI_SET_RANGE_MODE);
    return kx::STATUS_SUCCESS;
}

NTSTATUS AnalogIoHandlers::WDMKORD_ApiNetioAiGetVoltRangeMode(VexaKORDDevice& d, DfCall& call) {
    return GetInput(d, call, _aiGetVoltRangeMode, DF_ERR_AI_GET_RANGE_MODE);
}

NTSTATUS AnalogIoHandlers::WDMKORD_ApiNetioAiGetRangeDigit(VexaKORDDevice& d, DfCall& call) {
    if (const int32_t error = CheckChannel(d, call, netio::Family::kAi)) return call.Refuse(error);
    // Both variables are checked before anything is read, so a refusal writes neither.
    if (call.Ptr<uint8_t>(3) == nullptr || call.Ptr<uint8_t>(4) == nullptr) return call.Refuse(DF_ERR_NULL_POINTER);
    int minimum = 0, maximum = 0;
    if (_aiGetRangeDigit(d, NodeOf(call), ChannelOf(call), &minimum, &maximum) != 0)
        return call.Refuse(DF_ERR_AI_GET_RANGE_DIGIT);
    // The minimum goes to slot 3's variable and the maximum to slot 4's.
    WriteVariable(call, 3, minimum);
    WriteVariable(call, 4, maximum);
    return kx::STATUS_SUCCESS;
}

NTSTATUS AnalogIoHandlers::WDMKORD_ApiNetioAiGetDigit(VexaKORDDevice& d, DfCall& call) {
    return GetInput(d, call, _aiGetDigit, DF_ERR_AI_GET_DIGIT);
}

NTSTATUS AnalogIoHandlers::WDMKORD_ApiNetioAiGetVolt(VexaKORDDevice& d, DfCall& call) {
    // Reads the same digit as the digit getter; only the failure word differs.
    return GetInput(d, call, _aiGetDigit, DF_ERR_AI_GET_VOLT);
}

NTSTATUS AnalogIoHandlers::WDMKORD_ApiNetioAiGetCurrent(VexaKORDDevice& d, DfCall& call) {
    // Also returns the raw digit; only the failure word differs from the volt getter.
    return GetInput(d, call, _aiGetDigit, DF_ERR_AI_GET_CURRENT);
}

NTSTATUS AnalogIoHandlers::WDMKORD_ApiNetioAoOutDigit(VexaKORDDevice& d, DfCall& call) {
    // Traces the clamp result and the digit sent.
    return PutOutput(d, call, "VexaKORDDevice::WDMKORD_ApiNetioAoOutDigit", DF_ERR_AO_OUT_DIGIT, false, true);
}

NTSTATUS AnalogIoHandlers::WDMKORD_ApiNetioAoOutVolt(VexaKORDDevice& d, DfCall& call) {
    // Traces the value before and after the clamp; the current handler below traces only failures.
    return PutOutput(d, call, "VexaKORDDevice::WDMKORD_ApiNetioAoOutVolt", DF_ERR_AO_OUT_VOLT, true, false);
}

NTSTATUS AnalogIoHandlers::WDMKORD_ApiNetioAoOutCurrent(VexaKORDDevice& d, DfCall& call) {
    return PutOutput(d, call, "VexaKORDDevice::WDMKORD_ApiNetioAoOutCurrent", DF_ERR_AO_OUT_CURRENT, false, false);
}

namespace {
using shapes::kWrite;
using shapes::Mem;
using shapes::Shape;
}  // namespace

// Each row ties a request id to its handler. The shape's number is the highest slot the handler
// reads, and each Mem names a slot whose four-byte variable the handler writes.
const IdBinding AnalogIoHandlers::kBindings[9] = {
    {DF_NETIO_AI_SET_VOLT_RANGE_MODE, &WDMKORD_ApiNetioAiSetVoltRangeMode, Shape(3)},
    {DF_NETIO_AI_GET_VOLT_RANGE_MODE, &WDMKORD_ApiNetioAiGetVoltRangeMode, Shape(3, {Mem(3, kWrite, 4)})},
    {DF_NETIO_AI_GET_RANGE_DIGIT, &WDMKORD_ApiNetioAiGetRangeDigit, Shape(4, {Mem(3, kWrite, 4), Mem(4, kWrite, 4)})},
    {DF_NETIO_AI_GET_DIGIT, &WDMKORD_ApiNetioAiGetDigit, Shape(3, {Mem(3, kWrite, 4)})},
    {DF_NETIO_AI_GET_VOLT, &WDMKORD_ApiNetioAiGetVolt, Shape(3, {Mem(3, kWrite, 4)})},
    {DF_NETIO_AI_GET_CURRENT, &WDMKORD_ApiNetioAiGetCurrent, Shape(3, {Mem(3, kWrite, 4)})},
    {DF_NETIO_AO_OUT_DIGIT, &WDMKORD_ApiNetioAoOutDigit, Shape(3)},
    {DF_NETIO_AO_OUT_VOLT, &WDMKORD_ApiNetioAoOutVolt, Shape(3)},
    {DF_NETIO_AO_OUT_CURRENT, &WDMKORD_ApiNetioAoOutCurrent, Shape(3)},
};

}  // namespace vexa

// The analogue I/O exports: range mode, digit range and digit of an input, an input
// in volts or milliamperes, and an output given as a digit, in volts or in
// milliamperes. The driver deals in digits; the conversions are g_NetioUtils'.
// Each checks the board, the node and its pointers before its entry line; the exit
// line follows a request answered with status 0 only.
#include <cmath>

#include "core/api_frame.h"
#include "core/func_index.h"
#include "core/wdm_mgr.h"
#include "netio/netio_utils.h"
#include "platform/errors.h"
#include "trovan/trovan.h"

namespace {

constexpr int kMaxNode = 31;

void Check(bool ok) {
    if (!ok) plat::RaiseError(plat::kErrorInvalidParameter);
}

int CheckBoardAndNode(api::Frame& f, int board, int node) {
    const int dev = f.Board(board);
    Check(node >= 0 && node <= kMaxNode);
    return dev;
}

// {node, channel, value}: a range mode or an output digit.
int SetValue(const char* name, int funcIndex, int functionId, int board, int node, int channel, int value) {
    api::Frame f(name, funcIndex);
    return f.Run(
        [&] {
            const int dev = CheckBoardAndNode(f, board, node);
            f.Entry("(%d,%d,%d)", node, channel, value);
            if (f.Map(g_WdmMgr.SendRequest(dev, functionId, node, channel, value))) return f.nError;
            f.Exit("(%d,%d,%d)", node, channel, value);
            return f.nLastError;
        },
        "(%d,%d,%d)", node, channel, value);
}

// {node, channel, int*}: the range mode or the digit of an input.
int GetValue(const char* name, int funcIndex, int functionId, int board, int node, int channel, int* value) {
    api::Frame f(name, funcIndex);
    void* const p = value;
    return f.Run(
        [&] {
            const int dev = CheckBoardAndNode(f, board, node);
            Check(value != nullptr);
            f.Entry("(%d,%d,%p)", node, channel, p);
            if (f.Map(g_WdmMgr.SendRequest(dev, functionId, node, channel, value))) return f.nError;
            f.Exit("(%d,%d,%d)", node, channel, *value);
            return f.nLastError;
        },
        "(%d,%d,%p)", node, channel, p);
}

using InputConversion = int (CVexaKORDNetioUtils::*)(int digit, double* value, int rangeMode) const;

// An input in a physical unit: its digit through `functionId`, its range mode, and
// the conversion. A conversion that has no rule for the mode is refused with
// `noRule`, the variable unwritten.
int GetPhysical(const char* name, int funcIndex, int functionId, InputConversion convert, int noRule, int board,
                int node, int channel, double* value) {
    api::Frame f(name, funcIndex);
    void* const p = value;
    return f.Run(
        [&] {
            const int dev = CheckBoardAndNode(f, board, node);
            Check(value != nullptr);
            f.Entry("(%d,%d,%p)", node, channel, p);
            int nGetDigit = 0;
            if (f.Map(g_WdmMgr.SendRequest(dev, functionId, node, channel, &nGetDigit))) return f.nError;
            int nGetMode = 0;
            if (f.Map(g_WdmMgr.SendRequest(dev, DF_NETIO_AI_GET_VOLT_RANGE_MODE, node, channel, &nGetMode)))
                return f.nError;
            if ((g_NetioUtils.*convert)(nGetDigit, value, nGetMode) == 0) return noRule;
            f.Exit("(%d,%d,%.4f)", node, channel, *value);
            return f.nLastError;
        },
        "(%d,%d,%p)", node, channel, p);
}

using OutputConversion = int (CVexaKORDNetioUtils::*)(double value, int* digit) const;

// An output in a physical unit, converted to its digit first; not a number is
// refused before anything is sent.
int PutPhysical(const char* name, int funcIndex, int functionId, OutputConversion convert, int board, int node,
                int channel, double value) {
    api::Frame f(name, funcIndex);
    return f.Run(
        [&] {
            const int dev = CheckBoardAndNode(f, board, node);
            Check(!std::isnan(value));
            f.Entry("(%d,%d,%.4f)", node, channel, value);
            int nConvDigit = 0;
            (g_NetioUtils.*convert)(value, &nConvDigit);
            if (f.Map(g_WdmMgr.SendRequest(dev, functionId, node, channel, nConvDigit))) return f.nError;
            f.Exit("(%d,%d,%.4f)", node, channel, value);
            return f.nLastError;
        },
        "(%d,%d,%.4f)", node, channel, value);
}

}  // namespace

int AiSetVoltRangeMode(int board, int node, int channel, int mode) {
    return SetValue("AiSetVoltRangeMode", FI_AiSetVoltRangeMode, DF_NETIO_AI_SET_VOLT_RANGE_MODE, board, node, channel,
                    mode);
}

int AiGetVoltRangeMode(int board, int node, int channel, int* mode) {
    return GetValue("AiGetVoltRangeMode", FI_AiGetVoltRangeMode, DF_NETIO_AI_GET_VOLT_RANGE_MODE, board, node, channel,
                    mode);
}

int AiGetRangeDigit(int board, int node, int channel, int* minimum, int* maximum) {
    api::Frame f("AiGetRangeDigit", FI_AiGetRangeDigit);
    void* const p1 = minimum;
    void* const p2 = maximum;
    return f.Run(
        [&] {
            const int dev = CheckBoardAndNode(f, board, node);
            Check(minimum != nullptr && maximum != nullptr);
            f.Entry("(%d,%d,%p,%p)", node, channel, p1, p2);
            if (f.Map(g_WdmMgr.SendRequest(dev, DF_NETIO_AI_GET_RANGE_DIGIT, node, channel, minimum, maximum)))
                return f.nError;
            f.Exit("(%d,%d,%d,%d)", node, channel, *minimum, *maximum);
            return f.nLastError;
        },
        "(%d,%d,%p,%p)", node, channel, p1, p2);
}

int AiGetDigit(int board, int node, int channel, int* digit) {
    return GetValue("AiGetDigit", FI_AiGetDigit, DF_NETIO_AI_GET_DIGIT, board, node, channel, digit);
}

int AiGetVolt(int board, int node, int channel, double* volts) {
    return GetPhysical("AiGetVolt", FI_AiGetVolt, DF_NETIO_AI_GET_VOLT, &CVexaKORDNetioUtils::DigitToVolt,
                       DF_ERR_AI_GET_VOLT, board, node, channel, volts);
}

int AiGetCurrent(int board, int node, int channel, double* milliamperes) {
    return GetPhysical("AiGetCurrent", FI_AiGetCurrent, DF_NETIO_AI_GET_CURRENT, &CVexaKORDNetioUtils::DigitToCurrent,
                       DF_ERR_AI_GET_CURRENT, board, node, channel, milliamperes);
}

int AoOutDigit(int board, int node, int channel, int digit) {
    return SetValue("AoOutDigit", FI_AoOutDigit, DF_NETIO_AO_OUT_DIGIT, board, node, channel, digit);
}

int AoOutVolt(int board, int node, int channel, double volts) {
    return PutPhysical("AoOutVolt", FI_AoOutVolt, DF_NETIO_AO_OUT_VOLT, &CVexaKORDNetioUtils::VoltToDigit, board, node,
                       channel, volts);
}

int AoOutCurrent(int board, int node, int channel, double milliamperes) {
    return PutPhysical("AoOutCurrent", FI_AoOutCurrent, DF_NETIO_AO_OUT_CURRENT, &CVexaKORDNetioUtils::CurrentToDigit,
                       board, node, channel, milliamperes);
}

// The pulse-module configuration exports: MIO properties, filters, input, output
// and control modes, the in/out ratio, the units, the speed range and pattern (with
// rates or times), soft limits, ring counters, the velocity correction ratio and
// the node's sequence mode. The DSP keeps every setting but the units, which live
// in the settings block; every getter answers from the DSP's reply.
#include <cmath>
#include <tuple>

#include "core/api_frame.h"
#include "core/env_mgr.h"
#include "core/func_index.h"
#include "core/kord_log.h"
#include "core/wdm_mgr.h"
#include "netio/pm_frame.h"
#include "netio/pm_requests.h"
#include "netio/pm_speed_pattern.h"
#include "platform/errors.h"
#include "platform/numeric.h"
#include "trovan/trovan.h"

using pm::OnFailure;

namespace {

// ---- units ----------------------------------------------------------------------

using UnitSetter = int (CVexaKORDEnvMgr::*)(int, int, int, double);
using UnitGetter = int (CVexaKORDEnvMgr::*)(int, int, int, double*);

// The unit exports print the board too; a channel outside 0 and 1 gives only the
// exit line with -1010, nothing raised.
template <class Value>
int RefuseUnitChannel(api::Frame& f, const char* args, int board, int node, int channel, Value value) {
    // The refusal writes an exit line but no entry line. The value is printed in the caller's own
    // format, which is a pointer for the getter.
    f.nLastError = DF_ERR_INVALID_CHANNEL;
    f.Exit(args, board, node, channel, value);
    return f.nLastError;
}

// Stores the unit in the settings block through the given CVexaKORDEnvMgr setter; nothing is sent
// to the DSP. The checks run board, node, channel, then value, so a bad channel reports -1010
// before a zero unit is looked at.
int SetUnit(const char* name, int funcIndex, int board, int node, int channel, double unit, UnitSetter store) {
    api::Frame f(name, funcIndex);
    const char* const args = "(%d,%d,%d,%f)";
    return f.Run(
        [&] {
            // Only the board check matters here. The device number it returns is not kept, since
            // no request is sent.
            f.Board(board);
            pm::CheckNode(node);
            // A bad channel returns -1010 rather than raising, so f.Run gets it back as the
            // result.
            if (!pm::HasUnitEntry(channel)) return RefuseUnitChannel(f, args, board, node, channel, unit);
            // Refused as 0 is: every process reads the ratio from the shared block.
            if (unit == 0.0 || !std::isfinite(unit)) plat::RaiseError(pm::kCodeCheck);
            (g_EnvMgr.*store)(board, node, channel, unit);
            // The entry and exit lines are written back to back after the store, and the setter's
            // return value is not looked at.
            f.Entry(args, board, node, channel, unit);
            f.Exit(args, board, node, channel, unit);
            return f.nLastError;
        },
        args, board, node, channel, unit);
}

// Reads the unit back through the given getter. The pointer is checked after the channel, so a
// null pointer with channel 2 still gives -1010.
int GetUnit(const char* name, int funcIndex, int board, int node, int channel, double* unit, UnitGetter read) {
    api::Frame f(name, funcIndex);
    const void* p = unit;
    return f.Run(
        [&] {
            f.Board(board);
            pm::CheckNode(node);
            // The refusal prints the pointer with %p, as the entry line would.
            if (!pm::HasUnitEntry(channel)) return RefuseUnitChannel(f, "(%d,%d,%d,%p)", board, node, channel, p);
            pm::CheckPointer(unit);
            f.Entry("(%d,%d,%d,%p)", board, node, channel, p);
            (g_EnvMgr.*read)(board, node, channel, unit);
            // The unit prints with %f, so 0.5 shows as 0.500000.
            f.Exit("(%d,%d,%d,%f)", board, node, channel, *unit);
            return f.nLastError;
        },
        "(%d,%d,%d,%p)", board, node, channel, p);
}

}  // namespace

// ---- plain settings ----------------------------------------------------------------

int PmCfgSetMioProperty(int board, int node, int channel, int property, int value) {
    // Unlike the other setters here, this one passes OnFailure::kExitLine rather than kNoLine.
    return pm::SetInts("PmCfgSetMioProperty", FI_PmCfgSetMioProperty, board, node, DF_NETIO_PM_CFG_SET_MIO_PROPERTY,
                       {"(%d,%d,%d,%d)", OnFailure::kExitLine}, channel, property, value);
}

int PmCfgGetMioProperty(int board, int node, int channel, int property, int* value) {
    // The tuple holds the integer arguments printed between node and the pointers. The lambda
    // receives the device number and issues the typed read request.
    return pm::GetInts("PmCfgGetMioProperty", FI_PmCfgGetMioProperty, board, node, std::tuple(channel, property),
                       "(%d,%d,%d,%p)", "(%d,%d,%d,%d)", OnFailure::kExitLine,
                       [&](int dev) {
                           // The request writes *value directly, and its status is the one GetInts
                           // maps.
                           return g_WdmMgr.PmCfgGetMioPropertyRequest(dev, node, channel, property, value);
                       },
                       value);
}

int PmCfgSetFilter(int board, int node, int channel, int value) {
    return pm::SetInts("PmCfgSetFilter", FI_PmCfgSetFilter, board, node, DF_NETIO_PM_CFG_SET_FILTER,
                       {"(%d,%d,%d)", OnFailure::kNoLine}, channel, value);
}

int PmCfgGetFilter(int board, int node, int channel, int* value) {
    return pm::GetInts("PmCfgGetFilter", FI_PmCfgGetFilter, board, node, std::tuple(channel), "(%d,%d,%p)",
                       "(%d,%d,%d)", OnFailure::kExitLine,
                       [&](int dev) { return g_WdmMgr.PmCfgGetFilterRequest(dev, node, channel, value); }, value);
}

int PmCfgSetFilterAB(int board, int node, int channel, int a, int b) {
    return pm::SetInts("PmCfgSetFilterAB", FI_PmCfgSetFilterAB, board, node, DF_NETIO_PM_CFG_SET_FILTER_AB,
                       {"(%d,%d,%d,%d)", OnFailure::kNoLine}, channel, a, b);
}

// The getter reads one value per call, chosen by a selector, while the setter sends a and b
// together.
int PmCfgGetFilterAB(int board, int node, int channel, int selector, int* value) {
    return pm::GetInts("PmCfgGetFilterAB", FI_PmCfgGetFilterAB, board, node, std::tuple(channel, selector),
                       "(%d,%d,%d,%p)", "(%d,%d,%d,%d)", OnFailure::kExitLine,
                       [&](int dev) { return g_WdmMgr.PmCfgGetFilterABRequest(dev, node, channel, selector, value); },
                       value);
}

int PmCfgSetInMode(int board, int node, int channel, int mode, int logic) {
    return pm::SetInts("PmCfgSetInMode", FI_PmCfgSetInMode, board, node, DF_NETIO_PM_CFG_SET_IN_MODE,
                       {"(%d,%d,%d,%d)", OnFailure::kNoLine}, channel, mode, logic);
}

int PmCfgGetInMode(int board, int node, int channel, int* mode, int* logic) {
    // One request fills both mode and logic, and both pointers follow the lambda.
    return pm::GetInts("PmCfgGetInMode", FI_PmCfgGetInMode, board, node, std::tuple(channel), "(%d,%d,%p,%p)",
                       "(%d,%d,%d,%d)", OnFailure::kExitLine,
                       [&](int dev) { return g_WdmMgr.PmCfgGetInModeRequest(dev, node, channel, mode, logic); }, mode,
                       logic);
}

int PmCfgSetOutMode(int board, int node, int channel, int mode) {
    return pm::SetInts("PmCfgSetOutMode", FI_PmCfgSetOutMode, board, node, DF_NETIO_PM_CFG_SET_OUT_MODE,
                       {"(%d,%d,%d)", OnFailure::kNoLine}, channel, mode);
}

int PmCfgGetOutMode(int board, int node, int channel, int* mode) {
    return pm::GetInts("PmCfgGetOutMode", FI_PmCfgGetOutMode, board, node, std::tuple(channel), "(%d,%d,%p)",
                       "(%d,%d,%d)", OnFailure::kExitLine,
                       [&](int dev) { return g_WdmMgr.PmCfgGetOutModeRequest(dev, node, channel, mode); }, mode);
}

int PmCfgSetCtrlMode(int board, int node, int channel, int mode) {
    return pm::SetInts("PmCfgSetCtrlMode", FI_PmCfgSetCtrlMode, board, node, DF_NETIO_PM_CFG_SET_CTRL_MODE,
                       {"(%d,%d,%d)", OnFailure::kNoLine}, channel, mode);
}

int PmCfgGetCtrlMode(int board, int node, int channel, int* mode) {
    return pm::GetInts("PmCfgGetCtrlMode", FI_PmCfgGetCtrlMode, board, node, std::tuple(channel), "(%d,%d,%p)",
                       "(%d,%d,%d)", OnFailure::kExitLine,
                       [&](int dev) { return g_WdmMgr.PmCfgGetCtrlModeRequest(dev, node, channel, mode); }, mode);
}

int PmCfgSetInOutRatio(int board, int node, int channel, int ratio) {
    return pm::SetInts("PmCfgSetInOutRatio", FI_PmCfgSetInOutRatio, board, node, DF_NETIO_PM_CFG_SET_IN_OUT_RATIO,
                       {"(%d,%d,%d)", OnFailure::kNoLine}, channel, ratio);
}

int PmCfgGetInOutRatio(int board, int node, int channel, int* ratio) {
    return pm::GetInts("PmCfgGetInOutRatio", FI_PmCfgGetInOutRatio, board, node, std::tuple(channel), "(%d,%d,%p)",
                       "(%d,%d,%d)", OnFailure::kExitLine,
                       [&](int dev) { return g_WdmMgr.PmCfgGetInOutRatioRequest(dev, node, channel, ratio); }, ratio);
}

int PmCfgSetSpeedRange(int board, int node, int channel, int range) {
    return pm::SetInts("PmCfgSetSpeedRange", FI_PmCfgSetSpeedRange, board, node, DF_NETIO_PM_CFG_SET_SPEED_RANGE,
                       {"(%d,%d,%d)", OnFailure::kNoLine}, channel, range);
}

int PmCfgGetSpeedRange(int board, int node, int channel, int* range) {
    return pm::GetInts("PmCfgGetSpeedRange", FI_PmCfgGetSpeedRange, board, node, std::tuple(channel), "(%d,%d,%p)",
                       "(%d,%d,%d)", OnFailure::kExitLine,
                       [&](int dev) { return g_WdmMgr.PmCfgGetSpeedRangeRequest(dev, node, channel, range); }, range);
}

int PmCfgSetVelCorrRatio(int board, int node, int channel, int ratio) {
    // This is the only setter here whose bundle has a third element, " - - + +".
    return pm::SetInts("PmCfgSetVelCorrRatio", FI_PmCfgSetVelCorrRatio, board, node,
                       DF_NETIO_PM_CFG_SET_VEL_CORR_RATIO, {"(%d,%d,%d)", OnFailure::kNoLine, " - - + +"}, channel,
                       ratio);
}

int PmCfgGetVelCorrRatio(int board, int node, int channel, int* ratio) {
    return pm::GetInts("PmCfgGetVelCorrRatio", FI_PmCfgGetVelCorrRatio, board, node, std::tuple(channel),
                       "(%d,%d,%p)", "(%d,%d,%d)", OnFailure::kExitLine,
                       [&](int dev) { return g_WdmMgr.PmCfgGetVelCorrRatioRequest(dev, node, channel, ratio); }, ratio);
}

// The sequence mode is a per-node setting with no channel, so its formats carry two fields.
int PmCfgSetSeqMode(int board, int node, int mode) {
    return pm::SetInts("PmCfgSetSeqMode", FI_PmCfgSetSeqMode, board, node, DF_NETIO_PM_CFG_SET_SEQ_MODE,
                       {"(%d,%d)", OnFailure::kNoLine}, mode);
}

int PmCfgGetSeqMode(int board, int node, int* mode) {
    // The empty tuple leaves only node and pointer in the entry line.
    return pm::GetInts("PmCfgGetSeqMode", FI_PmCfgGetSeqMode, board, node, std::tuple(), "(%d,%p)", "(%d,%d)",
                       OnFailure::kExitLine, [&](int dev) { return g_WdmMgr.PmCfgGetSeqModeRequest(dev, node, mode); },
                       mode);
}

// ---- units ----------------------------------------------------------------------

int PmCfgSetUnitDist(int board, int node, int channel, double unit) {
    // pm::UnitDist reads back this distance unit, and the soft limits and ring counter convert
    // with it.
    return SetUnit("PmCfgSetUnitDist", FI_PmCfgSetUnitDist, board, node, channel, unit,
                   &CVexaKORDEnvMgr::SetPmUnitDist);
}

int PmCfgGetUnitDist(int board, int node, int channel, double* unit) {
    return GetUnit("PmCfgGetUnitDist", FI_PmCfgGetUnitDist, board, node, channel, unit,
                   &CVexaKORDEnvMgr::GetPmUnitDist);
}

int PmCfgSetUnitSpeed(int board, int node, int channel, double unit) {
    return SetUnit("PmCfgSetUnitSpeed", FI_PmCfgSetUnitSpeed, board, node, channel, unit,
                   &CVexaKORDEnvMgr::SetPmUnitSpeed);
}

int PmCfgGetUnitSpeed(int board, int node, int channel, double* unit) {
    return GetUnit("PmCfgGetUnitSpeed", FI_PmCfgGetUnitSpeed, board, node, channel, unit,
                   &CVexaKORDEnvMgr::GetPmUnitSpeed);
}

// ---- speed pattern ----------------------------------------------------------------

int PmCfgSetSpeedPattern(int board, int node, int channel, int mode, double work, double acc, double dec) {
    // false selects the rate form, whereas the _T exports pass true for times. The fourth slot is
    // passed as 0.0.
    return pm::SetPattern(pm::kMotionPattern, false, board, node, channel, mode, {work, acc, dec, 0.0});
}

int PmCfgGetSpeedPattern(int board, int node, int channel, int* mode, double* work, double* acc, double* dec) {
    // The fourth pointer is nullptr, matching the 0.0 the setter passes in that slot.
    return pm::GetPattern(pm::kMotionPattern, false, board, node, channel, mode, {work, acc, dec, nullptr});
}

int PmCfgSetSpeedPattern_T(int board, int node, int channel, int mode, double work, double accTime, double decTime) {
    // true selects the time form of the same call, which is the form PmCfgGetSpeedPattern_T reads.
    return pm::SetPattern(pm::kMotionPattern, true, board, node, channel, mode, {work, accTime, decTime, 0.0});
}

int PmCfgGetSpeedPattern_T(int board, int node, int channel, int* mode, double* work, double* accTime,
                           double* decTime) {
    return pm::GetPattern(pm::kMotionPattern, true, board, node, channel, mode, {work, accTime, decTime, nullptr});
}

// ---- soft limits and ring counters -------------------------------------------------

int PmCfgSetSoftLimit(int board, int node, int channel, int enable, double negative, double positive) {
    // The limits arrive in user distance units and are sent to the DSP in pulses, converted with
    // the channel's distance unit.
    api::Frame f("PmCfgSetSoftLimit", FI_PmCfgSetSoftLimit);
    const char* const args = "(%d,%d,%d,%f,%f)";
    return f.Run(
        [&] {
            const int dev = f.Board(board);
            pm::CheckNode(node);
            pm::CheckChannel(channel);
            // The unit is read once, before the value check, so both limits are converted with the
            // same value.
            const double u = pm::UnitDist(board, node, channel);
            const int32_t lower = pm::FitPulses(negative, u);
            const int32_t upper = pm::FitPulses(positive, u);
            // The comparison runs after conversion. Equal limits pass, and a negative limit above
            // the positive one raises the value check before the entry line.
            pm::CheckValue(upper >= lower);
            f.Entry(args, node, channel, enable, negative, positive);
            // A failed request goes through pm::FailedRequest with kExitLine, which is handed the
            // user values, not the pulses.
            if (f.Map(g_WdmMgr.SendRequest(dev, DF_NETIO_PM_CFG_SET_SOFT_LIMIT, node, channel, enable, lower, upper)))
                return pm::FailedRequest(f, OnFailure::kExitLine, args, node, channel, enable, negative, positive);
            f.Exit(args, node, channel, enable, negative, positive);
            return f.nLastError;
        },
        args, node, channel, enable, negative, positive);
}

int PmCfgGetSoftLimit(int board, int node, int channel, int* enable, double* negative, double* positive) {
    api::Frame f("PmCfgGetSoftLimit", FI_PmCfgGetSoftLimit);
    // The pointers are kept as const void* for the %p entry line and for the pointer check loop.
    const void *pe = enable, *pn = negative, *pp = positive;
    const char* const entry = "(%d,%d,%p,%p,%p)";
    return f.Run(
        [&] {
            const int dev = f.Board(board);
            pm::CheckNode(node);
            pm::CheckChannel(channel);
            // Each of the three pointers is checked before the entry line is written.
            for (const void* p : {pe, pn, pp}) pm::CheckPointer(p);
            f.Entry(entry, node, channel, pe, pn, pp);
            // The DSP answers in pulses into these locals, while enable is written directly
            // through the caller's pointer.
            int lower = 0, upper = 0;
            if (f.Map(g_WdmMgr.PmCfgGetSoftLimitRequest(dev, node, channel, enable, &lower, &upper)))
                return pm::FailedRequest(f, OnFailure::kExitLine, entry, node, channel, pe, pn, pp);
            // Example: lower -500 and upper 1500 pulses with a distance unit of 100 give -5.0 and
            // 15.0. SetUnit refuses 0, so a unit stored through it never makes the divisor zero.
            const double u = pm::UnitDist(board, node, channel);
            *negative = lower / u;
            *positive = upper / u;
            // The exit line prints the converted limits, not the pulses.
            f.Exit("(%d,%d,%d,%f,%f)", node, channel, *enable, *negative, *positive);
            return f.nLastError;
        },
        entry, node, channel, pe, pn, pp);
}

// The maximum is a whole number of user distance units.
int PmCfgSetRingCntr(int board, int node, int channel, int counter, int enable, int maximum) {
    // The maximum is converted to pulses with the same distance unit as the soft limits, and
    // counter is sent as given.
    api::Frame f("PmCfgSetRingCntr", FI_PmCfgSetRingCntr);
    const char* const args = "(%d,%d,%d,%d,%d)";
    return f.Run(
        [&] {
            const int dev = f.Board(board);
            pm::CheckNode(node);
            pm::CheckChannel(channel);
            // enable must be 0 or 1 here, while PmCfgSetSoftLimit sends its enable as given.
            pm::CheckValue(enable == 0 || enable == 1);
            const int32_t pulses = pm::FitPulses(maximum, pm::UnitDist(board, node, channel));
            f.Entry(args, node, channel, counter, enable, maximum);
            // A failed request returns the mapped error at once without pm::FailedRequest, unlike
            // the getter.
            if (f.Map(g_WdmMgr.SendRequest(dev, DF_NETIO_PM_CFG_SET_RING_CNTR, node, channel, counter, enable, pulses)))
                return f.nError;
            f.Exit(args, node, channel, counter, enable, maximum);
            return f.nLastError;
        },
        args, node, channel, counter, enable, maximum);
}

// The DSP answers the maximum in pulses, and this getter divides it by the distance unit.
int PmCfgGetRingCntr(int board, int node, int channel, int counter, int* enable, int* maximum) {
    api::Frame f("PmCfgGetRingCntr", FI_PmCfgGetRingCntr);
    const void *pe = enable, *px = maximum;
    const char* const entry = "(%d,%d,%d,%p,%p)";
    return f.Run(
        [&] {
            const int dev = f.Board(board);
            pm::CheckNode(node);
            pm::CheckChannel(channel);
            pm::CheckPointer(enable);
            pm::CheckPointer(maximum);
            f.Entry(entry, node, channel, counter, pe, px);
            int pulses = 0;
            // On success the pulses become user units: 1050 pulses at 100 per unit give 10.5
            // before plat::TruncToInt32 makes it an int.
            if (f.Map(g_WdmMgr.PmCfgGetRingCntrRequest(dev, node, channel, counter, enable, &pulses)))
                return pm::FailedRequest(f, OnFailure::kExitLine, entry, node, channel, counter, pe, px);
            *maximum = plat::TruncToInt32(pulses / pm::UnitDist(board, node, channel));
            // The exit line prints the maximum in user units.
            f.Exit("(%d,%d,%d,%d,%d)", node, channel, counter, *enable, *maximum);
            return f.nLastError;
        },
        entry, node, channel, counter, pe, px);
}

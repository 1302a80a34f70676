// The pulse-module override, status and latch exports. The overrides change a
// running move (a new distance from its start, a new target, the present speed
// pattern); the counters and positions share the driver's count ids, the positions
// in user distance units; the reads of counts, speed, motion state and MIO status
// come from the node's cyclic data without the DSP. After a failed request none of
// them writes a line.
#include <tuple>

#include "core/api_frame.h"
#include "core/func_index.h"
#include "core/wdm_mgr.h"
#include "netio/pm_frame.h"
#include "netio/pm_requests.h"
#include "trovan/trovan.h"

using pm::OnFailure;

namespace {

using OverrideRequest = int (CVexaKORDWdmMgr::*)(int, int, int, int, int, int*);

// A new distance (relative, never 0 pulses) or target (absolute) for the running move.
int Override(const char* name, int funcIndex, int board, int node, int channel, double value, int flag, int* result,
             OverrideRequest request, bool relative) {
    api::Frame f(name, funcIndex);
    const void* p = result;
    return f.Run(
        [&] {
            const int dev = f.Board(board);
            pm::CheckNode(node);
            pm::CheckPointer(result);
            f.Entry("(%d,%d,%f,%d,%p)", node, channel, value, flag, p);
            if (pm::RefuseUnitlessChannel(f, channel)) return f.nError;
            const int32_t pulses = pm::FitPulses(value, pm::UnitDist(board, node, channel));
            if (relative) pm::CheckValue(pulses != 0);
            if (f.Map((g_WdmMgr.*request)(dev, node, channel, pulses, flag, result))) return f.nError;
            f.Exit("(%d,%d,%f,%d,%d)", node, channel, value, flag, *result);
            return f.nLastError;
        },
        "(%d,%d,%f,%d,%p)", node, channel, value, flag, p);
}

// A read whose value the driver writes into the caller's variable as it is.
template <class Lead, class... Slots>
int ReadInto(const char* name, int funcIndex, int board, int node, Lead lead, const char* entryArgs,
             const char* exitArgs, int id, int* out, Slots... slots) {
    return pm::GetInts(name, funcIndex, board, node, lead, entryArgs, exitArgs, OnFailure::kNoLine,
                       [&](int dev) { return g_WdmMgr.SendRequest(dev, id, node, slots..., out); }, out);
}

// A read of one source in pulses, returned in user units: `read` sends the request
// for the driver to fill `pulses`; `speedUnit` picks the unit it divides by.
template <class Pulses, class Read>
int ReadInUnit(const char* name, int funcIndex, int board, int node, int channel, int source, double* out,
               bool speedUnit, Read read) {
    api::Frame f(name, funcIndex);
    const void* p = out;
    return f.Run(
        [&] {
            const int dev = f.Board(board);
            pm::CheckNode(node);
            pm::CheckPointer(out);
            f.Entry("(%d,%d,%d,%p)", node, channel, source, p);
            if (pm::RefuseUnitlessChannel(f, channel)) return f.nError;
            const double u = speedUnit ? pm::UnitSpeed(board, node, channel) : pm::UnitDist(board, node, channel);
            Pulses pulses = 0;
            if (f.Map(read(dev, &pulses))) return f.nError;
            *out = static_cast<double>(pulses) / u;
            f.Exit("(%d,%d,%d,%f)", node, channel, source, *out);
            return f.nLastError;
        },
        "(%d,%d,%d,%p)", node, channel, source, p);
}

}  // namespace

// ---- override ---------------------------------------------------------------------

int PmOverrideSpeedSet(int board, int node, int channel) {
    return pm::SetInts("PmOverrideSpeedSet", FI_PmOverrideSpeedSet, board, node, DF_NETIO_PM_OVERRIDE_SPEED_SET,
                       {"(%d,%d)", OnFailure::kNoLine}, channel);
}

int PmOverrideSpeedSetAll(int board, int node, int mask) {
    return pm::SetInts("PmOverrideSpeedSetAll", FI_PmOverrideSpeedSetAll, board, node,
                       DF_NETIO_PM_OVERRIDE_SPEED_SET_ALL, {"(%d,%d)", OnFailure::kNoLine}, mask);
}

int PmOverrideMove(int board, int node, int channel, double distance, int flag, int* result) {
    return Override("PmOverrideMove", FI_PmOverrideMove, board, node, channel, distance, flag, result,
                    &CVexaKORDWdmMgr::PmOverrideMoveRequest, true);
}

int PmOverrideMoveTo(int board, int node, int channel, double target, int flag, int* result) {
    return Override("PmOverrideMoveTo", FI_PmOverrideMoveTo, board, node, channel, target, flag, result,
                    &CVexaKORDWdmMgr::PmOverrideMoveToRequest, false);
}

// ---- counters and positions ----------------------------------------------------------

int PmStSetCount(int board, int node, int channel, int source, int count) {
    return pm::SetInts("PmStSetCount", FI_PmStSetCount, board, node, DF_NETIO_PM_ST_SET_COUNT,
                       {"(%d,%d,%d,%d)", OnFailure::kNoLine}, channel, source, count);
}

int PmStGetCount(int board, int node, int channel, int source, int* count) {
    return ReadInto("PmStGetCount", FI_PmStGetCount, board, node, std::tuple(channel, source), "(%d,%d,%d,%p)",
                    "(%d,%d,%d,%d)", DF_NETIO_PM_ST_GET_COUNT, count, channel, source);
}

// The position is the same counter as the count, in user distance units.
int PmStSetPosition(int board, int node, int channel, int source, double position) {
    api::Frame f("PmStSetPosition", FI_PmStSetPosition);
    const char* const args = "(%d,%d,%d,%f)";
    return f.Run(
        [&] {
            const int dev = f.Board(board);
            pm::CheckNode(node);
            f.Entry(args, node, channel, source, position);
            if (pm::RefuseUnitlessChannel(f, channel)) return f.nError;
            const int32_t pulses = pm::FitPulses(position, pm::UnitDist(board, node, channel));
            if (f.Map(g_WdmMgr.SendRequest(dev, DF_NETIO_PM_ST_SET_COUNT, node, channel, source, pulses)))
                return f.nError;
            f.Exit(args, node, channel, source, position);
            return f.nLastError;
        },
        args, node, channel, source, position);
}

int PmStGetPosition(int board, int node, int channel, int source, double* position) {
    return ReadInUnit<int32_t>("PmStGetPosition", FI_PmStGetPosition, board, node, channel, source, position, false,
                               [&](int dev, int32_t* count) {
                                   return g_WdmMgr.SendRequest(dev, DF_NETIO_PM_ST_GET_COUNT, node, channel, source,
                                                               count);
                               });
}

// The driver gives pulses per second (already × 100 where the channel counts
// hundreds); source 1 reads 0.
int PmStGetSpeed(int board, int node, int channel, int source, double* speed) {
    return ReadInUnit<uint32_t>("PmStGetSpeed", FI_PmStGetSpeed, board, node, channel, source, speed, true,
                                [&](int dev, uint32_t* pulses) {
                                    return g_WdmMgr.SendRequest(dev, DF_NETIO_PM_ST_GET_SPEED, node, channel, source,
                                                                pulses);
                                });
}

// ---- states -----------------------------------------------------------------------

int PmStReadMotionState(int board, int node, int channel, int* state) {
    return ReadInto("PmStReadMotionState", FI_PmStReadMotionState, board, node, std::tuple(channel), "(%d,%d,%p)",
                    "(%d,%d,%d)", DF_NETIO_PM_ST_READ_MOTION_STATE, state, channel);
}

int PmStReadMIOStatus(int board, int node, int channel, int* status) {
    return ReadInto("PmStReadMIOStatus", FI_PmStReadMIOStatus, board, node, std::tuple(channel), "(%d,%d,%p)",
                    "(%d,%d,%d)", DF_NETIO_PM_ST_READ_MIO_STATUS, status, channel);
}

// ---- latch ------------------------------------------------------------------------

int PmLtcIsLatched(int board, int node, int channel, int* latched) {
    return pm::GetInts("PmLtcIsLatched", FI_PmLtcIsLatched, board, node, std::tuple(channel), "(%d,%d,%p)",
                       "(%d,%d,%d)", OnFailure::kNoLine,
                       [&](int dev) { return g_WdmMgr.PmLtcIsLatchedRequest(dev, node, channel, latched); }, latched);
}

int PmLtcReadLatch(int board, int node, int channel, int source, double* position) {
    return ReadInUnit<int32_t>("PmLtcReadLatch", FI_PmLtcReadLatch, board, node, channel, source, position, false,
                               [&](int dev, int32_t* pulses) {
                                   return g_WdmMgr.PmLtcReadLatchRequest(dev, node, channel, source, pulses);
                               });
}

// The device-level exports: communication states and period, simulation mode, the
// emergency hold of one axis or of all axes, device reset, status update interval
// and the device parameters. As in the servo exports, the board number is never
// printed in their lines.
//
// Emergency stops. An axis that moves in an interpolation (motion mode 2 to 5) is
// stopped through the map of this process's registry that holds it; when this
// process knows no such map (another process defined it) the axis gets the
// single-axis stop of the same kind, which ends its map's move in the DSP, and so
// does an axis whose motion mode cannot be read. Every axis is stopped even when an
// earlier stop failed, and the export goes on with its work; the first failure is
// its result. An axis map that cannot be read ends the export at once: it stopped
// nothing, so it changes nothing either.
#include <atomic>
#include <cstdint>

#include "core/api_frame.h"
#include "core/board_table.h"
#include "core/device_level.h"
#include "core/env_mgr.h"
#include "core/func_index.h"
#include "core/wdm_mgr.h"
#include "motion/ix_mgr.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "trovan/trovan.h"

namespace {

constexpr int kMaxAxis = 31;
constexpr int kMaxNode = 31;
constexpr int kMaxCommState = 3;
constexpr uint32_t kCommPeriodResetHoldMs = 10;
constexpr uint32_t kCommPeriodRestartMs = 5000;
// Motion modes of an axis that moves in an interpolation.
constexpr int kFirstIxMotionMode = 2;
constexpr int kLastIxMotionMode = 5;

std::atomic<devlevel::PauseFunction> g_Pause{nullptr};

void Pause(uint32_t ms) {
    const devlevel::PauseFunction pause = g_Pause.load();
    if (pause != nullptr) pause(ms); else plat::Sleep(ms);
}

void Check(bool ok) {
    if (!ok) plat::RaiseError(plat::kErrorInvalidParameter);
}

void CheckAxis(int axis) { Check(axis >= 0 && axis <= kMaxAxis); }
void CheckFlag(int value) { Check(value == 0 || value == 1); }

enum class StopKind { kDecelerating, kImmediate };

// Keeps the first non-zero mapped status.
struct FirstFailure {
    int status = 0;
    int Note(int mapped) {
        if (status == 0) status = mapped;
        return mapped;
    }
};

// Stops one axis of device `dev` the way its motion asks; the mapped status.
int StopAxis(int dev, int axis, StopKind kind) {
    FirstFailure failure;
    int mode = 0;
    const bool moded = failure.Note(api::ConvertDriverStatus(
                           g_WdmMgr.SendRequest(dev, DF_ST_GET_MOTION_MODE, axis, &mode))) == 0;
    int map = 0;
    if (moded && mode >= kFirstIxMotionMode && mode <= kLastIxMotionMode && g_IxMgr.GetMapIndex(dev, axis, &map)) {
        const int id = kind == StopKind::kDecelerating ? DF_IX_STOP : DF_IX_STOP_EMG;
        failure.Note(api::ConvertDriverStatus(g_WdmMgr.SendRequest(dev, id, map)));
        return failure.status;
    }
    // A decelerating stop of a homing axis is immediate all the same.
    const bool decelerate = kind == StopKind::kDecelerating && g_bHomeStarted != 1;
    failure.Note(api::ConvertDriverStatus(g_WdmMgr.SendRequest(dev, decelerate ? DF_SX_STOP : DF_SX_STOP_EMG, axis)));
    return failure.status;
}

// The immediate stop of every servo axis of `mask`, the device's axis map.
int StopMappedAxes(int dev, unsigned mask) {
    FirstFailure failure;
    for (int axis = 0; axis <= kMaxAxis; ++axis) {
        if (mask & (1u << axis)) failure.Note(StopAxis(dev, axis, StopKind::kImmediate));
    }
    return failure.status;
}

// The axis's emergency flags, and its stop when `on` is 1.
int HoldAxis(int dev, int axis, int decel, int on) {
    g_EnvMgr.SetEmergencyDecel(axis, decel);
    g_EnvMgr.SetEmergency(axis, on);
    if (on != 1) return 0;
    return StopAxis(dev, axis, decel == 1 ? StopKind::kDecelerating : StopKind::kImmediate);
}

}  // namespace

namespace devlevel {
void SetPauseForTest(PauseFunction pause) { g_Pause.store(pause); }
}  // namespace devlevel

// ---- communication ---------------------------------------------------------------

int GnSetCommStates(int board, int node, int state, int value) {
    api::Frame f("GnSetCommStates", FI_GnSetCommStates);
    return f.Run(
        [&] {
            f.Entry("(%d,%d,%d)", node, state, value);
            const int dev = f.Board(board);
            Check(node >= 0 && node <= kMaxNode);
            Check(state >= 0 && state <= kMaxCommState);
            // Without the axis map nothing can be stopped: nothing else is sent.
            unsigned mask = 0;
            if (f.Map(g_WdmMgr.SendRequest(dev, DF_GN_GET_AXIS_MAP, &mask))) return f.nError;
            const int stops = StopMappedAxes(dev, mask);
            if (f.Map(g_WdmMgr.SendRequest(dev, DF_GN_SET_COMM_STATES, node, state, value))) return f.nError;
            if (stops == 0) f.Exit("(%d,%d,%d)", node, state, value);
            // The driver forgot its node table with the change: it is loaded again.
            const int reloaded = f.Map(g_WdmMgr.SendRequest(dev, DF_NETIO_GN_GET_NODE_INFO_TO_DRIVER, 0));
            return stops != 0 ? stops : reloaded;
        },
        "(%d,%d,%d)", node, state, value);
}

int GnGetCommStates(int board, int node, int selector, int* value) {
    api::Frame f("GnGetCommStates", FI_GnGetCommStates);
    void* const p = value;
    return f.Run(
        [&] {
            const int dev = f.Board(board);
            Check(node >= 0 && node <= kMaxNode);
            Check(value != nullptr);
            f.Entry("(%d,%d,%p)", node, selector, p);
            if (f.Map(g_WdmMgr.SendRequest(dev, DF_GN_GET_COMM_STATES, node, selector, value))) return f.nError;
            f.Exit("(%d,%d,%d)", node, selector, *value);
            return f.nLastError;
        },
        "(%d,%d,%p)", node, selector, p);
}

int GnResetComm(int board) { return GnSetCommStates(board, 0, 3, -1); }

int GnSetCommPeriod(int board, int period) {
    api::Frame f("GnSetCommPeriod", FI_GnSetCommPeriod);
    return f.Run(
        [&] {
            const int dev = f.Board(board);
            Check(period >= 1);
            f.Entry("(%d)", period);
            if (f.Map(g_WdmMgr.GnSetCommPeriodRequest(dev, period))) return f.nError;
            // The DSP takes the period when it starts again.
            if (f.Map(g_WdmMgr.SendRequest(dev, DF_AV_FW_SYSTEM_RESET, 1))) return f.nError;
            Pause(kCommPeriodResetHoldMs);
            if (f.Map(g_WdmMgr.SendRequest(dev, DF_AV_FW_SYSTEM_RESET, 0))) return f.nError;
            Pause(kCommPeriodRestartMs);
            f.Exit("(%d)", period);
            return f.nLastError;
        },
        "(%d)", period);
}

int GnGetCommPeriod(int board, int* period) {
    api::Frame f("GnGetCommPeriod", FI_GnGetCommPeriod);
    void* const p = period;
    return f.Run(
        [&] {
            const int dev = f.Board(board);
            Check(period != nullptr);
            f.Entry("(%p)", p);
            if (f.Map(g_WdmMgr.GnGetCommPeriodRequest(dev, period))) return f.nError;
            f.Exit("(%d)", *period);
            return f.nLastError;
        },
        "(%p)", p);
}

// ---- simulation mode ---------------------------------------------------------------

int GnSetSimulMode(int board, int axis, int mode) {
    api::Frame f("GnSetSimulMode", FI_GnSetSimulMode);
    return f.Run(
        [&] {
            f.Entry("(%d,%d)", axis, mode);
            const int dev = f.Board(board);
            if (f.Map(g_WdmMgr.SendRequest(dev, DF_GN_SET_SIMUL_MODE, axis, mode))) return f.nError;
            f.Exit("(%d,%d)", axis, mode);
            // A simulated drive may come or go: the node table is loaded again.
            return f.Map(g_WdmMgr.SendRequest(dev, DF_NETIO_GN_GET_NODE_INFO_TO_DRIVER, 0));
        },
        "(%d,%d)", axis, mode);
}

int GnGetSimulMode(int board, int axis, int* mode) {
    api::Frame f("GnGetSimulMode", FI_GnGetSimulMode);
    void* const p = mode;
    return f.Run(
        [&] {
            const int dev = f.Board(board);
            CheckAxis(axis);
            Check(mode != nullptr);
            f.Entry("(%d,%p)", axis, p);
            if (f.Map(g_WdmMgr.GnGetSimulModeRequest(dev, axis, mode))) return f.nError;
            f.Exit("(%d,%d)", axis, *mode);
            return f.nLastError;
        },
        "(%d,%p)", axis, p);
}

// ---- emergency -----------------------------------------------------------------------

int GnSetEmergency(int board, int axis, int decel, int on) {
    api::Frame f("GnSetEmergency", FI_GnSetEmergency);
    return f.Run(
        [&] {
            f.Entry("(%d,%d,%d)", axis, decel, on);
            const int dev = f.Board(board);
            CheckAxis(axis);
            CheckFlag(decel);
            CheckFlag(on);
            if (f.Map(HoldAxis(dev, axis, decel, on))) return f.nError;
            f.Exit("(%d,%d,%d)", axis, decel, on);
            return f.nLastError;
        },
        "(%d,%d,%d)", axis, decel, on);
}

int GnGetEmergency(int board, int axis, int* decel, int* on) {
    api::Frame f("GnGetEmergency", FI_GnGetEmergency);
    void* const p1 = decel;
    void* const p2 = on;
    return f.Run(
        [&] {
            f.Board(board);
            CheckAxis(axis);
            Check(decel != nullptr && on != nullptr);
            f.Entry("(%d,%p,%p)", axis, p1, p2);
            g_EnvMgr.GetEmergencyDecel(axis, decel);
            g_EnvMgr.GetEmergency(axis, on);
            f.Exit("(%d,%d,%d)", axis, *decel, *on);
            return f.nLastError;
        },
        "(%d,%p,%p)", axis, p1, p2);
}

// Every axis of every loaded board's axis map, board after board; a board whose
// map cannot be read is passed over and its failure kept.
int GnSetEmergencyAll(int decel, int on) {
    api::Frame f("GnSetEmergencyAll", FI_GnSetEmergencyAll);
    return f.Run(
        [&] {
            f.Entry("(%d,%d)", decel, on);
            if (g_nBoardCount <= 0) plat::RaiseError(plat::kErrorNotFound);
            CheckFlag(decel);
            CheckFlag(on);
            g_EnvMgr.SetEmergencyAllDecel(decel);
            g_EnvMgr.SetEmergencyAll(on);
            FirstFailure failure;
            for (int dev = 0; dev < g_nBoardCount; ++dev) {
                unsigned mask = 0;
                if (failure.Note(api::ConvertDriverStatus(g_WdmMgr.SendRequest(dev, DF_GN_GET_AXIS_MAP, &mask))))
                    continue;
                for (int axis = 0; axis <= kMaxAxis; ++axis) {
                    if (mask & (1u << axis)) failure.Note(HoldAxis(dev, axis, decel, on));
                }
            }
            if (f.Map(failure.status)) return f.nError;
            f.Exit("(%d,%d)", decel, on);
            return f.nLastError;
        },
        "(%d,%d)", decel, on);
}

int GnGetEmergencyAll(int* decel, int* on) {
    api::Frame f("GnGetEmergencyAll", FI_GnGetEmergencyAll);
    void* const p1 = decel;
    void* const p2 = on;
    return f.Run(
        [&] {
            Check(decel != nullptr && on != nullptr);
            f.Entry("(%p,%p)", p1, p2);
            g_EnvMgr.GetEmergencyAllDecel(decel);
            g_EnvMgr.GetEmergencyAll(on);
            f.Exit("(%d,%d)", *decel, *on);
            return f.nLastError;
        },
        "(%p,%p)", p1, p2);
}

// ---- device reset and status update interval -----------------------------------------

int GnResetDevice(int board, int flags) {
    api::Frame f("GnResetDevice", FI_GnResetDevice);
    return f.Run(
        [&] {
            f.Entry("(0x%x)", static_cast<unsigned>(flags));
            const int dev = f.Board(board);
            // Without the axis map nothing can be stopped: nothing else is sent.
            unsigned mask = 0;
            if (f.Map(g_WdmMgr.SendRequest(dev, DF_GN_GET_AXIS_MAP, &mask))) return f.nError;
            const int stops = StopMappedAxes(dev, mask);
            if (f.Map(g_WdmMgr.SendRequest(dev, DF_GN_RESET_DEVICE, flags))) return f.nError;
            if (stops != 0) return stops;
            f.Exit("(0x%x)", static_cast<unsigned>(flags));
            return f.nLastError;
        },
        "(0x%x)", static_cast<unsigned>(flags));
}

// Both interval exports return 1 on success; their exit line shows 0.
constexpr int kIntervalDone = 1;

int GnSetStatusUpdateInterval(int board, int ms) {
    api::Frame f("GnSetStatusUpdateInterval", FI_GnSetStatusUpdateInterval, api::ErrorLineLevel::kFunctionLevel);
    return f.Run(
        [&] {
            f.Entry("(%d)", ms);
            const int dev = f.Board(board);
            Check(ms >= 1);
            if (f.Map(g_WdmMgr.SendRequest(dev, DF_GN_SET_UPDATE_INTERVAL, ms))) return f.nError;
            f.Exit("(%d)", ms);
            return kIntervalDone;
        },
        "(%d)", ms);
}

int GnGetStatusUpdateInterval(int board, int* ms) {
    api::Frame f("GnGetStatusUpdateInterval", FI_GnGetStatusUpdateInterval, api::ErrorLineLevel::kFunctionLevel);
    void* const p = ms;
    return f.Run(
        [&] {
            f.Entry("(%p)", p);
            const int dev = f.Board(board);
            Check(ms != nullptr);
            if (f.Map(g_WdmMgr.GnGetUpdateIntervalRequest(dev, ms))) return f.nError;
            f.Exit("(%d)", *ms);
            return kIntervalDone;
        },
        "(%p)", p);
}

// ---- device parameters ---------------------------------------------------------------

int GnSetParam540(int board, int axis, int value1, int value2, int value3, int value4) {
    api::Frame f("GnSetParam540", FI_GnSetParam540);
    return f.Run(
        [&] {
            f.Entry("(%d,%d,%d,%d,%d)", axis, value1, value2, value3, value4);
            const int dev = f.Board(board);
            CheckAxis(axis);
            if (f.Map(g_WdmMgr.SendRequest(dev, DF_GN_SET_PARAM_540, axis, value1, value2, value3, value4)))
                return f.nError;
            f.Exit("(%d,%d,%d,%d,%d)", axis, value1, value2, value3, value4);
            return f.nLastError;
        },
        "(%d,%d,%d,%d,%d)", axis, value1, value2, value3, value4);
}

int GnGetParam540(int board, int axis, int a, int* r1, int b, int* r2) {
    api::Frame f("GnGetParam540", FI_GnGetParam540);
    void* const p1 = r1;
    void* const p2 = r2;
    return f.Run(
        [&] {
            f.Entry("(%d,%d,%p,%d,%p)", axis, a, p1, b, p2);
            const int dev = f.Board(board);
            CheckAxis(axis);
            Check(r1 != nullptr && r2 != nullptr);
            if (f.Map(g_WdmMgr.GnGetParam540Request(dev, axis, a, b, r1, r2))) return f.nError;
            f.Exit("(%d,%d,%d,%d,%d)", axis, a, *r1, b, *r2);
            return f.nLastError;
        },
        "(%d,%d,%p,%d,%p)", axis, a, p1, b, p2);
}

// Parameters 520 and 530 are not carried by this board: the exports do nothing.
int GnSetParam520() {
    return api::PlainExport([] { return 0; });
}
int GnGetParam520() {
    return api::PlainExport([] { return 0; });
}
int GnSetParam530() {
    return api::PlainExport([] { return 0; });
}
int GnGetParam530() {
    return api::PlainExport([] { return 0; });
}

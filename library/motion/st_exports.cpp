// The status exports of a servo axis or an interpolation map: positions and
// speeds in user units, torque, motion state and mode, MIO status, last errors
// and the absolute-encoder values. Position, speed and torque are read from the
// real-time status block while that is on and holds the axis.
#include <cstdint>

#include "core/api_frame.h"
#include "core/board_table.h"
#include "core/env_mgr.h"
#include "core/func_index.h"
#include "core/kord_log.h"
#include "core/units.h"
#include "core/wdm_mgr.h"
#include "motion/move_checks.h"
#include "platform/errors.h"
#include "platform/numeric.h"
#include "trovan/trovan.h"

namespace {

constexpr int kMaxIxMap = 15;

void CheckMap(int map) {
    if (map < 0 || map > kMaxIxMap) plat::RaiseError(plat::kErrorInvalidParameter);
}
void CheckVar(const void* var) {
    if (!var) plat::RaiseError(plat::kErrorInvalidParameter);
}
void CheckUnitDist(int board, int axis) {
    double unit = 0;
    if (!g_EnvMgr.GetUnitDist(board, axis, &unit)) plat::RaiseError(plat::kErrorInvalidParameter);
}
void CheckUnitSpeed(int board, int axis) {
    double unit = 0;
    if (!g_EnvMgr.GetUnitSpeed(board, axis, &unit)) plat::RaiseError(plat::kErrorInvalidParameter);
}

// Copies the axis's record of the mapped block; false when the query must ask the
// driver: real-time status off, another board than the one mapped (board 0), or
// an axis the block does not hold.
bool RtsRecord(int board, int axis, TRtsAxisStatus& record) {
    if (g_bRtsMode != 1 || board != 0) return false;
    const rts::ViewReader reader;
    const TRtsMemory* view = reader.View();
    if (view == nullptr || (view->ServoNodeMask & (1u << axis)) == 0) return false;
    record = view->Axis[axis];
    return true;
}

// A query whose driver handler writes one int through the address in its last slot.
template <class... Args>
int QueryInt(api::Frame& f, int dev, int id, int* var, Args... args) {
    return f.Map(g_WdmMgr.SendRequest(dev, id, args..., var));
}

// The exports of one axis or map that read one int and write only an error line.
int ReadIntQuiet(const char* name, int funcIndex, int board, int index, int* var, int id, void (*check)(int)) {
    api::Frame f(name, funcIndex);
    void* const p = var;
    return f.Run(
        [&] {
            const int dev = f.Board(board);
            check(index);
            CheckVar(var);
            return QueryInt(f, dev, id, var, index);
        },
        "(%d,%p)", index, p);
}

// The same with an entry line and an exit line of `exitFormat` (axis or map, value,
// result twice). When `commaCodes` is set the error line, like the exit line,
// separates its two codes with a comma.
int ReadIntLogged(const char* name, int funcIndex, const char* entryArgs, const char* exitFormat, int board,
                  int index, int* var, int id, void (*check)(int), bool commaCodes = false) {
    api::Frame f(name, funcIndex);
    void* const p = var;
    const auto body = [&] {
        const int dev = f.Board(board);
        check(index);
        CheckVar(var);
        f.Entry(entryArgs, index, p);
        if (QueryInt(f, dev, id, var, index)) return f.nError;
        g_Log.Print(g_Log.GetFuncLevel(funcIndex), exitFormat, index, *var, f.nLastError, f.nLastError);
        return f.nLastError;
    };
    if (!commaCodes) return f.Run(body, "(%d,%p)", index, p);
    return f.Run(body, [&] {
        char text[kLogLineSize];
        plat::FormatText(text, sizeof text, "%s (%d,%p) %d, %d - -", name, index, p, f.nLastError, f.nLastError);
        g_Log.Print(api::GetErrorLogLevel(funcIndex), "%s", text);
    });
}

// A position or a speed of an axis in user units, selector 0 the command value and
// 1 the feedback value: from the block while it holds the axis, else from the
// driver. The pulses start at 0, so a variable the driver does not write reads 0.
struct AxisValueReader {
    const char* name;
    int funcIndex;
    int id;  // the driver's query: axis, selector, the pulses' address
    void (*checkUnit)(int board, int axis);
    int32_t TRtsAxisStatus::*command;
    int32_t TRtsAxisStatus::*feedback;
    double (*toUnits)(int board, int axis, double pulses);
};

constexpr AxisValueReader kPositionReader{"StGetPosition", FI_StGetPosition, DF_ST_GET_COUNT, CheckUnitDist,
                                          &TRtsAxisStatus::CommandPos, &TRtsAxisStatus::FeedbackPos,
                                          units::PulsesToDist};
constexpr AxisValueReader kSpeedReader{"StGetSpeed", FI_StGetSpeed, DF_ST_GET_SPEED, CheckUnitSpeed,
                                       &TRtsAxisStatus::CommandSpeed, &TRtsAxisStatus::FeedbackSpeed,
                                       units::PulsesToSpeed};

int ReadAxisValue(const AxisValueReader& reader, int board, int axis, int selector, double* value) {
    api::Frame f(reader.name, reader.funcIndex);
    void* const p = value;
    return f.Run(
        [&] {
            const int dev = f.Board(board);
            motion::CheckAxis(axis);
            reader.checkUnit(board, axis);
            CheckVar(value);
            int32_t pulses = 0;
            TRtsAxisStatus rts;
            if (RtsRecord(board, axis, rts)) {
                pulses = selector == 0 ? rts.*reader.command : selector == 1 ? rts.*reader.feedback : 0;
            } else if (f.Map(g_WdmMgr.SendRequest(dev, reader.id, axis, selector, &pulses))) {
                return f.nError;
            }
            *value = reader.toUnits(board, axis, pulses);
            return f.nLastError;
        },
        "(%d,%d,%p)", axis, selector, p);
}

int SetIntLogged(const char* name, int funcIndex, int board, int axis, int value, int id) {
    api::Frame f(name, funcIndex);
    return f.Run(
        [&] {
            const int dev = f.Board(board);
            motion::CheckAxis(axis);
            f.Entry("(%d,%d)", axis, value);
            if (f.Map(g_WdmMgr.SendRequest(dev, id, axis, value))) return f.nError;
            f.Exit("(%d,%d)", axis, value);
            return f.nLastError;
        },
        "(%d,%d)", axis, value);
}

}  // namespace

int StSetPosition(int board, int axis, int counter, double position) {
    api::Frame f("StSetPosition", FI_StSetPosition);
    return f.Run(
        [&] {
            const int dev = f.Board(board);
            motion::CheckAxis(axis);
            CheckUnitDist(board, axis);
            const int32_t count = units::DistToPulsesSingle(board, axis, position);
            return f.Map(g_WdmMgr.SendRequest(dev, DF_ST_SET_COUNT, axis, counter, count));
        },
        motion::ByMagnitude(position, "(%d,%d,%.1f)", "(%d,%d,%1.3f)"), axis, counter, position);
}

int StGetPosition(int board, int axis, int selector, double* position) {
    return ReadAxisValue(kPositionReader, board, axis, selector, position);
}

int StGetSpeed(int board, int axis, int selector, double* speed) {
    return ReadAxisValue(kSpeedReader, board, axis, selector, speed);
}

int StGetTorque(int board, int axis, int* torque) {
    api::Frame f("StGetTorque", FI_StGetTorque);
    void* const p = torque;
    return f.Run(
        [&] {
            const int dev = f.Board(board);
            motion::CheckAxis(axis);
            CheckVar(torque);
            f.Entry("(%d,%p)", axis, p);
            int32_t value = 0;
            TRtsAxisStatus rts;
            if (RtsRecord(board, axis, rts)) {
                value = static_cast<int32_t>(rts.Status << 20) >> 20;  // bits 0 to 11, signed
            } else if (f.Map(g_WdmMgr.SendRequest(dev, DF_ST_GET_TORQUE, axis, &value))) {
                return f.nError;
            }
            *torque = value;
            f.Exit("(%d,%d)", axis, value);
            return f.nLastError;
        },
        "(%d,%p)", axis, p);
}

int StSxReadMotionState(int board, int axis, int* state) {
    return ReadIntQuiet("StSxReadMotionState", FI_StSxReadMotionState, board, axis, state,
                        DF_ST_SX_READ_MOTION_STATE, motion::CheckAxis);
}

int StIxReadMotionState(int board, int map, int* state) {
    return ReadIntQuiet("StIxReadMotionState", FI_StIxReadMotionState, board, map, state,
                        DF_ST_IX_READ_MOTION_STATE, CheckMap);
}

int StReadMioStatuses(int board, int axis, int* mio) {
    return ReadIntQuiet("StReadMioStatuses", FI_StReadMioStatuses, board, axis, mio, DF_ST_READ_MIO_STATUSES,
                        motion::CheckAxis);
}

int StGetMotionMode(int board, int axis, int* mode) {
    return ReadIntLogged("StGetMotionMode", FI_StGetMotionMode, "(%d, %p)", "StGetMotionMode (%d,%d) %d, %d - -",
                         board, axis, mode, DF_ST_GET_MOTION_MODE, motion::CheckAxis, true);
}

int StSxGetLastError(int board, int axis, int* error) {
    return ReadIntLogged("StSxGetLastError", FI_StSxGetLastError, "(%d, %p)",
                         "StSxGetLastError (%d,%d) %d, %d - -", board, axis, error, DF_ST_SX_GET_LAST_ERROR,
                         motion::CheckAxis, true);
}

int StIxGetLastError(int board, int map, int* error) {
    return ReadIntLogged("StIxGetLastError", FI_StIxGetLastError, "(%d, %p)",
                         "StIxGetLastError (%d,%d) %d, %d - -", board, map, error, DF_ST_IX_GET_LAST_ERROR, CheckMap,
                         true);
}

int StSetMultiRevCnt(int board, int axis, int count) {
    return SetIntLogged("StSetMultiRevCnt", FI_StSetMultiRevCnt, board, axis, count, DF_ST_SET_MULTI_REV_CNT);
}

int StGetMultiRevCnt(int board, int axis, int* count) {
    return ReadIntLogged("StGetMultiRevCnt", FI_StGetMultiRevCnt, "(%d,%p)", "StGetMultiRevCnt (%d,%d) %d %d - -",
                         board, axis, count, DF_ST_GET_MULTI_REV_CNT, motion::CheckAxis);
}

int StSetOneRevPos(int board, int axis, int position) {
    return SetIntLogged("StSetOneRevPos", FI_StSetOneRevPos, board, axis, position, DF_ST_SET_ONE_REV_POS);
}

int StGetOneRevPos(int board, int axis, int* position) {
    return ReadIntLogged("StGetOneRevPos", FI_StGetOneRevPos, "(%d,%p)", "StGetOneRevPos (%d,%d) %d %d - -", board,
                         axis, position, DF_ST_GET_ONE_REV_POS, motion::CheckAxis);
}

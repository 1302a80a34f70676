// The interpolation exports around a running map: its done flag and the wait for
// it, the stops, and the helical and spline starts. The board number is never
// printed: the first number is the map.
#include <cmath>
#include <cstdint>
#include <limits>

#include "core/api_frame.h"
#include "core/board_table.h"
#include "core/func_index.h"
#include "core/wdm_mgr.h"
#include "motion/ix_common.h"
#include "motion/ix_mgr.h"
#include "motion/motion_wait.h"
#include "motion/move_checks.h"
#include "platform/errors.h"
#include "trovan/trovan.h"

namespace {

constexpr int kSplineMaxPoints = 20;
// IxSplineStart on a map that this process has not defined.
constexpr int kSplineMapUnknown = -1;
// The spline's points travel as 40 words: x, y of each point.
constexpr int kSplineWords = 2 * kSplineMaxPoints;

// The alarm and ready test of the two starts: −61 or −62 with "<name> (%x) %d %d - -".
std::optional<int> DriveRefusal(api::Frame& f, int dev, uint32_t mask) {
    const ix::DriveTest test = ix::TestDrives(dev, ix::AxesOf(mask));
    if (test.status != 0) return test.status;
    if (test.result == 0) return std::nullopt;
    f.nLastError = test.result;
    f.Exit("(%x)", test.failMask);
    return test.result;
}

}  // namespace

TROVAN_API int IxIsDone(int board, int map, int* done) {
    api::Frame f("IxIsDone", FI_IxIsDone);
    return f.Run(
        [&] {
            f.Entry("(%d,%p)", map, done);
            const int dev = f.Board(board);
            ix::CheckMap(map);
            ix::Check(done != nullptr);
            ix::CheckRegistered(dev, map);
            if (f.Map(g_WdmMgr.SendRequest(dev, DF_IX_IS_DONE, map, done))) return f.nError;
            f.Exit("(%d,%d)", map, *done);
            return f.nLastError;
        },
        "(%d,%p)", map, done);
}

TROVAN_API int IxWaitDone(int board, int map, int waitMode) {
    api::Frame f("IxWaitDone", FI_IxWaitDone);
    return f.Run(
        [&] {
            f.Entry("(%d,%d)", map, waitMode);
            const int dev = f.Board(board);
            ix::CheckMap(map);
            ix::CheckRegistered(dev, map);
            ix::Check(motion::ValidWaitMode(waitMode));
            if (f.Map(motion::WaitMapDone(dev, map, waitMode))) return f.nError;
            f.Exit("(%d,%d)", map, waitMode);
            return f.nLastError;
        },
        "(%d,%d)", map, waitMode);
}

TROVAN_API int IxStop(int board, int map, int wait, int waitMode) {
    api::Frame f("IxStop", FI_IxStop);
    return f.Run(
        [&] {
            f.Entry("(%d,%d,%d)", map, wait, waitMode);
            const int dev = f.Board(board);
            ix::CheckMap(map);
            motion::CheckFlag(wait);
            ix::Check(motion::ValidWaitMode(waitMode));
            ix::CheckRegistered(dev, map);
            if (f.Map(g_WdmMgr.SendRequest(dev, DF_IX_STOP, map))) return f.nError;
            if (wait == 1 && f.Map(motion::WaitMapDone(dev, map, waitMode))) return f.nError;
            f.Exit("(%d,%d,%d)", map, wait, waitMode);
            return f.nLastError;
        },
        "(%d,%d,%d)", map, wait, waitMode);
}

TROVAN_API int IxStopEmg(int board, int map) {
    api::Frame f("IxStopEmg", FI_IxStopEmg);
    return f.Run(
        [&] {
            f.Entry("(%d)", map);
            const int dev = f.Board(board);
            ix::CheckMap(map);
            ix::CheckRegistered(dev, map);
            if (f.Map(g_WdmMgr.SendRequest(dev, DF_IX_STOP_EMG, map))) return f.nError;
            f.Exit("(%d)", map);
            return f.nLastError;
        },
        "(%d)", map);
}

// No entry or exit line; a map that is not registered has no axes to test and is
// sent as it is. An axis of the map in emergency holds the start like any other.
TROVAN_API int IxHelOnceStart(int board, int map, const int* values, int fourth) {
    api::Frame f("IxHelOnceStart", FI_IxHelOnceStart, api::ErrorLineLevel::kNone);
    return f.Run(
        [&] {
            const int dev = f.Board(board);
            ix::CheckMap(map);
            ix::Check(values != nullptr);
            const uint32_t mask = ix::RegisteredMask(dev, map);
            if (const auto refusal = DriveRefusal(f, dev, mask)) return *refusal;
            if (const auto answer = ix::EmergencyAnswer(dev, mask)) return *answer;
            int status = 0;
            g_WdmMgr.IxHelOnceStartRequest(dev, map, values[0], values[1], values[2], fourth, &status);
            if (f.Map(status)) return f.nError;
            motion::SetProcessFlag(g_bHomeStarted, 0);
            return f.nLastError;
        },
        "");
}

TROVAN_API int IxSplineStart(int board, int map, const double* points, int count, int fifth) {
    api::Frame f("IxSplineStart", FI_IxSplineStart, api::ErrorLineLevel::kNone);
    return f.Run(
        [&] {
            const int dev = f.Board(board);
            int axes = 0;
            if (!g_IxMgr.IsAtomMapRegistered(dev, map) || !g_IxMgr.GetMapTotalAxes(dev, map, &axes)) {
                motion::SetProcessFlag(g_bHomeStarted, 0);
                return kSplineMapUnknown;
            }
            ix::Check(count >= 0 && count <= kSplineMaxPoints);
            ix::Check(points != nullptr);
            int32_t words[kSplineWords] = {};
            for (int k = 0; k < count; ++k) {
                words[2 * k] = ix::Truncated(points[2 * k]);
                words[2 * k + 1] = ix::Truncated(points[2 * k + 1]);
            }
            const uint32_t mask = ix::RegisteredMask(dev, map);
            if (const auto answer = ix::EmergencyAnswer(dev, mask)) return *answer;
            if (const auto refusal = DriveRefusal(f, dev, mask)) return *refusal;
            if (f.Map(g_WdmMgr.SendRequest(dev, DF_IX_SPLINE, map, words, count, fifth))) return f.nError;
            motion::SetProcessFlag(g_bHomeStarted, 0);
            return f.nLastError;
        },
        "");
}

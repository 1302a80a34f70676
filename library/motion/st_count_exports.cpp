// The command and feedback counters of a servo axis, in pulses. Only a raised
// check writes a line.
#include "core/api_frame.h"
#include "core/func_index.h"
#include "core/wdm_mgr.h"
#include "motion/move_checks.h"
#include "platform/errors.h"
#include "trovan/trovan.h"

int StSetCount(int board, int axis, int counter, int count) {
    api::Frame f("StSetCount", FI_StSetCount);
    return f.Run(
        [&] {
            const int dev = f.Board(board);
            motion::CheckAxis(axis);
            // The DSP decides what another counter number means.
            return f.Map(g_WdmMgr.SendRequest(dev, DF_ST_SET_COUNT, axis, counter, count));
        },
        "(%d,%d,%d)", axis, counter, count);
}

int StGetCount(int board, int axis, int selector, int* count) {
    api::Frame f("StGetCount", FI_StGetCount);
    void* const p = count;
    return f.Run(
        [&] {
            const int dev = f.Board(board);
            motion::CheckAxis(axis);
            if (!count) plat::RaiseError(plat::kErrorInvalidParameter);
            return f.Map(g_WdmMgr.SendRequest(dev, DF_ST_GET_COUNT, axis, selector, count));
        },
        "(%d,%d,%p)", axis, selector, p);
}

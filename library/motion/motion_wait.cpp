// The wait for the end of an axis's motion.
#include "motion/motion_wait.h"

#include "core/api_frame.h"
#include "core/wdm_mgr.h"
#include "platform/clock.h"
#include "platform/ui.h"
#include "trovan/function_ids.h"

namespace motion {

namespace {

// Polls the done query `doneId` of the axis or map until it reports 1.
int WaitDone(int dev, int doneId, int index, int waitMode) {
    for (;;) {
        if (waitMode == kWaitDispatchMessages) plat::DispatchThreadMessages();
        plat::Sleep(kDonePollMs);
        int done = 0;
        const int status = api::ConvertDriverStatus(g_WdmMgr.SendRequest(dev, doneId, index, &done));
        if (status != 0) return status;
        // Only 1 means done.
        if (done == 1) return 0;
    }
}

}  // namespace

int WaitAxisDone(int dev, int axis, int waitMode) { return WaitDone(dev, DF_SX_IS_DONE, axis, waitMode); }

int WaitMapDone(int dev, int map, int waitMode) { return WaitDone(dev, DF_IX_IS_DONE, map, waitMode); }

}  // namespace motion

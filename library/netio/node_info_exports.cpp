// The node-information exports: a node's description and its channel totals. The
// driver answers them from its node table; any node 0 to 31 is described, also a
// servo drive or an absent node.
#include "core/api_frame.h"
#include "core/func_index.h"
#include "core/kord_log.h"
#include "core/wdm_mgr.h"
#include "platform/errors.h"
#include "platform/numeric.h"
#include "trovan/trovan.h"

namespace {

constexpr int kMaxNode = 31;

void Check(bool ok) {
    if (!ok) plat::RaiseError(plat::kErrorInvalidParameter);
}

// {node, int*}: the checks, then the entry line; the exit line on status 0 only.
int Total(const char* name, int funcIndex, int functionId, int board, int node, int* total) {
    api::Frame f(name, funcIndex);
    return f.Run(
        [&] {
            const int dev = f.Board(board);
            Check(node >= 0 && node <= kMaxNode);
            Check(total != nullptr);
            f.Entry("(%d,%p)", node, static_cast<void*>(total));
            if (f.Map(g_WdmMgr.SendRequest(dev, functionId, node, total))) return f.nError;
            f.Exit("(%d,%d)", node, *total);
            return f.nLastError;
        },
        "(%d,%p)", node, static_cast<void*>(total));
}

}  // namespace

// The entry line comes before the checks, the exit line after the request
// whatever its status; the lines separate their two codes with a comma.
int GnGetNodeInfo(int board, int node, TSlaveInfo* info) {
    api::Frame f("GnGetNodeInfo", FI_GnGetNodeInfo);
    void* const p = info;
    char text[kLogLineSize];
    return f.Run(
        [&] {
            const int level = g_Log.GetFuncLevel(FI_GnGetNodeInfo);
            plat::FormatText(text, sizeof text, "GnGetNodeInfo (%d, %p) - - + -", node, p);
            g_Log.Print(level, "%s", text);
            const int dev = f.Board(board);
            Check(node >= 0 && node <= kMaxNode);
            Check(info != nullptr);
            f.Map(g_WdmMgr.SendRequest(dev, DF_NETIO_GN_GET_NODE_INFO_TO_USER, node, info));
            plat::FormatText(text, sizeof text, "GnGetNodeInfo (%d,<TSlaveInfo>) %d, %d - -", node, f.nLastError,
                             f.nLastError);
            g_Log.Print(level, "%s", text);
            return f.nError;
        },
        [&] {
            plat::FormatText(text, sizeof text, "GnGetNodeInfo (%d,%p) %d, %d - -", node, p, f.nLastError,
                             f.nLastError);
            g_Log.Print(api::GetErrorLogLevel(FI_GnGetNodeInfo), "%s", text);
        });
}

// 32 per DO or DI module, 16 per DIO module, whatever the directions.
int GnTotalDIOChannel(int board, int node, int* total) {
    return Total("GnTotalDIOChannel", FI_GnTotalDIOChannel, DF_NETIO_GN_TOTAL_DIO_CHANNEL, board, node, total);
}

int GnTotalAIChannel(int board, int node, int* total) {
    return Total("GnTotalAIChannel", FI_GnTotalAIChannel, DF_NETIO_GN_TOTAL_AI_CHANNEL, board, node, total);
}

int GnTotalAOChannel(int board, int node, int* total) {
    return Total("GnTotalAOChannel", FI_GnTotalAOChannel, DF_NETIO_GN_TOTAL_AO_CHANNEL, board, node, total);
}

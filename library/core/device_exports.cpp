// Device loading and the axis map: GnLoadDevice, GnUnloadDevice, GnGetAxisMap.
#include <algorithm>
#include <cstdio>
#include <iterator>
#include <mutex>
#include <new>
#include <string>
#include <utility>

#include "core/api_frame.h"
#include "core/board_table.h"
#include "core/env_mgr.h"
#include "core/fork_parts.h"
#include "core/func_index.h"
#include "core/rts_exports.h"
#include "core/wdm_mgr.h"
#include "platform/errors.h"
#include "platform/held_signals.h"
#include "platform/profile.h"
#include "platform/text_file.h"
#include "trovan/trovan.h"

namespace {

constexpr uint32_t kErrorInvalidData = 13;

// What a load found: the caller's results.
struct Loaded {
    int count = 0;
    int sorted[kBoardTableSize] = {};  // the board numbers in ascending order
    int total = 0;                     // servo axes of all boards
};

// The device part of GnLoadDevice on the `count` opened devices: the board
// numbers (rejecting a number outside 0 to 15 and two boards with one number),
// the servo counts and the node tables. Nothing outlives a failure: the board
// table and the shared servo count are written only once every step has passed.
// Returns 0, or the mapped status of the first request that failed; raises what
// the transport raises.
int LoadBoards(api::Frame& f, int count, Loaded& loaded) {
    int ids[kBoardTableSize] = {};
    int* const sorted = loaded.sorted;
    for (int i = 0; i < count; ++i) {
        if (f.Map(g_WdmMgr.SendRequest(i, DF_GN_GET_BOARD_ID, &ids[i]))) return f.nError;
        if (ids[i] < 0 || ids[i] > kMaxBoardNumber) plat::RaiseError(kErrorInvalidData);
        sorted[i] = ids[i];
    }
    for (int i = 0; i < count; ++i) {
        for (int j = i + 1; j < count; ++j) {
            if (sorted[i] == sorted[j]) plat::RaiseError(plat::kErrorAlreadyExists);
            if (sorted[i] > sorted[j]) std::swap(sorted[i], sorted[j]);
        }
    }

    int total = 0;
    for (int i = 0; i < count; ++i) {
        int servos = 0;
        if (f.Map(g_WdmMgr.SendRequest(i, DF_GN_GET_SERVO_COUNT, 0, &servos))) return f.nError;
        total += servos;
    }

    // The driver loads the node table from the DSP; the request completes once
    // its status engine has the table.
    for (int i = 0; i < count; ++i)
        if (f.Map(g_WdmMgr.SendRequest(i, DF_NETIO_GN_GET_NODE_INFO_TO_DRIVER, 0))) return f.nError;

    for (int i = 0; i < count; ++i) {
        g_BoardIdList[i] = ids[i];
        g_DevIndexOfBoard[ids[i]] = i;
    }
    g_EnvMgr.SetNumServos(total);
    loaded.count = count;
    loaded.total = total;
    return 0;
}

// The path of Config.ini: the folder of the program path (the process's first
// command-line argument) followed by the name; the bare name when the path has no
// folder (or the command line cannot be read).
std::string ConfigIniPath() {
    // An argument is at most 128 KiB long: the first one ends within the bound.
    constexpr size_t kCommandLineLimit = 1 << 18;
    plat::TextFileReader cmdline("/proc/self/cmdline", kCommandLineLimit);
    std::string program;
    if (!cmdline.NextField(program, '\0') || program.back() != '\0') program.clear();
    const size_t slash = program.rfind('/');
    return slash == std::string::npos ? std::string("Config.ini") : program.substr(0, slash + 1) + "Config.ini";
}

// A forked child has none of its parent's devices: its exports fail in the transport
// as after GnUnloadDevice until it loads the boards itself. Nothing of the parent's
// is closed: the parent's connections and its view of the real-time block are its own.
// (The view stays mapped in the child, unused.)
//
// Loads and unloads run one at a time. A thread of the parent may have held the
// lock when it forked, across its wait for the host, which a fork does not wait
// for: the child, whose only thread is the one that forked, has a free one.
std::mutex g_loadMutex;

// Closes the devices. Exports that start from now on find no device; the view of
// the block goes once no export reads it, and closing the handles unmaps it. A
// request still in flight ends with its answer, or −1167 when the host cancels it.
void CloseSession() {
    g_WdmMgr.EndSession();
    rts::WithdrawView();
    g_WdmMgr.CloseDevices();
}

// The "Enable" setting of Config.ini, 0 when it is missing. The boards are loaded
// by then: a Config.ini that cannot be read (a read error, or longer than any real
// one) fails nothing, it counts as missing, and standard error says why.
int RtsConfigEnable() {
    std::string path = "Config.ini", unread;
    int enable = 0;
    try {
        path = ConfigIniPath();
        enable = plat::GetPrivateProfileInt("RTS Mode Configuration", "Enable", 0, path.c_str(), &unread);
    } catch (const std::bad_alloc&) {
        unread = "out of memory";
    }
    if (!unread.empty())
        plat::SayOnStderr("libtrovan: GnLoadDevice: %s: %s: taken as missing (real-time status off)\n",
                          path.c_str(), unread.c_str());
    return enable;
}

// The real-time status setting of Config.ini for nodes 0 to 14 of board 0. The
// results of the calls are not examined; each writes its own lines.
void ApplyRtsConfig() {
    constexpr int kConfigNodes = 15;
    const int enable = RtsConfigEnable();
    if (enable != 0) {
        rts::MapBoardZeroView();
    } else {
        g_bRtsMode = 0;
    }
    for (int node = 0; node < kConfigNodes; ++node) AdvSetRtsMode(0, node, enable != 0 ? 1 : 0);
}

}  // namespace

void LoadAcrossFork(plat::ForkStage stage) {
    if (stage != plat::ForkStage::kChild) return;
    plat::RenewInChild(g_loadMutex);
    g_WdmMgr.ForgetInheritedDevices();
    rts::ForgetInheritedView();
}

int GnLoadDevice(int* pBoardCount, int* pBoardIdList, int* pTotalAxes) {
    api::Frame f("GnLoadDevice", FI_GnLoadDevice);
    // The three pointers as every line prints them.
    void* const p1 = pBoardCount;
    void* const p2 = pBoardIdList;
    void* const p3 = pTotalAxes;
    return f.Run(
        [&] {
            f.Entry("(%p,%p,%p)", p1, p2, p3);
            Loaded loaded;
            {
                // The caller's memory is written after the lock is let go: a fault
                // there ends the body without unwinding it.
                const std::lock_guard<std::mutex> loading(g_loadMutex);
                // Without the shared settings block no process could see this one's
                // emergency flags or units: no board is driven then, and the user is
                // told why.
                if (!g_EnvMgr.Shared()) {
                    plat::SayOnStderr("libtrovan: GnLoadDevice: no shared settings block: %s\n",
                                      g_EnvMgr.SharedError().c_str());
                    plat::RaiseError(plat::kErrorNoSystemResources);
                }
                // A session whose connections the host closed (it was stopped or
                // restarted, or a board was removed) cannot serve again: the devices
                // are opened afresh.
                if (g_WdmMgr.ConnectionLost()) CloseSession();
                const bool reused = g_WdmMgr.m_bOpened != 0;
                int lastOpenError = 0, count = 0;
                // Out of descriptors or memory while searching or opening, the load
                // says so; otherwise it found no device.
                if (!g_WdmMgr.OpenDevices(0, &lastOpenError, &count))
                    plat::RaiseError(lastOpenError == static_cast<int>(plat::kErrorNoSystemResources)
                                         ? plat::kErrorNoSystemResources
                                         : plat::kErrorOpenFailed);
                count = std::clamp(count, 0, kBoardTableSize);

                // Any failure of the device part leaves the previous table in force: a
                // session that was open goes on as it was (its handles, table and
                // count), and devices opened for this load are closed again.
                int failed = 0;
                try {
                    failed = LoadBoards(f, count, loaded);
                } catch (...) {
                    if (!reused) CloseSession();
                    throw;
                }
                if (failed) {
                    if (!reused) CloseSession();
                    return failed;
                }
                g_nBoardCount = count;
                boards::InstallBoardLookup();
            }
            if (pBoardCount) *pBoardCount = loaded.count;
            if (pBoardIdList) std::copy(loaded.sorted, loaded.sorted + loaded.count, pBoardIdList);
            if (pTotalAxes) *pTotalAxes = loaded.total;
            f.Exit("(%p,%p,%p)", p1, p2, p3);
            ApplyRtsConfig();
            return f.nLastError;
        },
        "(%p,%p,%p)", p1, p2, p3);
}

int GnUnloadDevice() {
    api::Frame f("GnUnloadDevice", FI_GnUnloadDevice);
    return f.Run(
        [&] {
            f.Entry("()");
            const std::lock_guard<std::mutex> unloading(g_loadMutex);
            CloseSession();
            f.Exit("()");
            return f.nLastError;
        },
        "()");
}

int GnGetAxisMap(int board, unsigned* mask) {
    api::Frame f("GnGetAxisMap", FI_GnGetAxisMap);
    return f.Run(
        [&] {
            f.Entry("(%d,%p)", board, static_cast<void*>(mask));
            const int dev = f.Board(board);
            if (!mask) plat::RaiseError(plat::kErrorInvalidParameter);
            if (f.Map(g_WdmMgr.SendRequest(dev, DF_GN_GET_AXIS_MAP, mask))) return f.nError;
            f.Exit("(%d,0x%x)", board, *mask);
            return f.nLastError;
        },
        "(%d,%p)", board, static_cast<void*>(mask));
}

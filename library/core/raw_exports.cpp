// The raw-access, diagnostic and build-stamp exports. They write no log lines. The
// register and block exports have a result convention of their own: 0 or the
// driver's raw status, API_ERR_NULL_BUFFER for a null buffer, API_ERR_DRIVER_CALL for a
// refused block; an unknown board or a failed transport call still gives minus its
// code, with the thread's last error set, as in every framed export.
#include <cstring>

#include "core/api_frame.h"
#include "core/request_failure.h"
#include "core/wdm_mgr.h"
#include "platform/errors.h"
#include "trovan/trovan.h"

namespace {

// These exports write no lines, so their frame's log index is never read.
constexpr int kNoLogIndex = 0;

// Runs `body` in a frame without lines; a raised code c gives −c.
template <class Body>
int Unlogged(const char* name, Body&& body) {
    api::Frame f(name, kNoLogIndex, api::ErrorLineLevel::kNone);
    return f.Run([&] { return body(f); }, "");
}

void Require(bool ok) {
    if (!ok) plat::RaiseError(plat::kErrorInvalidParameter);
}

// A block request: 0, or API_ERR_DRIVER_CALL for any other status.
template <class... Args>
int Block(const char* name, int board, int id, bool needsBuffer, const void* buffer, Args... args) {
    return Unlogged(name, [&](api::Frame& f) {
        const int dev = f.Board(board);
        if (needsBuffer && buffer == nullptr) return static_cast<int>(API_ERR_NULL_BUFFER);
        return g_WdmMgr.SendRequest(dev, id, args...) == 0 ? 0 : static_cast<int>(API_ERR_DRIVER_CALL);
    });
}

}  // namespace

// ---- registers and blocks -------------------------------------------------------------

int GetResources(int board, unsigned* irq, unsigned* ports, int portCount, void* mems, int memCount) {
    return Unlogged("GetResources", [&](api::Frame& f) {
        const int dev = f.Board(board);
        Require(irq && ports && mems);
        return g_WdmMgr.SendRequest(dev, DF_GET_RESOURCES, irq, ports, portCount, mems, memCount);
    });
}

int WriteMemPortDW(int board, unsigned base, int index, unsigned value) {
    return Unlogged("WriteMemPortDW", [&](api::Frame& f) {
        const int dev = f.Board(board);
        return g_WdmMgr.SendRequest(dev, DF_WRITE_MEM_PORT_DW, base, index, value);
    });
}

int ReadMemPortDW(int board, unsigned base, int index, unsigned* value) {
    return Unlogged("ReadMemPortDW", [&](api::Frame& f) {
        const int dev = f.Board(board);
        if (value == nullptr) return static_cast<int>(API_ERR_NULL_BUFFER);
        return g_WdmMgr.SendRequest(dev, DF_READ_MEM_PORT_DW, base, index, value);
    });
}

int DpramRead(int board, unsigned offset, int length, void* buffer) {
    return Block("DpramRead", board, DF_DPRAM_READ, true, buffer, offset, length, buffer);
}

int DpramWrite(int board, unsigned offset, int length, void* buffer) {
    return Block("DpramWrite", board, DF_DPRAM_WRITE, true, buffer, offset, length, buffer);
}

int DpramBusyEnable(int board, unsigned regionMask, int wait, int timeout) {
    return Block("DpramBusyEnable", board, DF_DPRAM_BUSY_ENABLE, false, nullptr, regionMask, wait, timeout);
}

int DpramBusyDisable(int board, unsigned regionMask) {
    return Block("DpramBusyDisable", board, DF_DPRAM_BUSY_DISABLE, false, nullptr, regionMask);
}

int FbDpramRead(int board, unsigned offset, int length, void* buffer) {
    return Block("FbDpramRead", board, DF_FDPRAM_READ, true, buffer, offset, length, buffer);
}

// ---- driver diagnostics -----------------------------------------------------------------

int AdvNSet(int board, int mode, int index, int value) {
    return Unlogged("AdvNSet", [&](api::Frame& f) {
        const int dev = f.Board(board);
        return api::FailedRequest(g_WdmMgr.SendRequest(dev, DF_ADV_N_SET, mode, index, value));
    });
}

int AdvNGet(int board, int mode, int index, int* value) {
    return Unlogged("AdvNGet", [&](api::Frame& f) {
        const int dev = f.Board(board);
        Require(value);
        return api::FailedRequest(g_WdmMgr.SendRequest(dev, DF_ADV_N_GET, mode, index, value));
    });
}

int AdvFWSet(int board, int a, int b, int c) {
    return Unlogged("AdvFWSet", [&](api::Frame& f) {
        const int dev = f.Board(board);
        return g_WdmMgr.SendRequest(dev, DF_ADV_FW_SET, a, b, c) == 0 ? 0 : static_cast<int>(API_ERR_DRIVER_CALL);
    });
}

int AdvFWGet(int board, int a, int b, int* value) {
    return Unlogged("AdvFWGet", [&](api::Frame& f) {
        const int dev = f.Board(board);
        Require(value);
        return api::FailedRequest(g_WdmMgr.SendRequest(dev, DF_ADV_FW_GET, a, b, value));
    });
}

// ---- build stamps -----------------------------------------------------------------------

namespace {

int CopyStamp(char* text, const char* stamp) {
    if (text == nullptr) {
        plat::SetLastError(plat::kErrorInvalidParameter);
        return -static_cast<int>(plat::kErrorInvalidParameter);
    }
    std::memcpy(text, stamp, std::strlen(stamp) + 1);
    return 0;
}

}  // namespace

int AdvGetBuildDate(char* text) {
    return api::PlainExport([=] { return CopyStamp(text, __DATE__); });
}

int AdvGetBuildTime(char* text) {
    return api::PlainExport([=] { return CopyStamp(text, __TIME__); });
}

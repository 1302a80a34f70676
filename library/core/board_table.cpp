// The board table and the process flags.
#include "core/board_table.h"

#include <sched.h>

#include <algorithm>
#include <mutex>

#include "core/api_frame.h"
#include "platform/errors.h"
#include "platform/fork_guard.h"

std::atomic<int> g_BoardIdList[kBoardTableSize];
std::atomic<int> g_DevIndexOfBoard[kBoardTableSize];
std::atomic<int> g_nBoardCount;

std::atomic<TRtsMemory*> g_pRtsMem;
std::atomic<int> g_bRtsMode;
int g_bHomeStarted;
int g_bLmxStarted;

namespace rts {
namespace {

// Readers count themselves in before they look at the view, and the withdrawal
// clears the view before it looks at the count: a reader that found the view is
// always seen.
std::atomic<int> g_viewReaders{0};
// Publishing and withdrawing, one at a time.
std::mutex g_viewMutex;

std::atomic<void (*)(SeamPoint)> g_seam{nullptr};

void AtSeam(SeamPoint point) {
    if (const auto hook = g_seam.load(std::memory_order_relaxed)) hook(point);
}

}  // namespace

ViewReader::ViewReader() noexcept {
    g_viewReaders.fetch_add(1);
    view_ = g_pRtsMem.load();
    if (view_ != nullptr) AtSeam(SeamPoint::kRead);
}

ViewReader::~ViewReader() { g_viewReaders.fetch_sub(1); }

bool PublishView(TRtsMemory* view, unsigned session) {
    AtSeam(SeamPoint::kPublish);
    std::lock_guard<std::mutex> lock(g_viewMutex);
    if (!g_WdmMgr.m_bOpened || g_WdmMgr.m_nSession != session) return false;
    g_pRtsMem = view;
    g_bRtsMode = 1;
    return true;
}

void WithdrawView() {
    {
        std::lock_guard<std::mutex> lock(g_viewMutex);
        g_pRtsMem = nullptr;
        g_bRtsMode = 0;
    }
    while (g_viewReaders.load() != 0) sched_yield();
}

void ForgetInheritedView() {
    plat::RenewInChild(g_viewMutex);
    g_viewReaders = 0;
    g_pRtsMem = nullptr;
    g_bRtsMode = 0;
}

void SetSeamForTest(void (*hook)(SeamPoint)) { g_seam = hook; }

}  // namespace rts

namespace boards {

int DeviceOfBoard(int board) {
    // No board reports a number outside 0 to 15, so none is loaded under it.
    if (board >= 0 && board <= kMaxBoardNumber) {
        const int count = std::clamp(g_nBoardCount.load(), 0, kBoardTableSize);
        for (int i = 0; i < count; ++i)
            if (g_BoardIdList[i] == board) return g_DevIndexOfBoard[board];
    }
    plat::RaiseError(plat::kErrorNotFound);
}

void InstallBoardLookup() { api::SetBoardLookup(DeviceOfBoard); }

void ResetBoardTableForTest() {
    for (auto& id : g_BoardIdList) id = 0;
    for (auto& dev : g_DevIndexOfBoard) dev = 0;
    g_nBoardCount = 0;
    api::SetBoardLookup(nullptr);
}

}  // namespace boards

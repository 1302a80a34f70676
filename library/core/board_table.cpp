// The board table and the process flags.
#include "core/board_table.h"

#include <algorithm>

#include "core/api_frame.h"
#include "platform/errors.h"

int g_BoardIdList[kBoardTableSize];
int g_DevIndexOfBoard[kBoardTableSize];
int g_nBoardCount;

TRtsMemory* g_pRtsMem;
int g_bRtsMode;
int g_bHomeStarted;
int g_bLmxStarted;

namespace boards {

int DeviceOfBoard(int board) {
    // No board reports a number outside 0 to 15, so none is loaded under it.
    if (board >= 0 && board <= kMaxBoardNumber) {
        const int count = std::clamp(g_nBoardCount, 0, kBoardTableSize);
        for (int i = 0; i < count; ++i)
            if (g_BoardIdList[i] == board) return g_DevIndexOfBoard[board];
    }
    plat::RaiseError(plat::kErrorNotFound);
}

void InstallBoardLookup() { api::SetBoardLookup(DeviceOfBoard); }

void ResetBoardTableForTest() {
    std::fill(std::begin(g_BoardIdList), std::end(g_BoardIdList), 0);
    std::fill(std::begin(g_DevIndexOfBoard), std::end(g_DevIndexOfBoard), 0);
    g_nBoardCount = 0;
    api::SetBoardLookup(nullptr);
}

}  // namespace boards

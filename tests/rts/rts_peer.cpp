// A second library process for the real-time status tests: loads the boards (which
// applies Config.ini from the folder of argv[0]) and prints what it sees on one
// line: "mode <g_bRtsMode> node0 <flag of node 0> cmd <command position of axis 0
// from its own view> view <1 when it has a view>".
#include <cstdio>

#include "core/board_table.h"
#include "trovan/trovan.h"

int main() {
    if (GnLoadDevice(nullptr, nullptr, nullptr) != 0) return 2;
    int node0 = -1;
    AdvGetRtsMode(0, 0, &node0);
    void* view = nullptr;
    const int mapped = AdvGetRtsMemPtr(0, &view) == 0 && view != nullptr;
    const int cmd = mapped ? static_cast<const TRtsMemory*>(view)->Axis[0].CommandPos : 0;
    std::printf("mode %d node0 %d cmd %d view %d\n", g_bRtsMode, node0, cmd, mapped);
    GnUnloadDevice();
    return 0;
}

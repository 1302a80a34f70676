// A second library process for the real-time status tests: loads the boards (which
// applies Config.ini from the folder of argv[0]) and prints what it sees on one
// line: "mode <g_bRtsMode> node0 <flag of node 0> cmd <command position of axis 0
// from its own view> view <1 when it has a view>".
//
// With the argument "reload" it loads, turns every node flag of board 0 to the
// opposite of what Config.ini gave node 0 (nodes 0 to 15), switches the process's
// real-time mode on, loads again and prints "before <g_bRtsMode before the second
// load> mode <g_bRtsMode after it> nodes <flags of nodes 0, 14 and 15>".
#include <cstdio>
#include <cstring>

#include "core/board_table.h"
#include "trovan/trovan.h"

namespace {

int Flag(int node) {
    int on = -1;
    AdvGetRtsMode(0, node, &on);
    return on;
}

}  // namespace

int main(int argc, char** argv) {
    if (GnLoadDevice(nullptr, nullptr, nullptr) != 0) return 2;
    if (argc > 1 && std::strcmp(argv[1], "reload") == 0) {
        const int other = Flag(0) == 1 ? 0 : 1;
        for (int node = 0; node <= 15; ++node) AdvSetRtsMode(0, node, other);
        AdvSetRtsEnable(0, 1);
        const int before = g_bRtsMode;
        if (GnLoadDevice(nullptr, nullptr, nullptr) != 0) return 3;
        std::printf("before %d mode %d nodes %d%d%d\n", before, g_bRtsMode.load(), Flag(0), Flag(14), Flag(15));
        GnUnloadDevice();
        return 0;
    }
    const int node0 = Flag(0);
    void* view = nullptr;
    const int mapped = AdvGetRtsMemPtr(0, &view) == 0 && view != nullptr;
    const int cmd = mapped ? static_cast<const TRtsMemory*>(view)->Axis[0].CommandPos : 0;
    std::printf("mode %d node0 %d cmd %d view %d\n", g_bRtsMode.load(), node0, cmd, mapped);
    GnUnloadDevice();
    return 0;
}

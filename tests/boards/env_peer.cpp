// A second process for the sharing tests: it loads the library's objects (so its
// settings object maps the block at start, as a process that loads the library
// does) and then, by its first argument:
//   show           prints the fields the tests set
//   write          sets UnitDist[2][5] 0.25, Emergency[7] 1 (decel 1), EmergencyAll 1
//   mark N COUNT   sets Emergency[N] 1, then waits until Emergency[0..COUNT-1]
//                  are all 1 (exit 0), or 20 s have gone (exit 3)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "core/env_mgr.h"

namespace {

int Show() {
    double dist = 0, speed = 0, pm = 0;
    int emergency = -1, decel = -1, all = -1, ppr = -1, rotary = -1;
    g_EnvMgr.GetUnitDist(2, 5, &dist);
    g_EnvMgr.GetUnitSpeed(2, 5, &speed);
    g_EnvMgr.GetPmUnitDist(1, 4, 1, &pm);
    g_EnvMgr.GetEmergency(3, &emergency);
    g_EnvMgr.GetEmergencyDecel(3, &decel);
    g_EnvMgr.GetEmergencyAll(&all);
    g_EnvMgr.GetRotateAxisPPR(0, 0, &ppr);
    g_EnvMgr.GetRotateAxis(1, 7, &rotary);
    std::printf("dist=%.17g speed=%.17g pm=%.17g emergency=%d decel=%d all=%d ppr=%d rotary=%d\n", dist, speed,
                pm, emergency, decel, all, ppr, rotary);
    return 0;
}

int Write() {
    g_EnvMgr.SetUnitDist(2, 5, 0.25);
    g_EnvMgr.SetEmergencyDecel(7, 1);
    g_EnvMgr.SetEmergency(7, 1);
    g_EnvMgr.SetEmergencyAll(1);
    std::printf("written\n");
    return 0;
}

int Mark(int axis, int count) {
    g_EnvMgr.SetEmergency(axis, 1);
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < giveUp) {
        int marked = 0;
        for (int a = 0; a < count; ++a) {
            int on = 0;
            g_EnvMgr.GetEmergency(a, &on);
            marked += on;
        }
        if (marked == count) return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return 3;
}

}  // namespace

int main(int argc, char** argv) {
    if (!g_EnvMgr.Shared()) return 2;
    if (argc == 2 && std::strcmp(argv[1], "show") == 0) return Show();
    if (argc == 2 && std::strcmp(argv[1], "write") == 0) return Write();
    if (argc == 4 && std::strcmp(argv[1], "mark") == 0) return Mark(std::atoi(argv[2]), std::atoi(argv[3]));
    return 1;
}

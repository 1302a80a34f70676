// GnLoadDevice (then GnUnloadDevice) of a host with four board files, beside its
// floor measured in the same run: opening the four devices and sending the same
// number of status-only requests (DF_GN_GET_COMM_STATES) as the load sends (board
// number, servo count and node-table load per board, then the real-time mode of
// nodes 0 to 14 of board 0), then closing them. The two alternate, one of each per
// iteration.
//
// Counters: "load_us", "floor_us" and "ratio" (load / floor; target <= 2).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/env_mgr.h"
#include "core/kord_log.h"
#include "core/wdm_mgr.h"
#include "real_host.h"
#include "trovan/protocol.h"
#include "trovan/trovan.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kBoards = 4;
constexpr int kRequests = 3 * kBoards + 15;

std::string BoardFile(int id) {
    return "board_id = " + std::to_string(id) + "\n[node 0]\nkind = servo\n[node 1]\nkind = servo\n[node 4]\nkind = io\n"
           "module = DO\nmodule = DI\n";
}

void BM_GnLoadDevice(benchmark::State& state) {
    std::string dir = "/tmp/trovan-load-bench-XXXXXX";
    if (!::mkdtemp(dir.data())) {
        state.SkipWithError("no directory");
        return;
    }
    ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    ::setenv("TROVAN_DEVICE_DIR", (dir + "/devices").c_str(), 1);
    g_Log.MapLevelMemory();
    g_EnvMgr.OpenSharedMemory();
    std::vector<std::string> boards;
    for (int id = 0; id < kBoards; ++id) boards.push_back(BoardFile(id));
    auto host = std::make_unique<RealHost>(dir, dir + "/devices", boards);
    if (!host->Ready()) {
        state.SkipWithError("the host did not start");
        return;
    }
    Clock::duration loadTime{}, floorTime{};
    uint32_t comm = 0;
    for (auto _ : state) {
        const auto floorStart = Clock::now();
        {
            CVexaKORDWdmMgr mgr;
            int lastError = 0, count = 0;
            if (!mgr.OpenDevices(0, &lastError, &count) || count != kBoards) {
                state.SkipWithError("the devices did not open");
                break;
            }
            for (int k = 0; k < kRequests; ++k) mgr.SendRequest(k % kBoards, DF_GN_GET_COMM_STATES, 0, 1, &comm);
            mgr.CloseDevices();
        }
        floorTime += Clock::now() - floorStart;

        const auto loadStart = Clock::now();
        int count = 0;
        if (GnLoadDevice(&count, nullptr, nullptr) != 0 || count != kBoards) {
            state.SkipWithError("GnLoadDevice failed");
            break;
        }
        GnUnloadDevice();
        loadTime += Clock::now() - loadStart;
    }
    host.reset();
    std::filesystem::remove_all(dir);
    const double n = double(state.iterations());
    const double loadUs = std::chrono::duration<double, std::micro>(loadTime).count() / n;
    const double floorUs = std::chrono::duration<double, std::micro>(floorTime).count() / n;
    state.counters["load_us"] = loadUs;
    state.counters["floor_us"] = floorUs;
    state.counters["ratio"] = loadUs / floorUs;
}
BENCHMARK(BM_GnLoadDevice)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

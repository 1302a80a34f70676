// StGetPosition of axis 0 read from the mapped real-time status block, and the
// same query answered by the driver. trovan-host runs one simulated board; both
// benchmarks share one host and one load of the library.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/board_table.h"
#include "core/env_mgr.h"
#include "core/kord_log.h"
#include "real_host.h"
#include "trovan/trovan.h"

namespace {

class Sandbox {
public:
    Sandbox() {
        char tmpl[] = "/tmp/trovan-rts-bench-XXXXXX";
        if (!::mkdtemp(tmpl)) return;
        dir_ = tmpl;
        ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
        ::setenv("TROVAN_DEVICE_DIR", (dir_ + "/devices").c_str(), 1);
        g_Log.MapLevelMemory();
        g_EnvMgr.OpenSharedMemory();
        host_ = std::make_unique<RealHost>(dir_, dir_ + "/devices",
                                           std::vector<std::string>{"board_id = 0\n[node 0]\nkind = servo\n"});
        ready_ = host_->Ready() && GnLoadDevice(nullptr, nullptr, nullptr) == 0 && AdvSetRtsMode(0, 0, 1) == 0 &&
                 AdvSetRtsEnable(0, 1) == 0 && g_pRtsMem != nullptr;
    }
    ~Sandbox() {
        GnUnloadDevice();
        host_.reset();
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }
    bool Ready() const { return ready_; }

private:
    std::string dir_;
    std::unique_ptr<RealHost> host_;
    bool ready_ = false;
};

Sandbox& Shared() {
    static Sandbox sandbox;
    return sandbox;
}

void ReadPosition(benchmark::State& state, int mode) {
    if (!Shared().Ready()) {
        state.SkipWithError("the board did not come up");
        return;
    }
    g_bRtsMode = mode;
    double position = 0;
    for (auto _ : state) {
        if (StGetPosition(0, 0, 1, &position) != 0) {
            state.SkipWithError("the query failed");
            break;
        }
        benchmark::DoNotOptimize(position);
    }
    g_bRtsMode = 1;
}

void BM_PositionFromTheBlock(benchmark::State& state) { ReadPosition(state, 1); }
void BM_PositionThroughTheDriver(benchmark::State& state) { ReadPosition(state, 0); }

BENCHMARK(BM_PositionFromTheBlock);
BENCHMARK(BM_PositionThroughTheDriver)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

// Items queued per second through the library. trovan-host runs one simulated
// board; list 0 holds axis 0 and is suspended, so every SxMove on axis 0 is one
// queued item (the room check, the drive check and the item itself). Each
// iteration queues a batch; the list is ended and started again between batches
// (not timed) so that the board never fills up.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/env_mgr.h"
#include "core/kord_log.h"
#include "real_host.h"
#include "trovan/trovan.h"

namespace {

constexpr int kBoard = 0;
constexpr int kList = 0;

class Sandbox {
public:
    Sandbox() {
        char tmpl[] = "/tmp/trovan-listed-bench-XXXXXX";
        if (!::mkdtemp(tmpl)) return;
        dir_ = tmpl;
        ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
        ::setenv("TROVAN_DEVICE_DIR", (dir_ + "/devices").c_str(), 1);
        g_Log.MapLevelMemory();
        g_EnvMgr.OpenSharedMemory();
        host_ = std::make_unique<RealHost>(
            dir_, dir_ + "/devices",
            std::vector<std::string>{"board_id = 0\nmotion_speedup = 50\n[node 0]\nkind = servo\n"});
        ready_ = host_->Ready() && GnLoadDevice(nullptr, nullptr, nullptr) == 0 && GnSetServoOn(kBoard, 0, 1) == 0;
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

bool StartSuspended() { return LmxStart(kBoard, kList, 0, 0x1) == 0 && LmxSuspend(kBoard, kList, 0) == 0; }

void BM_QueuedMoves(benchmark::State& state) {
    Sandbox sandbox;
    if (!sandbox.Ready() || !StartSuspended()) {
        state.SkipWithError("the board did not come up");
        return;
    }
    const auto batch = static_cast<int>(state.range(0));
    for (auto _ : state) {
        for (int i = 0; i < batch; ++i) {
            if (SxMove(kBoard, 0, 1.0, 1) != 0) {
                state.SkipWithError("a queued move failed");
                return;
            }
        }
        state.PauseTiming();
        const bool restarted = LmxEnd(kBoard, kList) == 0 && StartSuspended();
        state.ResumeTiming();
        if (!restarted) {
            state.SkipWithError("the list did not start again");
            return;
        }
    }
    state.counters["items/s"] =
        benchmark::Counter(double(batch) * double(state.iterations()), benchmark::Counter::kIsRate);
    LmxEnd(kBoard, kList);
}
BENCHMARK(BM_QueuedMoves)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();

// StGetPosition of axis 0 read from the mapped real-time status block, and the
// same query answered by the driver. trovan-host runs one simulated board; both
// benchmarks share one host and one load of the library.
#include <benchmark/benchmark.h>

#include "core/board_table.h"
#include "host_sandbox.h"
#include "trovan/trovan.h"

namespace {

// One board with a servo drive on node 0 whose real-time status is on.
struct Sandbox {
    HostSandbox host{"rts-bench", {"board_id = 0\n[node 0]\nkind = servo\n"}};
    bool ready = host.Ready() && AdvSetRtsMode(0, 0, 1) == 0 && AdvSetRtsEnable(0, 1) == 0 && g_pRtsMem != nullptr;
    bool Ready() const { return ready; }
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

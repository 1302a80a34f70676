// Items queued per second through the library. trovan-host runs one simulated
// board; list 0 holds axis 0 and is suspended, so every SxMove on axis 0 is one
// queued item (the room check, the drive check and the item itself). Each
// iteration queues a batch; the list is ended and started again between batches
// (not timed) so that the board never fills up.
#include <benchmark/benchmark.h>

#include "host_sandbox.h"
#include "trovan/trovan.h"

namespace {

constexpr int kBoard = 0;
constexpr int kList = 0;

// One board with a servo drive on node 0, switched on.
struct Sandbox {
    HostSandbox host{"listed-bench", {"board_id = 0\nmotion_speedup = 50\n[node 0]\nkind = servo\n"}};
    bool ready = host.Ready() && GnSetServoOn(kBoard, 0, 1) == 0;
    bool Ready() const { return ready; }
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

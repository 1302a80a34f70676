// Items replayed per second by the listed-motion thread. Each iteration queues a
// batch on a suspended list (not timed), resumes the list and waits until the
// thread has replayed the whole batch. The firmware model keeps the list ready: the
// list is not started on the DSP side, so every move is taken at once.
#include <benchmark/benchmark.h>

#include "driver_harness.h"
#include "motion_test_peer.h"

namespace vexa {
namespace {

constexpr uint32_t kList = 0;

void Post(DriverHarness& h, std::initializer_list<DF_SLOT> slots) {
    if (h.Request(slots).Word(0) != DSP_IMD_REPLY_OK) std::abort();
}

void BM_ListedReplay(benchmark::State& state) {
    DriverHarness h;
    if (h.Start() != kx::STATUS_SUCCESS) {
        state.SkipWithError("the device did not start");
        return;
    }
    MotionTestPeer peer(h.Device());
    const auto batch = static_cast<uint32_t>(state.range(0));
    TListedMotionCommand block{};
    block.nParam[0] = 0;   // axis
    block.nParam[1] = 10;  // distance
    for (auto _ : state) {
        state.PauseTiming();
        Post(h, {DF_LM_SUSPEND, kList, 0});
        for (uint32_t k = 0; k < batch; ++k) {
            block.SeqId = k;
            h.Request({DF_LM_FLAG | (kList << DF_LM_IDX_SHIFT) | DF_SX_MOVE, Addr(&block)});
        }
        state.ResumeTiming();
        Post(h, {DF_LM_RESUME, kList, 0});
        if (!Eventually([&peer] { return peer.Total() == 0; }, std::chrono::seconds(60))) {
            state.SkipWithError("the list did not drain");
            return;
        }
    }
    state.counters["items/s"] = benchmark::Counter(double(batch) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ListedReplay)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace vexa

BENCHMARK_MAIN();

// Items replayed per second by the listed-motion thread, beside its floor: the same
// commands posted one after another through the mailbox by the handler, under the
// mailbox lock, as the replay posts them but without the queue and the thread.
//
// Each iteration first times the floor over one batch, then queues a batch on a
// suspended list (not timed), resumes the list and times until the thread has
// replayed the whole batch. The firmware model keeps the list ready: the list is not
// started on the DSP side, so every move is taken at once.
//
// Counters: "items/s" (the thread), "floor_items/s" (the posts), "ratio" (the first
// over the second; target >= 0.8, and items/s >= 20,000).
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include "driver_harness.h"
#include "motion_test_peer.h"

namespace vexa {
namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t kList = 0;

void Post(DriverHarness& h, std::initializer_list<DF_SLOT> slots) {
    if (h.Request(slots).Word(0) != DSP_IMD_REPLY_OK) std::abort();
}

// Polled every 50 us: a batch takes milliseconds, and a tighter poll would compete
// with the thread for the item count's cache line.
bool Drained(MotionTestPeer& peer, std::chrono::seconds limit) {
    const auto end = Clock::now() + limit;
    while (peer.Total() != 0) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    return true;
}

void BM_ListedReplay(benchmark::State& state) {
    DriverHarness h(Clocking::kWallTime);
    kx::SetTraceCapture(false);  // as in trovan-host without a trace sink
    if (h.Start() != kx::STATUS_SUCCESS) {
        state.SkipWithError("the device did not start");
        return;
    }
    MotionTestPeer peer(h.Device());
    const auto batch = static_cast<uint32_t>(state.range(0));
    TListedMotionCommand block{};
    block.nParam[0] = 0;   // axis
    block.nParam[1] = 10;  // distance
    DF_SLOT record[16] = {};
    const size_t slots = peer.BuildListedRecord(DF_SX_MOVE, block, record, std::size(record));
    if (slots == 0) {
        state.SkipWithError("no listed layout");
        return;
    }
    const ListedLayout* layout = &FindId(DF_SX_MOVE)->listed;

    Clock::duration replayTime{}, floorTime{};
    for (auto _ : state) {
        const auto floorStart = Clock::now();
        for (uint32_t k = 0; k < batch; ++k) {
            int32_t reply = 0;
            DfCall call;
            call.pParam = record;
            call.slots = slots;
            call.out = reinterpret_cast<uint8_t*>(&reply);
            call.outLength = sizeof reply;
            call.listed = true;
            call.layout = layout;
            peer.UnderMailboxLock([&] { return peer.Call(call); });
        }
        floorTime += Clock::now() - floorStart;

        Post(h, {DF_LM_SUSPEND, kList, 0});
        for (uint32_t k = 0; k < batch; ++k) {
            block.SeqId = k;
            h.Request({DF_LM_FLAG | (kList << DF_LM_IDX_SHIFT) | DF_SX_MOVE, Addr(&block)});
        }
        const auto replayStart = Clock::now();
        Post(h, {DF_LM_RESUME, kList, 0});
        if (!Drained(peer, std::chrono::seconds(60))) {
            state.SkipWithError("the list did not drain");
            return;
        }
        replayTime += Clock::now() - replayStart;
    }
    const double items = double(batch) * double(state.iterations());
    const double rate = items / std::chrono::duration<double>(replayTime).count();
    const double floor = items / std::chrono::duration<double>(floorTime).count();
    state.counters["items/s"] = rate;
    state.counters["floor_items/s"] = floor;
    state.counters["ratio"] = rate / floor;
}
BENCHMARK(BM_ListedReplay)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace vexa

BENCHMARK_MAIN();

// Lateness of the status engine's 1 ms tick beside its floor, a bare 1 ms
// clock_nanosleep loop in a thread of this process with the same real-time means
// (timer slack 1 ns and SCHED_FIFO where the system allows them; counters
// "fine_slack" and "fifo" tell which it got). Lateness is how long after its due
// time a tick (an expiry of the status timer) or a wake-up of the loop runs. The
// loop runs beside the tick, in the same seconds, while the device's threads run:
// both see the same machine.
//
// Counters: median and p99 of both in microseconds over at least 5,000 ticks, and
// "median_ratio" and "p99_ratio" (tick / loop; target <= 1.5 each).
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "driver_harness.h"
#include "kernel/timer.h"

namespace vexa {
namespace {

constexpr size_t kTicks = 5000;

std::mutex g_mutex;
std::vector<int64_t> g_late;  // nanoseconds, status ticks only

// The harness's device arms no timer but its status timer.
void OnExpiry(kx::TimerRoutine, int64_t lateNs) {
    std::lock_guard hold(g_mutex);
    if (g_late.size() < g_late.capacity()) g_late.push_back(lateNs);
}

double Percentile(std::vector<int64_t> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return double(v[std::min(v.size() - 1, static_cast<size_t>(p * double(v.size())))]) / 1000.0;
}

// The floor: relative 1 ms sleeps, as the tick re-arms itself 1 ms from its end, on
// a thread of its own until it has `count` wake-ups or `stop` is set.
class BareLoop {
public:
    BareLoop(size_t count, const std::atomic<bool>& stop) {
        late_.reserve(count);
        thread_ = std::thread([this, count, &stop] {
            means_ = kx::UseRealTimeMeans();
            const timespec period{0, 1'000'000};
            while (late_.size() < count && !stop) {
                timespec start{}, end{};
                ::clock_gettime(CLOCK_MONOTONIC, &start);
                ::clock_nanosleep(CLOCK_MONOTONIC, 0, &period, nullptr);
                ::clock_gettime(CLOCK_MONOTONIC, &end);
                const int64_t slept = (end.tv_sec - start.tv_sec) * 1'000'000'000 + (end.tv_nsec - start.tv_nsec);
                late_.push_back(slept - 1'000'000);
            }
        });
    }
    ~BareLoop() { Join(); }
    BareLoop(const BareLoop&) = delete;
    BareLoop& operator=(const BareLoop&) = delete;

    void Join() {
        if (thread_.joinable()) thread_.join();
    }
    // After Join.
    const std::vector<int64_t>& Late() const { return late_; }
    kx::RealTimeMeans Means() const { return means_; }

private:
    std::vector<int64_t> late_;  // nanoseconds
    kx::RealTimeMeans means_;
    std::thread thread_;
};

void BM_StatusTickLateness(benchmark::State& state) {
    for (auto _ : state) {
        {
            std::lock_guard hold(g_mutex);
            g_late.clear();
            g_late.reserve(kTicks);
        }
        DriverHarness h(Clocking::kWallTime);
        if (h.Start() != kx::STATUS_SUCCESS) {
            state.SkipWithError("the device did not start");
            return;
        }
        kx::SetTimerLatenessObserver(&OnExpiry);
        std::atomic<bool> stop{false};
        BareLoop loop(kTicks, stop);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            std::lock_guard hold(g_mutex);
            if (g_late.size() >= kTicks || std::chrono::steady_clock::now() > end) break;
        }
        // The loop has about as many wake-ups by now; it ends with the device still running.
        stop = std::chrono::steady_clock::now() > end;
        loop.Join();
        kx::SetTimerLatenessObserver(nullptr);
        h.Stop();
        std::vector<int64_t> ticks;
        {
            std::lock_guard hold(g_mutex);
            ticks = g_late;
        }
        const std::vector<int64_t>& bare = loop.Late();
        const kx::RealTimeMeans means = loop.Means(), timerMeans = kx::TimerThreadMeans();
        const double tickMedian = Percentile(ticks, 0.5), tickP99 = Percentile(ticks, 0.99);
        const double bareMedian = Percentile(bare, 0.5), bareP99 = Percentile(bare, 0.99);
        state.counters["ticks"] = double(ticks.size());
        state.counters["tick_median_us"] = tickMedian;
        state.counters["tick_p99_us"] = tickP99;
        state.counters["bare_median_us"] = bareMedian;
        state.counters["bare_p99_us"] = bareP99;
        state.counters["median_ratio"] = bareMedian > 0 ? tickMedian / bareMedian : 0;
        state.counters["p99_ratio"] = bareP99 > 0 ? tickP99 / bareP99 : 0;
        state.counters["fine_slack"] = timerMeans.fineSlack && means.fineSlack;
        state.counters["fifo"] = timerMeans.fifo && means.fifo;
    }
}
BENCHMARK(BM_StatusTickLateness)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace vexa

BENCHMARK_MAIN();

// Request round trips next to a bare Unix-socket ping-pong of the same frame sizes
// between two threads:
// - a status-only request through the whole channel (library transport ->
//   trovan-test-host -> test driver -> back);
// - DF_GN_GET_COMM_STATES through the real driver in trovan-host over its default
//   simulated board: a direct id answered from the status window under the mailbox
//   lock, its variable captured and copied back;
// - DF_GN_GET_COMM_PERIOD through the real driver: a DSP command with an immediate
//   reply, posted through the mailbox.
// Each request benchmark also times the bare ping-pong itself, interleaved with the
// requests, and reports both and "ratio" (request / ping-pong; target <= 1.5 for the
// status-only request). The DSP command is judged against the ping-pong plus the
// doorbell pulse the driver must give (0, 5 us, 1, 5 us, 0): "pulse_ratio", request /
// (ping-pong + 10 us), target <= 2.0.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "core/wdm_mgr.h"
#include "host_process.h"
#include "ping_pong.h"
#include "platform/device_wire.h"
#include "test_driver.h"
#include "trovan/protocol.h"

namespace {

namespace wire = plat::wire;
using Clock = std::chrono::steady_clock;

using bench::PingPong;

double NanosecondsPer(int iterations, Clock::duration elapsed) {
    return std::chrono::duration<double, std::nano>(elapsed).count() / iterations;
}

void BM_BareUnixSocketPingPong(benchmark::State& state) {
    PingPong pingPong;
    for (auto _ : state) pingPong.RoundTrip();
}

// Times `send` against a host started by `host`, with the transport opened on its
// device, and the bare ping-pong beside it: each iteration makes a block of requests
// and a block of bare round trips, each block timed on its own. Blocks keep each side
// running back to back, as a client that talks to the host does; alternating them
// lets both see the same machine. (Alternating single calls would let each side's
// thread sleep while the other runs, and on a virtual machine that halts idle cores
// which side then pays for waking one is chance.)
template <class Send>
void TimeRequests(benchmark::State& state, testdrv::HostProcess& host, Send send, double pulseNs = 0) {
    constexpr int kBlock = 100;
    CVexaKORDWdmMgr mgr;
    int lastError = 0, count = 0;
    if (!host.Ready() || !mgr.OpenDevices(0, &lastError, &count)) {
        state.SkipWithError("the host did not serve a device");
        return;
    }
    PingPong pingPong;
    for (int i = 0; i < 1000; ++i) {  // warm-up
        pingPong.RoundTrip();
        benchmark::DoNotOptimize(send(mgr));
    }
    Clock::duration bare{}, request{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (int i = 0; i < kBlock; ++i) pingPong.RoundTrip();
        const auto t1 = Clock::now();
        for (int i = 0; i < kBlock; ++i) benchmark::DoNotOptimize(send(mgr));
        const auto t2 = Clock::now();
        bare += t1 - t0;
        request += t2 - t1;
    }
    mgr.CloseDevices();
    const int n = static_cast<int>(state.iterations()) * kBlock;
    const double bareNs = NanosecondsPer(n, bare), requestNs = NanosecondsPer(n, request);
    state.counters["bare_ns"] = bareNs;
    state.counters["request_ns"] = requestNs;
    state.counters["ratio"] = requestNs / bareNs;
    if (pulseNs > 0) state.counters["pulse_ratio"] = requestNs / (bareNs + pulseNs);
}

void BM_ChannelStatusOnlyRequest(benchmark::State& state) {
    testdrv::HostProcess host(TROVAN_TEST_HOST);
    TimeRequests(state, host, [](CVexaKORDWdmMgr& mgr) { return mgr.SendRequest(0, testdrv::kImmediate, 1); });
}

void BM_DriverGetCommStates(benchmark::State& state) {
    testdrv::HostProcess host(TROVAN_HOST, std::vector<std::string>{});
    uint32_t commWord = 0;
    TimeRequests(state, host, [&commWord](CVexaKORDWdmMgr& mgr) {
        return mgr.SendRequest(0, DF_GN_GET_COMM_STATES, 0, 1, &commWord);
    });
}

// A DSP command with an immediate reply: DF_GN_GET_COMM_PERIOD posts its command
// through the mailbox, waits for the firmware to take it and copies the value back.
void BM_DriverDspImmediateReply(benchmark::State& state) {
    testdrv::HostProcess host(TROVAN_HOST, std::vector<std::string>{});
    int period = 0;
    constexpr double kDoorbellPulseNs = 10000;
    TimeRequests(
        state, host, [&period](CVexaKORDWdmMgr& mgr) { return mgr.GnGetCommPeriodRequest(0, &period); },
        kDoorbellPulseNs);
}

}  // namespace

BENCHMARK(BM_BareUnixSocketPingPong)->UseRealTime();
BENCHMARK(BM_ChannelStatusOnlyRequest)->UseRealTime();
BENCHMARK(BM_DriverGetCommStates)->UseRealTime();
BENCHMARK(BM_DriverDspImmediateReply)->UseRealTime();

BENCHMARK_MAIN();

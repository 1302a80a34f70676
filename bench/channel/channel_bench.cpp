// Request round trips next to a bare Unix-socket ping-pong of the same frame sizes,
// once between two threads of this process and once between this process and a
// child of its own:
// - a status-only request through the whole channel (library transport ->
//   trovan-test-host -> test driver -> back);
// - DF_GN_GET_COMM_STATES through the real driver in trovan-host over its default
//   simulated board: a direct id answered from the status window under the mailbox
//   lock, its variable captured and copied back;
// - DF_GN_GET_COMM_PERIOD through the real driver: a DSP command with an immediate
//   reply, posted through the mailbox.
// Each request benchmark also times both ping-pongs, interleaved with the requests,
// and reports "bare_ns" (threads), "bare_process_ns" (processes), "process_ratio"
// (request / the processes' ping-pong; target <= 1.5 for the status-only request)
// and "ratio" (request / the threads' ping-pong, beside it). A request crosses from
// this process into the host's, as the processes' ping-pong does, so that is the
// floor a target is judged against; the threads' one stays in one address space, so
// on a machine whose switch between address spaces is dear "ratio" shows the
// machine as much as the code. The child echo is placed as the host is: both
// inherit this process's CPU mask (scripts/bench pins the whole run to one core).
// The DSP command is judged against the processes' ping-pong plus the doorbell pulse
// the driver must give (0, 5 us, 1, 5 us, 0): "process_pulse_ratio", request /
// (ping-pong + 10 us), target <= 2.0; "pulse_ratio" is the same over the threads'
// ping-pong.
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

using bench::Peer;
using bench::PingPong;

double NanosecondsPer(int iterations, Clock::duration elapsed) {
    return std::chrono::duration<double, std::nano>(elapsed).count() / iterations;
}

void BM_BareUnixSocketPingPong(benchmark::State& state) {
    PingPong pingPong;
    for (auto _ : state) pingPong.RoundTrip();
}

void BM_BareProcessPingPong(benchmark::State& state) {
    PingPong pingPong(Peer::kProcess);
    if (!pingPong.Ready()) {
        state.SkipWithError("the echo process did not start");
        return;
    }
    for (auto _ : state) pingPong.RoundTrip();
}

// Times `send` against a host started by `host`, with the transport opened on its
// device, and both bare ping-pongs beside it: each iteration makes a block of bare
// round trips with the echo thread, one with the echo process and one of requests,
// each block timed on its own. Blocks keep each side
// running back to back, as a client that talks to the host does; alternating them
// lets both see the same machine. (Alternating single calls would let each side's
// thread sleep while the other runs, and on a virtual machine that halts idle cores
// which side then pays for waking one is chance.)
template <class Send>
void TimeRequests(benchmark::State& state, testdrv::HostProcess& host, Send send, double pulseNs = 0) {
    constexpr int kBlock = 100;
    // The echo process is forked before the device is opened: it never holds a copy
    // of the connection.
    PingPong pingPong, processPingPong(Peer::kProcess);
    if (!processPingPong.Ready()) {
        state.SkipWithError("the echo process did not start");
        return;
    }
    CVexaKORDWdmMgr mgr;
    int lastError = 0, count = 0;
    if (!host.Ready() || !mgr.OpenDevices(0, &lastError, &count)) {
        state.SkipWithError("the host did not serve a device");
        return;
    }
    for (int i = 0; i < 1000; ++i) {  // warm-up
        pingPong.RoundTrip();
        processPingPong.RoundTrip();
        benchmark::DoNotOptimize(send(mgr));
    }
    Clock::duration bare{}, bareProcess{}, request{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (int i = 0; i < kBlock; ++i) pingPong.RoundTrip();
        const auto t1 = Clock::now();
        for (int i = 0; i < kBlock; ++i) processPingPong.RoundTrip();
        const auto t2 = Clock::now();
        for (int i = 0; i < kBlock; ++i) benchmark::DoNotOptimize(send(mgr));
        const auto t3 = Clock::now();
        bare += t1 - t0;
        bareProcess += t2 - t1;
        request += t3 - t2;
    }
    mgr.CloseDevices();
    const int n = static_cast<int>(state.iterations()) * kBlock;
    const double bareNs = NanosecondsPer(n, bare), bareProcessNs = NanosecondsPer(n, bareProcess);
    const double requestNs = NanosecondsPer(n, request);
    state.counters["bare_ns"] = bareNs;
    state.counters["bare_process_ns"] = bareProcessNs;
    state.counters["request_ns"] = requestNs;
    state.counters["ratio"] = requestNs / bareNs;
    state.counters["process_ratio"] = requestNs / bareProcessNs;
    if (pulseNs > 0) {
        state.counters["pulse_ratio"] = requestNs / (bareNs + pulseNs);
        state.counters["process_pulse_ratio"] = requestNs / (bareProcessNs + pulseNs);
    }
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
BENCHMARK(BM_BareProcessPingPong)->UseRealTime();
BENCHMARK(BM_ChannelStatusOnlyRequest)->UseRealTime();
BENCHMARK(BM_DriverGetCommStates)->UseRealTime();
BENCHMARK(BM_DriverDspImmediateReply)->UseRealTime();

BENCHMARK_MAIN();

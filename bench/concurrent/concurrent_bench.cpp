// Throughput under concurrent load: N clients (each its own handle, so its own
// connection and host thread) send status-only requests to trovan-host with the real
// driver over its default board, for a fixed time; next to it, in the same run, N
// bare Unix-socket ping-pong pairs exchange frames of the same sizes, once as pairs
// of threads of this process and once as pairs of this process's thread and a child
// process of its own (a request crosses into the host's process, as the latter do).
// Reports the aggregate rates, the p50 and p99 of the three and the median of a
// single client and of a single pair of each kind (the six alternate in ten slices,
// so that all see the same machine), and checks the target against the pairs of
// processes, which cross the boundary a request crosses: aggregate rate at least half
// theirs, p99 at most twice their own p99 (the same two against the pairs of threads
// are printed beside them, and the p99 over a single client's median, and each kind
// of pairs' own p99 over a single pair's median: what the machine's scheduler
// allows).
//
// concurrent_bench [clients=32] [seconds=2] [request=commstates|count]
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "core/wdm_mgr.h"
#include "host_process.h"
#include "ping_pong.h"
#include "platform/device_wire.h"
#include "trovan/protocol.h"

namespace {

namespace wire = plat::wire;
using Clock = std::chrono::steady_clock;

using bench::Peer;
using bench::PingPong;

// Latencies of many calls and the time they took, gathered over one or more runs.
struct Samples {
    std::vector<float> us;
    double seconds = 0;

    double Rate() const { return seconds > 0 ? static_cast<double>(us.size()) / seconds : 0; }
};

struct Quantiles {
    double p50 = 0, p99 = 0;
};

Quantiles QuantilesOf(Samples& samples) {
    std::vector<float>& us = samples.us;
    if (us.empty()) return {};
    std::sort(us.begin(), us.end());
    auto at = [&](double q) { return us[std::min(us.size() - 1, static_cast<size_t>(static_cast<double>(us.size()) * q))]; };
    return {at(0.5), at(0.99)};
}

// Runs `clients` threads that call `once(i)` until the time is up; adds the latency of
// each call and the time taken to `into`.
template <class Once>
void Drive(int clients, double seconds, Once once, Samples& into) {
    std::vector<std::vector<float>> latencies(static_cast<size_t>(clients));
    std::atomic<bool> go{false}, stop{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i) {
        threads.emplace_back([&, i] {
            auto& mine = latencies[static_cast<size_t>(i)];
            mine.reserve(1 << 18);
            while (!go) std::this_thread::yield();
            while (!stop) {
                const auto t0 = Clock::now();
                once(i);
                mine.push_back(std::chrono::duration<float, std::micro>(Clock::now() - t0).count());
            }
        });
    }
    const auto start = Clock::now();
    go = true;
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (auto& t : threads) t.join();
    into.seconds += std::chrono::duration<double>(Clock::now() - start).count();
    for (auto& l : latencies) into.us.insert(into.us.end(), l.begin(), l.end());
}

// The slices the measurements alternate in, so that both sides see the same machine.
constexpr int kSlices = 10;

}  // namespace

int main(int argc, char** argv) {
    const int clients = argc > 1 ? std::atoi(argv[1]) : 32;
    const double seconds = argc > 2 ? std::atof(argv[2]) : 2.0;
    const bool count = argc > 3 && std::strcmp(argv[3], "count") == 0;

    testdrv::HostProcess host(TROVAN_HOST, std::vector<std::string>{});
    // The echo processes are forked before any device is opened: none holds a copy
    // of a connection.
    std::vector<std::unique_ptr<PingPong>> pairs, processPairs;
    for (int i = 0; i < clients; ++i) {
        pairs.push_back(std::make_unique<PingPong>());
        processPairs.push_back(std::make_unique<PingPong>(Peer::kProcess));
        if (!processPairs.back()->Ready()) {
            std::fprintf(stderr, "an echo process did not start\n");
            return 2;
        }
    }
    if (!host.Ready()) {
        std::fprintf(stderr, "the host did not start\n");
        return 2;
    }
    std::vector<std::unique_ptr<CVexaKORDWdmMgr>> handles;
    for (int i = 0; i < clients; ++i) {
        handles.push_back(std::make_unique<CVexaKORDWdmMgr>());
        int lastError = 0, n = 0;
        if (!handles.back()->OpenDevices(0, &lastError, &n)) {
            std::fprintf(stderr, "no device\n");
            return 2;
        }
    }
    auto request = [&](int i) {
        CVexaKORDWdmMgr& mgr = *handles[static_cast<size_t>(i)];
        // The variable lies on the client thread's own stack, as an application's would.
        int32_t value = 0;
        uint32_t states = 0;
        return count ? mgr.SendRequest(0, DF_ST_GET_COUNT, 0, 0, &value)
                     : mgr.SendRequest(0, DF_GN_GET_COMM_STATES, 0, 1, &states);
    };
    auto roundTrip = [&](int i) { pairs[static_cast<size_t>(i)]->RoundTrip(); };
    auto processRoundTrip = [&](int i) { processPairs[static_cast<size_t>(i)]->RoundTrip(); };
    Samples warmUp, single, loaded, bareSingle, bare, processSingle, processBare;
    Drive(clients, 0.3, request, warmUp);
    Drive(clients, 0.3, roundTrip, warmUp);
    Drive(clients, 0.3, processRoundTrip, warmUp);
    for (int slice = 0; slice < kSlices; ++slice) {
        Drive(1, seconds / 2 / kSlices, request, single);
        Drive(1, seconds / 2 / kSlices, roundTrip, bareSingle);
        Drive(1, seconds / 2 / kSlices, processRoundTrip, processSingle);
        Drive(clients, seconds / kSlices, request, loaded);
        Drive(clients, seconds / kSlices, roundTrip, bare);
        Drive(clients, seconds / kSlices, processRoundTrip, processBare);
    }
    for (auto& h : handles) h->CloseDevices();
    const double singleP50 = QuantilesOf(single).p50, bareSingleP50 = QuantilesOf(bareSingle).p50;
    const double processSingleP50 = QuantilesOf(processSingle).p50;
    const Quantiles loadedQ = QuantilesOf(loaded), bareQ = QuantilesOf(bare), processQ = QuantilesOf(processBare);
    const double loadedP50 = loadedQ.p50, loadedP99 = loadedQ.p99, bareP50 = bareQ.p50, bareP99 = bareQ.p99;

    const double rateRatio = loaded.Rate() / processBare.Rate();
    const double tailRatio = loadedP99 / processQ.p99;
    std::printf("request: %s\n", count ? "DF_ST_GET_COUNT" : "DF_GN_GET_COMM_STATES");
    std::printf("single client: %.0f/s, median %.1f us\n", single.Rate(), singleP50);
    std::printf("%d clients: %.0f/s, p50 %.1f us, p99 %.1f us\n", clients, loaded.Rate(), loadedP50, loadedP99);
    std::printf("single ping-pong pair: %.0f/s, median %.1f us\n", bareSingle.Rate(), bareSingleP50);
    std::printf("%d ping-pong pairs: %.0f/s, p50 %.1f us, p99 %.1f us\n", clients, bare.Rate(), bareP50, bareP99);
    std::printf("single process pair: %.0f/s, median %.1f us\n", processSingle.Rate(), processSingleP50);
    std::printf("%d process pairs: %.0f/s, p50 %.1f us, p99 %.1f us\n", clients, processBare.Rate(), processQ.p50,
                processQ.p99);
    std::printf("rate / ping-pong rate: %.2f\n", loaded.Rate() / bare.Rate());
    std::printf("rate / process pairs' rate: %.2f (target >= 0.5)\n", rateRatio);
    std::printf("p99 / pairs' p99: %.2f\n", loadedP99 / bareP99);
    std::printf("p99 / process pairs' p99: %.2f (target <= 2)\n", tailRatio);
    std::printf("p99 / single-client median: %.1f (the pairs' p99 / single-pair median: %.1f; the process "
                "pairs': %.1f)\n",
                loadedP99 / singleP50, bareP99 / bareSingleP50, processQ.p99 / processSingleP50);
    const bool met = rateRatio >= 0.5 && tailRatio <= 2;
    std::printf("target %s\n", met ? "met" : "NOT met");
    return met ? 0 : 1;
}

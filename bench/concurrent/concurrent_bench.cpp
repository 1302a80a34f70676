// Throughput under concurrent load: N clients (each its own handle, so its own
// connection and host thread) send status-only requests to trovan-host with the real
// driver over its default board, for a fixed time; next to it, in the same run, N
// bare Unix-socket ping-pong pairs exchange frames of the same sizes. Reports the
// aggregate rates, the p50 and p99 of both and the median of a single client and of a
// single pair, and checks the target: aggregate rate at least half the ping-pong's,
// p99 under 10 times the single-client median (the pairs' own p99 over a single
// pair's median is printed beside it: what the machine's scheduler allows).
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

using bench::PingPong;

struct Result {
    double rate = 0;  // round trips per second, all clients
    double p50us = 0, p99us = 0;
};

// Runs `clients` threads that call `once(i)` until the time is up; latencies of each call.
template <class Once>
Result Drive(int clients, double seconds, Once once) {
    std::vector<std::vector<float>> latencies(static_cast<size_t>(clients));
    std::atomic<bool> go{false}, stop{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i) {
        threads.emplace_back([&, i] {
            auto& mine = latencies[static_cast<size_t>(i)];
            mine.reserve(1 << 20);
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
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    std::vector<float> all;
    for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
    Result r;
    if (all.empty()) return r;
    std::sort(all.begin(), all.end());
    r.rate = static_cast<double>(all.size()) / elapsed;
    r.p50us = all[all.size() / 2];
    r.p99us = all[std::min(all.size() - 1, all.size() * 99 / 100)];
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    const int clients = argc > 1 ? std::atoi(argv[1]) : 32;
    const double seconds = argc > 2 ? std::atof(argv[2]) : 2.0;
    const bool count = argc > 3 && std::strcmp(argv[3], "count") == 0;

    testdrv::HostProcess host(TROVAN_HOST, std::vector<std::string>{});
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
    std::vector<uint32_t> vars(static_cast<size_t>(clients));
    auto request = [&](int i) {
        CVexaKORDWdmMgr& mgr = *handles[static_cast<size_t>(i)];
        int32_t value = 0;
        return count ? mgr.SendRequest(0, DF_ST_GET_COUNT, 0, 0, &value)
                     : mgr.SendRequest(0, DF_GN_GET_COMM_STATES, 0, 1, &vars[static_cast<size_t>(i)]);
    };
    Drive(clients, 0.3, request);  // warm-up
    const Result single = Drive(1, seconds / 2, request);
    const Result loaded = Drive(clients, seconds, request);
    std::vector<std::unique_ptr<PingPong>> pairs;
    for (int i = 0; i < clients; ++i) pairs.push_back(std::make_unique<PingPong>());
    auto roundTrip = [&](int i) { pairs[static_cast<size_t>(i)]->RoundTrip(); };
    const Result bareSingle = Drive(1, seconds / 2, roundTrip);
    const Result bare = Drive(clients, seconds, roundTrip);
    for (auto& h : handles) h->CloseDevices();

    const double rateRatio = loaded.rate / bare.rate;
    const double tailRatio = loaded.p99us / single.p50us;
    std::printf("request: %s\n", count ? "DF_ST_GET_COUNT" : "DF_GN_GET_COMM_STATES");
    std::printf("single client: %.0f/s, median %.1f us\n", single.rate, single.p50us);
    std::printf("%d clients: %.0f/s, p50 %.1f us, p99 %.1f us\n", clients, loaded.rate, loaded.p50us, loaded.p99us);
    std::printf("single ping-pong pair: %.0f/s, median %.1f us\n", bareSingle.rate, bareSingle.p50us);
    std::printf("%d ping-pong pairs: %.0f/s, p50 %.1f us, p99 %.1f us\n", clients, bare.rate, bare.p50us, bare.p99us);
    std::printf("rate / ping-pong rate: %.2f (target >= 0.5)\n", rateRatio);
    std::printf("p99 / single-client median: %.1f (target < 10; the pairs' own: %.1f)\n", tailRatio,
                bare.p99us / bareSingle.p50us);
    const bool met = rateRatio >= 0.5 && tailRatio < 10;
    std::printf("target %s\n", met ? "met" : "NOT met");
    return met ? 0 : 1;
}

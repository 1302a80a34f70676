// The CPU an idle trovan-host uses, beside its floor: a bare 1 ms clock_nanosleep
// loop in a child process of its own, with the real-time means of the host's timer
// thread where the system grants them, run in the same seconds. No client connects:
// the host runs its boards' firmware cycles, the 1 ms status ticks and the threads
// that wait for work.
//
// BM_IdleHost/1 runs the default board, BM_IdleHost/16 sixteen boards (board_id 0
// to 15, each with two servo drives and an io node). The host is left to settle for
// a second after "ready", then both processes are measured over 10 s.
//
// Counters: "host_cpu_pct" and "loop_cpu_pct" (user + system time from
// /proc/PID/stat, in percent of one core), "ratio" (host / loop; targets: one board
// <= 2, 16 boards <= 8), and the host's share per kind of thread ("listed_pct",
// "dsp_pct", "processor_pct", "dpc_pct", "other_pct"), summed over
// its boards. The kernel's "processor" thread serves both the timers (the status
// ticks) and the interrupts.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kernel/real_time.h"
#include "real_host.h"

namespace {

constexpr auto kSettle = std::chrono::seconds(1);
constexpr auto kMeasure = std::chrono::seconds(10);

// User + system clock ticks of a /proc stat file (fields 14 and 15); -1 when unreadable.
long long CpuTicks(const std::string& statFile, std::string* name = nullptr) {
    std::ifstream in(statFile);
    const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) return -1;
    if (name != nullptr) *name = stat.substr(open + 1, close - open - 1);
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    long long utime = 0, stime = 0;
    for (int k = 3; k <= 15 && fields >> field; ++k) {
        if (k == 14) utime = std::stoll(field);
        if (k == 15) stime = std::stoll(field);
    }
    return utime + stime;
}

// Clock ticks per kind of thread of process `pid`: a board's thread ("dsp b3",
// "listed b3") counts under its kind.
std::map<std::string, long long> ThreadTicks(pid_t pid) {
    std::map<std::string, long long> ticks;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(tasks, error)) {
        std::string name;
        const long long t = CpuTicks(entry.path().string() + "/stat", &name);
        if (t < 0) continue;
        std::string kind = "other";
        for (const char* known : {"listed", "dsp", "processor", "dpc"}) {
            if (name.rfind(known, 0) == 0) kind = known;
        }
        ticks[kind] += t;
    }
    return ticks;
}

std::string BoardFile(int id) {
    return "board_id = " + std::to_string(id) +
           "\n[node 0]\nkind = servo\n[node 1]\nkind = servo\n[node 4]\nkind = io\nmodule = DO\nmodule = DI\n";
}

// The floor: relative 1 ms sleeps, as the status tick re-arms itself, until killed.
pid_t StartLoop() {
    return testdrv::ForkTiedChild([] {
        kx::UseRealTimeMeans();
        const timespec period{0, 1'000'000};
        for (;;) ::clock_nanosleep(CLOCK_MONOTONIC, 0, &period, nullptr);
    });
}

void BM_IdleHost(benchmark::State& state) {
    const int boards = static_cast<int>(state.range(0));
    std::string dir = "/tmp/trovan-idle-bench-XXXXXX";
    if (!::mkdtemp(dir.data())) {
        state.SkipWithError("no directory");
        return;
    }
    std::vector<std::string> files;  // none: the default board
    if (boards > 1) {
        for (int id = 0; id < boards; ++id) files.push_back(BoardFile(id));
    }
    for (auto _ : state) {
        auto host = std::make_unique<RealHost>(dir, dir + "/devices", files);
        if (!host->Ready()) {
            state.SkipWithError("the host did not start");
            break;
        }
        const pid_t loop = StartLoop();
        std::this_thread::sleep_for(kSettle);
        const std::string hostStat = "/proc/" + std::to_string(host->Pid()) + "/stat";
        const std::string loopStat = "/proc/" + std::to_string(loop) + "/stat";
        const auto threadsBefore = ThreadTicks(host->Pid());
        const long long hostBefore = CpuTicks(hostStat), loopBefore = CpuTicks(loopStat);
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(kMeasure);
        const long long hostAfter = CpuTicks(hostStat), loopAfter = CpuTicks(loopStat);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const auto threadsAfter = ThreadTicks(host->Pid());
        ::kill(loop, SIGKILL);
        ::waitpid(loop, nullptr, 0);
        host.reset();
        if (hostBefore < 0 || hostAfter < 0 || loopBefore < 0 || loopAfter < 0) {
            state.SkipWithError("a process's CPU time could not be read");
            break;
        }
        const double tick = double(::sysconf(_SC_CLK_TCK));
        auto pct = [&](long long ticks) { return 100.0 * double(ticks) / tick / seconds; };
        const double hostPct = pct(hostAfter - hostBefore), loopPct = pct(loopAfter - loopBefore);
        state.counters["host_cpu_pct"] = hostPct;
        state.counters["loop_cpu_pct"] = loopPct;
        state.counters["ratio"] = loopPct > 0 ? hostPct / loopPct : 0;
        for (const char* kind : {"listed", "dsp", "processor", "dpc", "other"}) {
            const auto after = threadsAfter.find(kind), before = threadsBefore.find(kind);
            const long long t = (after == threadsAfter.end() ? 0 : after->second) -
                                (before == threadsBefore.end() ? 0 : before->second);
            state.counters[std::string(kind) + "_pct"] = pct(t);
        }
    }
    std::error_code error;
    std::filesystem::remove_all(dir, error);
}
BENCHMARK(BM_IdleHost)->Arg(1)->Arg(16)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

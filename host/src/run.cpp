#include "host/run.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>

#include "kernel/dpc.h"
#include "kernel/timer.h"
#include "kernel/trace.h"

namespace host {

namespace {
sigset_t StopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);  // a closed terminal
    return set;
}
void ExitAtOnce(int) { ::_exit(0); }

void SetStopHandlers(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigfillset(&action.sa_mask);
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &action, nullptr);
}
}  // namespace

void ExitOnStopSignals() {
    SetStopHandlers(ExitAtOnce);
    sigset_t set = StopSignals();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

void IgnoreWriteSignals() {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    for (int signal : {SIGPIPE, SIGXFSZ}) ::sigaction(signal, &action, nullptr);
}

void RaiseDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    (void)::setrlimit(RLIMIT_NOFILE, &limit);
}

void BlockStopSignals() {
    sigset_t set = StopSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // Blocked, a signal stays pending for the sigwait, whatever its handler.
    SetStopHandlers(SIG_DFL);
}

namespace {
bool StartAll(Host& host, std::vector<Board>& boards, std::string& error) {
    try {
        // The kernel's own threads first: a device that started must find them there
        // when it stops again.
        kx::StartDpcThread();
        kx::StartTimerThread();
        if (!host.Start(error)) return false;
        for (Board& board : boards)
            if (host.AddBoard(std::move(board), error) < 0) return false;
        return true;
    } catch (const std::exception& e) {
        // What the system could not give (a thread, memory) while starting.
        error = std::string("cannot start: ") + e.what();
        return false;
    }
}
}  // namespace

int RunHost(Host& host, std::vector<Board> boards) {
    std::string error;
    if (!StartAll(host, boards, error)) {
        std::fprintf(stderr, "trovan-host: %s\n", error.c_str());
        host.Shutdown();
        kx::SetTraceOutput("");
        return 1;
    }
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    sigset_t set = StopSignals();
    int signal = 0;
    while (sigwait(&set, &signal) != 0) {
    }
    host.Shutdown();
    // Once every file is removed: the trace gets a bounded time for what waits.
    kx::SetTraceOutput("");
    return 0;
}

}  // namespace host

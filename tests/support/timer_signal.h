// A timer signal as an application may take one: SIGALRM at 1 kHz at one thread,
// its handler installed without SA_RESTART, so that every blocking system call of
// that thread is interrupted again and again.
#pragma once

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "proc_entries.h"

namespace testdrv {

// The signals the handler took so far, in the whole process.
inline std::atomic<int>& AlarmCount() {
    static std::atomic<int> count{0};
    return count;
}

// While it lives, SIGALRM goes to a handler that counts it and restarts nothing;
// the action before comes back at the end.
class AlarmWithoutRestart {
public:
    AlarmWithoutRestart() {
        struct sigaction action {};
        action.sa_handler = [](int) { AlarmCount().fetch_add(1, std::memory_order_relaxed); };
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;  // no SA_RESTART
        ok_ = ::sigaction(SIGALRM, &action, &old_) == 0;
    }
    ~AlarmWithoutRestart() {
        if (ok_) ::sigaction(SIGALRM, &old_, nullptr);
    }
    AlarmWithoutRestart(const AlarmWithoutRestart&) = delete;
    AlarmWithoutRestart& operator=(const AlarmWithoutRestart&) = delete;
    bool ok() const { return ok_; }

private:
    struct sigaction old_ {};
    bool ok_ = false;
};

// A 1 kHz timer signal at the calling thread, while it lives.
class TimerSignal {
public:
    TimerSignal() {
        sigevent event{};
        event.sigev_notify = SIGEV_THREAD_ID;
        event.sigev_signo = SIGALRM;
        event._sigev_un._tid = static_cast<pid_t>(::gettid());
        created_ = ::timer_create(CLOCK_MONOTONIC, &event, &timer_) == 0;
        const itimerspec every{{0, 1000000}, {0, 1000000}};
        ok_ = created_ && ::timer_settime(timer_, 0, &every, nullptr) == 0;
    }
    ~TimerSignal() {
        if (created_) ::timer_delete(timer_);
    }
    TimerSignal(const TimerSignal&) = delete;
    TimerSignal& operator=(const TimerSignal&) = delete;
    bool ok() const { return ok_; }

private:
    timer_t timer_{};
    bool created_ = false;
    bool ok_ = false;
};

// Waits, while `done` is false, until thread `tid` sleeps (one of its calls waits),
// and then for `signals` more timer signals. Both waits are bounded: the first by
// 30 s, the second by 2 s, which ends it under ThreadSanitizer, whose handler waits
// until the call returns (no signal is counted meanwhile).
inline void WaitThroughSignals(const std::atomic<pid_t>& tid, const std::atomic<bool>& done, int signals = 50) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done && (tid == 0 || !ThreadAsleep(tid)) && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const int waiting = AlarmCount().load();
    const auto enough = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!done && AlarmCount().load() - waiting < signals && std::chrono::steady_clock::now() < enough)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace testdrv

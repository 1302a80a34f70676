// A mutex and a condition for locks that a thread with the host's real-time means
// shares with ordinary threads (the board model's cycle against the ringing request
// threads). An ordinary holder that a busy machine preempts would keep the real-time
// waiter waiting for as long as the scheduler likes; this mutex inherits priority:
// while a real-time thread waits, the holder runs with its means, and drops them at
// the unlock. Taking and giving a free mutex makes no system call.
#pragma once

#include <pthread.h>
#include <time.h>

#include <cerrno>
#include <chrono>
#include <mutex>

namespace kx {

class PiMutex {
public:
    PiMutex() {
        pthread_mutexattr_t attr;
        ::pthread_mutexattr_init(&attr);
        // Where the system has no priority inheritance the mutex stays a plain one.
        if (::pthread_mutexattr_setprotocol(&attr, PTHREAD_PRIO_INHERIT) != 0 ||
            ::pthread_mutex_init(&mutex_, &attr) != 0) {
            ::pthread_mutex_init(&mutex_, nullptr);
        }
        ::pthread_mutexattr_destroy(&attr);
    }
    ~PiMutex() { ::pthread_mutex_destroy(&mutex_); }
    PiMutex(const PiMutex&) = delete;
    PiMutex& operator=(const PiMutex&) = delete;

    void lock() { ::pthread_mutex_lock(&mutex_); }
    bool try_lock() { return ::pthread_mutex_trylock(&mutex_) == 0; }
    void unlock() { ::pthread_mutex_unlock(&mutex_); }
    pthread_mutex_t* native_handle() { return &mutex_; }

private:
    pthread_mutex_t mutex_;
};

// A condition to wait on with a PiMutex held, on the steady clock.
class PiCondition {
public:
    using Clock = std::chrono::steady_clock;

    PiCondition() {
        pthread_condattr_t attr;
        ::pthread_condattr_init(&attr);
        ::pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
        ::pthread_cond_init(&cond_, &attr);
        ::pthread_condattr_destroy(&attr);
    }
    ~PiCondition() { ::pthread_cond_destroy(&cond_); }
    PiCondition(const PiCondition&) = delete;
    PiCondition& operator=(const PiCondition&) = delete;

    void notify_one() { ::pthread_cond_signal(&cond_); }
    void notify_all() { ::pthread_cond_broadcast(&cond_); }

    void wait(std::unique_lock<PiMutex>& lock) { ::pthread_cond_wait(&cond_, lock.mutex()->native_handle()); }
    template <class Predicate>
    void wait(std::unique_lock<PiMutex>& lock, Predicate ready) {
        while (!ready()) wait(lock);
    }

    // False once `deadline` has passed.
    bool wait_until(std::unique_lock<PiMutex>& lock, Clock::time_point deadline) {
        const auto since = deadline.time_since_epoch();
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
        timespec at{};
        at.tv_sec = static_cast<time_t>(seconds.count());
        at.tv_nsec = static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count());
        return ::pthread_cond_timedwait(&cond_, lock.mutex()->native_handle(), &at) != ETIMEDOUT;
    }
    template <class Predicate>
    bool wait_until(std::unique_lock<PiMutex>& lock, Clock::time_point deadline, Predicate ready) {
        while (!ready()) {
            if (!wait_until(lock, deadline)) return ready();
        }
        return true;
    }
    template <class Rep, class Period, class Predicate>
    bool wait_for(std::unique_lock<PiMutex>& lock, std::chrono::duration<Rep, Period> timeout, Predicate ready) {
        return wait_until(lock, Clock::now() + std::chrono::ceil<Clock::duration>(timeout), ready);
    }

private:
    pthread_cond_t cond_;
};

}  // namespace kx

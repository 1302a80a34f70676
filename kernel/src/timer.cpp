// The kit's timed callback, served by one kernel timer thread.
#include "kernel/timer.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "kernel/bugcheck.h"
#include "kernel/irql.h"
#include "kernel/pi_mutex.h"
#include "kernel/thread_name.h"

namespace kx {

using Clock = std::chrono::steady_clock;

struct TimerEntry {
    std::shared_ptr<Timer::State> state;
    uint64_t generation;
};
using DueMap = std::multimap<Clock::time_point, TimerEntry>;

struct Timer::State {
    Timer* owner = nullptr;
    TimerRoutine routine = nullptr;
    void* context = nullptr;
    uint64_t generation = 0;  // changes on every set and cancel: older expiries are stale
    bool armed = false;
    bool running = false;
    bool cancelling = false;
    // The pending expiry's entry while armed: a replaced or cancelled expiry leaves the
    // timer thread's list at once, so that it never wakes the thread for nothing.
    DueMap::iterator due;
};

namespace {

std::atomic<uint32_t> g_liveTimers{0};
std::atomic<TimerLatenessObserver> g_latenessObserver{nullptr};

// The timer thread: runs each due expiry at DISPATCH_LEVEL, one at a time.
class TimerService {
public:
    static TimerService& Get() {
        static TimerService* service = new TimerService;  // lives as long as the process
        return *service;
    }

    bool Set(const std::shared_ptr<Timer::State>& state, uint64_t microseconds, TimerRoutine routine,
             void* context) {
        bool wasArmed, first;
        {
            std::lock_guard<PiMutex> hold(mutex_);
            if (state->cancelling) return false;
            wasArmed = Disarm(*state);
            state->routine = routine;
            state->context = context;
            state->armed = true;
            state->due = due_.emplace(Clock::now() + std::chrono::microseconds(microseconds),
                                      TimerEntry{state, state->generation});
            first = state->due == due_.begin();
        }
        // The thread sleeps until its first expiry: only a new first one changes that.
        // It is woken once the lock is free (the service lives as long as the process).
        if (first) wake_.notify_one();
        return wasArmed;
    }

    bool Cancel(Timer::State& state) {
        std::lock_guard<PiMutex> hold(mutex_);
        return Disarm(state);
    }

    bool CancelAndWait(Timer::State& state) {
        std::unique_lock<PiMutex> hold(mutex_);
        state.cancelling = true;
        bool wasArmed = Disarm(state);
        idle_.wait(hold, [&state] { return !state.running; });
        Disarm(state);
        state.cancelling = false;
        return wasArmed;
    }

    bool IsArmed(const Timer::State& state) {
        std::lock_guard<PiMutex> hold(mutex_);
        return state.armed;
    }

    RealTimeMeans Means() {
        std::unique_lock<PiMutex> hold(mutex_);
        started_.wait(hold, [this] { return meansKnown_; });
        return means_;
    }

private:
    TimerService() : thread_([this] { Run(); }) { thread_.detach(); }

    // Called with mutex_ held.
    bool Disarm(Timer::State& state) {
        const bool wasArmed = state.armed;
        if (wasArmed) due_.erase(state.due);
        state.armed = false;
        ++state.generation;
        return wasArmed;
    }

    void Run() {
        NameCurrentThread("timer");
        RaiseIrql(DISPATCH_LEVEL);
        const RealTimeMeans means = UseRealTimeMeans();
        std::unique_lock<PiMutex> hold(mutex_);
        means_ = means;
        meansKnown_ = true;
        started_.notify_all();
        for (;;) {
            if (due_.empty()) {
                wake_.wait(hold);
                continue;
            }
            auto first = due_.begin();
            if (first->first > Clock::now()) {
                // A copy: a cancel may take the entry out while the thread sleeps.
                const Clock::time_point wakeAt = first->first;
                wake_.wait_until(hold, wakeAt);
                continue;
            }
            const Clock::time_point due = first->first;
            TimerEntry entry = std::move(first->second);
            due_.erase(first);
            Timer::State& state = *entry.state;
            if (!state.armed || state.generation != entry.generation) continue;  // stale
            state.armed = false;
            state.running = true;
            TimerRoutine routine = state.routine;
            void* context = state.context;
            Timer* owner = state.owner;
            hold.unlock();
            if (const TimerLatenessObserver observer = g_latenessObserver.load()) {
                observer(routine, std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - due).count());
            }
            routine(*owner, context);
            hold.lock();
            state.running = false;
            idle_.notify_all();
        }
    }

    PiMutex mutex_;
    PiCondition wake_;
    PiCondition idle_;
    PiCondition started_;
    RealTimeMeans means_;
    bool meansKnown_ = false;
    DueMap due_;  // the pending expiries, one per armed timer
    std::thread thread_;
};

}  // namespace

Timer::Timer() : state_(std::make_shared<State>()) {
    state_->owner = this;
    g_liveTimers.fetch_add(1);
}

Timer::~Timer() {
    if (CurrentIrql() < DISPATCH_LEVEL) {
        TimerService::Get().CancelAndWait(*state_);
    } else {
        Cancel();  // cannot wait here: the caller must not destroy a timer whose callback may run
    }
    g_liveTimers.fetch_sub(1);
}

bool Timer::SetMicroseconds(uint64_t microseconds, TimerRoutine routine, void* context) {
    if (routine == nullptr) {
        BugCheck(BugCheckCode::InvalidState, "timer armed without a routine");
        return false;
    }
    return TimerService::Get().Set(state_, microseconds, routine, context);
}

bool Timer::SetMilliseconds(uint64_t milliseconds, TimerRoutine routine, void* context) {
    return SetMicroseconds(milliseconds * 1000, routine, context);
}

bool Timer::SetRelative100ns(uint64_t units, TimerRoutine routine, void* context) {
    return SetMicroseconds((units + 9) / 10, routine, context);
}

bool Timer::Cancel() { return TimerService::Get().Cancel(*state_); }

bool Timer::CancelAndWait() {
    if (!CheckBelowDispatch("Timer::CancelAndWait")) return Cancel();
    return TimerService::Get().CancelAndWait(*state_);
}

bool Timer::IsArmed() const { return TimerService::Get().IsArmed(*state_); }

uint32_t LiveTimerCount() { return g_liveTimers.load(); }

void StartTimerThread() { (void)TimerService::Get(); }

RealTimeMeans TimerThreadMeans() { return TimerService::Get().Means(); }

void SetTimerLatenessObserver(TimerLatenessObserver observer) { g_latenessObserver.store(observer); }

}  // namespace kx

// The kit's timed callback, served by the kernel's processor thread (processor.h).
#include "kernel/timer.h"

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>

#include "kernel/bugcheck.h"
#include "kernel/irql.h"
#include "kernel/lasting.h"
#include "kernel/pi_mutex.h"
#include "processor.h"

namespace kx {

using Clock = ProcessorClock;
// The pending expiries, one per armed timer. Each timer keeps the node of its entry
// while it is not armed, so that arming it again allocates nothing.
using DueMap = std::multimap<Clock::time_point, Timer::State*>;

struct Timer::State : std::enable_shared_from_this<Timer::State> {
    Timer* owner = nullptr;
    TimerRoutine routine = nullptr;
    void* context = nullptr;
    bool armed = false;
    bool running = false;
    bool cancelling = false;
    Clock::time_point runningDue;  // the due time of the expiry whose routine runs
    // The pending expiry's entry while armed: a replaced or cancelled expiry leaves the
    // processor's list at once, so that it never wakes the thread for nothing.
    DueMap::iterator due;
    DueMap::node_type node;  // the entry's node while not armed
};

namespace {

constexpr auto kMillisecond = std::chrono::milliseconds(1);

std::atomic<uint32_t> g_liveTimers{0};
std::atomic<TimerLatenessObserver> g_latenessObserver{nullptr};

// The first whole millisecond of the clock at or after `t`.
Clock::time_point WholeMillisecondFrom(Clock::time_point t) {
    const auto rest = t.time_since_epoch() % kMillisecond;
    return rest == Clock::duration::zero() ? t : t - rest + kMillisecond;
}

// The timers' side of the processor: each due expiry runs at DISPATCH_LEVEL, one at a time.
class TimerService {
public:
    static TimerService& Get() { return Lasting<TimerService>(); }  // lives as long as the process

    bool Set(Timer::State& state, uint64_t microseconds, TimerRoutine routine, void* context) {
        StartProcessor();
        const auto length = std::chrono::microseconds(microseconds);
        bool wasArmed, first;
        {
            std::lock_guard<PiMutex> hold(ProcessorLock());
            if (state.cancelling) return false;
            wasArmed = Disarm(state);
            const Clock::time_point now = Clock::now();
            Clock::time_point due = now + length;
            // Re-armed from its own routine, a timer counts from the due time of the
            // expiry that runs it, so that a periodic timer keeps its period and phase
            // however late the processor ran it; when that time has passed, from now.
            if (state.running && OnProcessor() && state.runningDue + length > now) {
                due = state.runningDue + length;
            }
            // Whole milliseconds end on a whole millisecond of the clock, a little
            // after the board's cycles: their ticks and its interrupts take one wake.
            if (microseconds != 0 && length % kMillisecond == Clock::duration::zero()) {
                due = WholeMillisecondFrom(due);
            }
            state.routine = routine;
            state.context = context;
            state.armed = true;
            if (state.node.empty()) {
                state.due = due_.emplace(due, &state);
            } else {
                state.node.key() = due;
                state.due = due_.insert(std::move(state.node));
            }
            first = state.due == due_.begin() && !OnProcessor();
        }
        // The processor sleeps until its first expiry: only a new first one changes
        // that (on the processor itself it looks again before it sleeps).
        if (first) WakeProcessor();
        return wasArmed;
    }

    bool Cancel(Timer::State& state) {
        std::lock_guard<PiMutex> hold(ProcessorLock());
        return Disarm(state);
    }

    bool CancelAndWait(Timer::State& state) {
        std::unique_lock<PiMutex> hold(ProcessorLock());
        state.cancelling = true;
        bool wasArmed = Disarm(state);
        ++idleWaiters_;
        idle_.wait(hold, [&state] { return !state.running; });
        --idleWaiters_;
        Disarm(state);
        state.cancelling = false;
        return wasArmed;
    }

    bool IsArmed(const Timer::State& state) {
        std::lock_guard<PiMutex> hold(ProcessorLock());
        return state.armed;
    }

    bool RunDue(std::unique_lock<PiMutex>& hold, Clock::time_point now) {
        if (due_.empty() || due_.begin()->first > now) return false;
        Timer::State& state = *due_.begin()->second;
        const Clock::time_point due = due_.begin()->first;
        state.node = due_.extract(due_.begin());
        state.armed = false;
        state.running = true;
        state.runningDue = due;
        // Kept alive while its routine runs: the routine may destroy its own timer.
        const std::shared_ptr<Timer::State> alive = state.shared_from_this();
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
        if (idleWaiters_ != 0) idle_.notify_all();
        return true;
    }

    std::optional<Clock::time_point> First() const {
        if (due_.empty()) return std::nullopt;
        return due_.begin()->first;
    }

private:
    friend TimerService& Lasting<TimerService>();
    TimerService() = default;

    // Called with the processor's lock held.
    bool Disarm(Timer::State& state) {
        const bool wasArmed = state.armed;
        if (wasArmed) state.node = due_.extract(state.due);
        state.armed = false;
        return wasArmed;
    }

    PiCondition idle_;
    int idleWaiters_ = 0;
    DueMap due_;
};

}  // namespace

bool RunDueExpiry(std::unique_lock<PiMutex>& hold, ProcessorClock::time_point now) {
    return TimerService::Get().RunDue(hold, now);
}

std::optional<ProcessorClock::time_point> FirstExpiry() { return TimerService::Get().First(); }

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
    return TimerService::Get().Set(*state_, microseconds, routine, context);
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

void StartTimerThread() { StartProcessor(); }

RealTimeMeans TimerThreadMeans() { return ProcessorMeans(); }

void SetTimerLatenessObserver(TimerLatenessObserver observer) { g_latenessObserver.store(observer); }

}  // namespace kx

// The kit's timed callback: a one-shot timer armed with a relative due time. When it
// expires its routine runs at DISPATCH_LEVEL on the kernel's processor thread, which
// also serves the interrupts (one thread serves every timer, so callbacks run one at
// a time). An expiry never runs before its due time, and at most 500 µs after it
// when the thread is on time: the thread lets an expiry wait that long for an
// interrupt or another expiry, so that both take one wake. A callback may re-arm its own
// timer. Cancel removes a pending expiry; CancelAndWait also waits until no callback
// of this timer runs and keeps a running callback from re-arming it, so that once it
// returns the routine will not run again until the timer is armed anew. Destroying
// a timer does CancelAndWait first.
#pragma once

#include <cstdint>
#include <memory>

#include "kernel/real_time.h"

namespace kx {

class Timer;
using TimerRoutine = void (*)(Timer& timer, void* context);

class Timer {
public:
    Timer();
    ~Timer();
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    // Arms the timer to run routine(*this, context) once, `microseconds` from now
    // (0: as soon as the processor thread can). A length of whole milliseconds ends on
    // the first whole millisecond of the monotonic clock at or after that time, a
    // little after the board model's cycles fall. Re-armed from its own routine, a timer counts from
    // the due time of the expiry that runs it, unless that has passed, so that a
    // periodic timer keeps its period and phase. A pending expiry is replaced. Returns true
    // when an expiry was pending (it is replaced), false otherwise. Allowed at any
    // level up to DISPATCH_LEVEL, from the timer's own callback too. While a
    // CancelAndWait of this timer is in progress the call arms nothing and returns false.
    bool SetMicroseconds(uint64_t microseconds, TimerRoutine routine, void* context);
    bool SetMilliseconds(uint64_t milliseconds, TimerRoutine routine, void* context);
    // The same with a relative due time in 100-nanosecond units (10,000 = 1 ms).
    bool SetRelative100ns(uint64_t units, TimerRoutine routine, void* context);

    // Removes a pending expiry; returns true when one was pending. A callback already
    // running goes on (and may re-arm). Any level up to DISPATCH_LEVEL.
    bool Cancel();

    // Cancel, then wait until no callback of this timer runs; a running callback's
    // re-arm is refused meanwhile. Returns true when an expiry was pending. Passive
    // only (a detected bug otherwise, and from the timer's own callback: then it only
    // cancels).
    bool CancelAndWait();

    // True while an expiry is pending.
    bool IsArmed() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

// Timer objects that exist (for checks that a stopped device left no timer behind).
uint32_t LiveTimerCount();

// Starts the processor thread if it is not running yet (the first timer set and the
// first interrupt connected do too).
// Throws std::system_error when the system gives no thread; see StartDpcThread.
void StartTimerThread();

// The processor thread asks for the real-time means (real_time.h) when it starts.
// The means it runs with (it is started if it is not yet).
RealTimeMeans TimerThreadMeans();

// For measurements: called on the processor thread before each expiry's routine, with the
// routine and how long after its due time it runs, in nanoseconds. nullptr removes it.
using TimerLatenessObserver = void (*)(TimerRoutine routine, int64_t lateNanoseconds);
void SetTimerLatenessObserver(TimerLatenessObserver observer);

}  // namespace kx

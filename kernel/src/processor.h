// Inside the kernel layer: the kernel thread that plays the processor ("processor").
// As one CPU takes both, it runs the timers' expiries (at DISPATCH_LEVEL) and the
// interrupts that bus devices assert on their lines (at their device levels, under
// their spin locks). It sleeps until its first expiry's due time. An asserted line
// wakes it at once, unless its wake is planned within the wait below anyway: then the
// line waits for that wake. On every wake it serves the lines asserted and runs every
// expiry that is due. So the board's cyclic interrupt, raised a little before a
// status tick due on a whole millisecond, and that tick take one wake of the thread,
// which its own timer makes (a wake from another core costs more). An interrupt
// asserted while an expiry's routine runs is served as soon as the routine returns,
// before the next expiry.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>

#include "kernel/pi_mutex.h"
#include "kernel/real_time.h"

namespace kx {

using ProcessorClock = std::chrono::steady_clock;

// How long an interrupt may wait for a wake of the processor that is planned, so
// that it is served together with the expiry due then. An expiry runs at its due
// time, never before it.
constexpr std::chrono::microseconds kLineWait{500};

// The lock of the processor's tables: the timers' pending expiries and the interrupt
// lines. Never held across a routine; an assertion does not take it.
PiMutex& ProcessorLock();

// Tells the processor that its work changed (a new first expiry; ForLine: a line
// asserted, which may wait for a wake planned within kLineWait). It takes no lock
// and makes a system call only when the thread sleeps. Call it after the change is in
// place (with the lock free, so that the thread does not wake only to wait for it).
void WakeProcessor();
void WakeProcessorForLine();

// Starts the thread if it is not running yet. Throws std::system_error when the
// system gives no thread; tried again at the next call then.
void StartProcessor();

// The real-time means the thread runs with (it is started if it is not yet).
RealTimeMeans ProcessorMeans();

// True on the processor thread.
bool OnProcessor();

// The processor's work, provided by the timers and the interrupt lines. Each is called
// on the processor with `hold` (ProcessorLock) held, and returns with it held; a
// routine runs with it released.
bool ServeAssertedLine(std::unique_lock<PiMutex>& hold);  // false when no line is asserted
// Runs the first expiry when it is due at `now`; false when none is.
bool RunDueExpiry(std::unique_lock<PiMutex>& hold, ProcessorClock::time_point now);
std::optional<ProcessorClock::time_point> FirstExpiry();

}  // namespace kx

// Spin locks. Acquiring raises the caller to the lock's level (DISPATCH_LEVEL for a
// plain spin lock, the synchronisation level for an interrupt spin lock) and returns
// the previous level, which the release lowers back to. Locks are not recursive:
// acquiring a lock the calling thread already holds is a detected bug
// (SpinLockRecursion; the lock is not taken again, the level is not changed, and the
// acquire returns the current level). Releasing a lock the thread does not hold is a
// detected bug too (SpinLockNotOwned; nothing changes).
//
// Holders may be kept waiting by other holders for a while (a DSP acknowledge poll
// holds the board's lock for up to about 200 ms), so waiters block instead of burning
// a processor; the IRQL rules are those of a spinning lock. While a thread with the
// host's real-time means waits for a plain acquire, the holder runs with those means
// until its release.
//
// A lock can be closed to the waits that ask for it (AcquireUnlessClosed): closing
// wakes every thread waiting so and turns it away, and turns away every later one,
// while the holder keeps the lock and the plain acquires wait and take it as before.
// A device that begins to stop closes its request lock this way.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "kernel/irql.h"

namespace kx {

// One pause of a spinning wait (some tens of cycles; lets a sibling thread run).
inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

class SpinLock {
public:
    SpinLock();
    ~SpinLock();
    SpinLock(const SpinLock&) = delete;
    SpinLock& operator=(const SpinLock&) = delete;

    // Kept for drivers that initialise their locks explicitly; the constructor has
    // already done all there is to do. Initialising a held lock is a detected bug.
    void Initialize();

    // Raises to DISPATCH_LEVEL (from DISPATCH_LEVEL or below; above it is a detected
    // bug, IrqlBadTransition) and takes the lock. Returns the previous level.
    KIRQL Acquire();
    // As Acquire, unless the lock is closed, or is closed while the caller waits:
    // then false, with the lock not taken and the level unchanged. `oldIrql` gets the
    // level to release to.
    bool AcquireUnlessClosed(KIRQL& oldIrql);
    // Releases the lock and lowers to `oldIrql`.
    void Release(KIRQL oldIrql);

    // For callers already at DISPATCH_LEVEL or above (a DPC, a timer callback):
    // take and release without changing the level. Below DISPATCH_LEVEL this is a
    // detected bug (IrqlNotLessOrEqual; the lock is taken all the same).
    void AcquireAtDpcLevel();
    void ReleaseFromDpcLevel();
    // At DISPATCH_LEVEL or above: takes the lock only when it is free, without
    // waiting; true when taken (release with ReleaseFromDpcLevel).
    bool TryAcquireAtDpcLevel();

    // True when the calling thread holds the lock.
    bool IsOwnedByCurrentThread() const;

    // Turns away every AcquireUnlessClosed waiting now and every later one.
    void Close();
    // Lets AcquireUnlessClosed take the lock again.
    void Open();
    // The threads asleep waiting for the lock now (after their spin).
    size_t Sleepers() const { return sleepers_.load(std::memory_order_relaxed); }

protected:
    KIRQL AcquireRaisingTo(KIRQL level);
    void ReleaseLoweringTo(KIRQL oldIrql);

private:
    static constexpr uint32_t kClosed = 1;    // on the gate: AcquireUnlessClosed is turned away
    static constexpr uint32_t kGateStep = 2;  // on the gate: one give that a closable sleeper may want

    // Takes the lock; false only for a closable take (`unlessClosed`) that was turned away.
    bool Take(const char* operation, bool unlessClosed = false);
    // Raises to `level` and takes the lock, `oldIrql` the level to release to; false
    // (lock not taken, level unchanged) only for a closable take that was turned away.
    bool TakeRaisingTo(KIRQL level, bool unlessClosed, KIRQL& oldIrql);
    bool Give(const char* operation);
    bool Wait(bool unlessClosed);

    std::atomic<uint32_t> word_{0};  // the holder's thread id (0: free) and the system's sleeper mark
    std::atomic<uint32_t> gate_{0};  // kClosed, and a count of gives for the closable sleepers
    std::atomic<uint32_t> closableSleepers_{0};
    std::atomic<size_t> sleepers_{0};
    std::atomic<const void*> owner_{nullptr};  // identity of the holding thread
};

// The lock an interrupt object synchronises on. Acquire raises to its level: the
// synchronisation level the interrupt was connected with (DEVICE_LEVEL_HIGH until
// then, or what SetLevel gave).
class InterruptSpinLock : public SpinLock {
public:
    InterruptSpinLock() = default;

    KIRQL Acquire() { return AcquireRaisingTo(level_.load()); }
    void Release(KIRQL oldIrql) { ReleaseLoweringTo(oldIrql); }

    KIRQL Level() const { return level_.load(); }
    void SetLevel(KIRQL level) { level_.store(level); }

private:
    std::atomic<KIRQL> level_{DEVICE_LEVEL_HIGH};
};

// Scoped hold of a spin lock (any kind with Acquire/Release).
template <class Lock>
class SpinLockGuard {
public:
    explicit SpinLockGuard(Lock& lock) : lock_(lock), old_(lock.Acquire()) {}
    ~SpinLockGuard() { lock_.Release(old_); }
    SpinLockGuard(const SpinLockGuard&) = delete;
    SpinLockGuard& operator=(const SpinLockGuard&) = delete;

private:
    Lock& lock_;
    KIRQL old_;
};

}  // namespace kx

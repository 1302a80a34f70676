// Spin locks with IRQL raising and recursion detection.
#include "kernel/spinlock.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <iterator>
#include <string>
#include <vector>

#include "kernel/bugcheck.h"

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#define KX_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#include <sanitizer/tsan_interface.h>
#define KX_TSAN 1
#endif
#endif

namespace kx {
namespace {

// The thread sanitizer is told of every take and give, so that it checks the lock's
// order against the others' as it does for a system mutex.
#if defined(KX_TSAN)
void NoteCreate(void* lock) { __tsan_mutex_create(lock, 0); }
void NoteDestroy(void* lock) { __tsan_mutex_destroy(lock, 0); }
void NotePreLock(void* lock, unsigned flags) { __tsan_mutex_pre_lock(lock, flags); }
void NotePostLock(void* lock, unsigned flags) { __tsan_mutex_post_lock(lock, flags, 0); }
void NotePreUnlock(void* lock) { __tsan_mutex_pre_unlock(lock, 0); }
void NotePostUnlock(void* lock) { __tsan_mutex_post_unlock(lock, 0); }
constexpr unsigned kTryLock = __tsan_mutex_try_lock;
constexpr unsigned kTryLockFailed = __tsan_mutex_try_lock_failed;
#else
void NoteCreate(void*) {}
void NoteDestroy(void*) {}
void NotePreLock(void*, unsigned) {}
void NotePostLock(void*, unsigned) {}
void NotePreUnlock(void*) {}
void NotePostUnlock(void*) {}
constexpr unsigned kTryLock = 0;
constexpr unsigned kTryLockFailed = 0;
#endif

long Futex(std::atomic<uint32_t>& word, int op, uint32_t value) {
    return ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), op, value, nullptr, nullptr, 0);
}

// The caller's thread id, as the lock word holds it. A forked child's one thread
// learns its own anew.
thread_local uint32_t t_tid = 0;
[[maybe_unused]] const int g_tidReset = ::pthread_atfork(nullptr, nullptr, [] { t_tid = 0; });

uint32_t Tid() {
    if (t_tid == 0) t_tid = static_cast<uint32_t>(::syscall(SYS_gettid));
    return t_tid;
}

// Tries of an acquire before it blocks (each a pause of some tens of cycles).
constexpr int kSpinTries = 200;

// The identity of the calling thread: the address of a per-thread variable.
const void* Self() {
    static thread_local char marker;
    return &marker;
}

// Recursive acquires that were refused, per thread and lock, so that the matching
// release does not give up the outer hold.
thread_local std::vector<const SpinLock*> t_refused;

bool TakeRefusedRelease(const SpinLock* lock) {
    for (auto it = t_refused.rbegin(); it != t_refused.rend(); ++it) {
        if (*it == lock) {
            t_refused.erase(std::next(it).base());
            return true;
        }
    }
    return false;
}

}  // namespace

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free,
              "the lock word is waited on as a plain 32-bit word");

SpinLock::SpinLock() { NoteCreate(this); }

SpinLock::~SpinLock() {
    if (owner_.load() != nullptr) BugCheck(BugCheckCode::InvalidState, "spin lock destroyed while held");
    NoteDestroy(this);
}

void SpinLock::Initialize() {
    if (owner_.load() != nullptr) BugCheck(BugCheckCode::InvalidState, "spin lock initialised while held");
}

bool SpinLock::Take(const char* operation, bool unlessClosed) {
    if (owner_.load() == Self()) {
        t_refused.push_back(this);
        BugCheck(BugCheckCode::SpinLockRecursion, std::string(operation) + " of a lock this thread holds");
        return false;
    }
    NotePreLock(this, unlessClosed ? kTryLock : 0);
    if (!Wait(unlessClosed)) {
        NotePostLock(this, kTryLock | kTryLockFailed);
        return false;
    }
    NotePostLock(this, unlessClosed ? kTryLock : 0);
    owner_.store(Self());
    return true;
}

// A hold is usually a few microseconds: a waiter spins for a while before it sleeps,
// so that it takes the lock as it is given back instead of being woken later (a
// convoy of wake-ups under many concurrent requests). A long hold (an acknowledge
// poll) still sends the waiters to sleep.
//
// The word holds the holder's thread id, so that a plain waiter sleeps in the
// system's priority-inheriting wait: while a thread with the host's real-time means
// (the timer, the interrupt thread) waits, the holder runs with those means, and it
// drops them at the release, as code at raised IRQL is not preempted in a kernel. A
// closable waiter sleeps on the gate instead, which a give or a close changes.
bool SpinLock::Wait(bool unlessClosed) {
    const uint32_t self = Tid();
    for (int spin = 0; spin < kSpinTries; ++spin) {
        if (unlessClosed && (gate_.load(std::memory_order_relaxed) & kClosed) != 0) return false;
        uint32_t s = word_.load(std::memory_order_relaxed);
        if (s == 0 && word_.compare_exchange_weak(s, self, std::memory_order_acquire)) return true;
        CpuRelax();
    }
    sleepers_.fetch_add(1, std::memory_order_relaxed);
    bool taken = false;
    if (unlessClosed) {
        closableSleepers_.fetch_add(1);
        for (;;) {
            const uint32_t g = gate_.load();
            if ((g & kClosed) != 0) break;
            uint32_t s = word_.load();
            if (s == 0 && word_.compare_exchange_strong(s, self, std::memory_order_acquire)) {
                taken = true;
                break;
            }
            // A give or a close changes the gate, so neither can slip in before the sleep.
            Futex(gate_, FUTEX_WAIT_PRIVATE, g);
        }
        closableSleepers_.fetch_sub(1);
    } else {
        for (;;) {
            uint32_t s = 0;
            if (word_.compare_exchange_strong(s, self, std::memory_order_acquire)) break;
            // The system takes the lock for the caller when it returns 0.
            if (Futex(word_, FUTEX_LOCK_PI_PRIVATE, 0) == 0) break;
            if (errno != EINTR && errno != EAGAIN) {
                // No priority-inheriting wait to be had: a short sleep between tries.
                const timespec pause{0, 50 * 1000};
                ::nanosleep(&pause, nullptr);
            }
        }
        taken = true;
    }
    sleepers_.fetch_sub(1, std::memory_order_relaxed);
    return taken;
}

bool SpinLock::Give(const char* operation) {
    if (owner_.load() != Self()) {
        BugCheck(BugCheckCode::SpinLockNotOwned, std::string(operation) + " of a lock this thread does not hold");
        return false;
    }
    owner_.store(nullptr);
    NotePreUnlock(this);
    uint32_t held = Tid();
    // With sleepers marked on the word, the system hands the lock to the first of them.
    if (!word_.compare_exchange_strong(held, 0, std::memory_order_release)) Futex(word_, FUTEX_UNLOCK_PI_PRIVATE, 0);
    NotePostUnlock(this);
    if (closableSleepers_.load() != 0) {
        gate_.fetch_add(kGateStep);
        Futex(gate_, FUTEX_WAKE_PRIVATE, 1);
    }
    return true;
}

void SpinLock::Close() {
    gate_.fetch_or(kClosed);
    // Every closable sleeper wakes and leaves.
    Futex(gate_, FUTEX_WAKE_PRIVATE, INT_MAX);
}

void SpinLock::Open() { gate_.fetch_and(~kClosed); }

bool SpinLock::TakeRaisingTo(KIRQL level, bool unlessClosed, KIRQL& oldIrql) {
    const KIRQL current = CurrentIrql();
    oldIrql = current;
    if (owner_.load() == Self()) {
        Take("acquire");  // reports the recursion; the level stays
        return true;
    }
    if (current > level) {
        BugCheck(BugCheckCode::IrqlBadTransition,
                 "spin lock of level " + std::to_string(level) + " acquired at IRQL " + std::to_string(current));
        return Take("acquire", unlessClosed);
    }
    oldIrql = RaiseIrql(level);
    if (Take("acquire", unlessClosed)) return true;
    LowerIrql(oldIrql);
    oldIrql = current;
    return false;
}

KIRQL SpinLock::AcquireRaisingTo(KIRQL level) {
    KIRQL old;
    TakeRaisingTo(level, false, old);
    return old;
}

void SpinLock::ReleaseLoweringTo(KIRQL oldIrql) {
    if (TakeRefusedRelease(this)) return;  // the release of a refused recursive acquire
    if (Give("release")) LowerIrql(oldIrql);
}

KIRQL SpinLock::Acquire() { return AcquireRaisingTo(DISPATCH_LEVEL); }

bool SpinLock::AcquireUnlessClosed(KIRQL& oldIrql) { return TakeRaisingTo(DISPATCH_LEVEL, true, oldIrql); }

void SpinLock::Release(KIRQL oldIrql) { ReleaseLoweringTo(oldIrql); }

void SpinLock::AcquireAtDpcLevel() {
    if (CurrentIrql() < DISPATCH_LEVEL) {
        BugCheck(BugCheckCode::IrqlNotLessOrEqual,
                 "spin lock acquired at DPC level from IRQL " + std::to_string(CurrentIrql()));
    }
    Take("acquire at DPC level");
}

bool SpinLock::TryAcquireAtDpcLevel() {
    if (CurrentIrql() < DISPATCH_LEVEL) {
        BugCheck(BugCheckCode::IrqlNotLessOrEqual,
                 "spin lock try-acquired at DPC level from IRQL " + std::to_string(CurrentIrql()));
    }
    if (owner_.load() == Self()) {
        BugCheck(BugCheckCode::SpinLockRecursion, "try-acquire of a lock this thread holds");
        return false;
    }
    NotePreLock(this, kTryLock);
    uint32_t s = 0;
    if (!word_.compare_exchange_strong(s, Tid(), std::memory_order_acquire)) {
        NotePostLock(this, kTryLock | kTryLockFailed);
        return false;
    }
    NotePostLock(this, kTryLock);
    owner_.store(Self());
    return true;
}

void SpinLock::ReleaseFromDpcLevel() {
    if (TakeRefusedRelease(this)) return;
    Give("release from DPC level");
}

bool SpinLock::IsOwnedByCurrentThread() const { return owner_.load() == Self(); }

}  // namespace kx

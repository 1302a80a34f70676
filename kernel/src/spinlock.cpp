// Spin locks with IRQL raising and recursion detection.
#include "kernel/spinlock.h"

#include <iterator>
#include <string>
#include <vector>

#include "kernel/bugcheck.h"

namespace kx {
namespace {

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

SpinLock::SpinLock() = default;

SpinLock::~SpinLock() {
    if (owner_.load() != nullptr) BugCheck(BugCheckCode::InvalidState, "spin lock destroyed while held");
}

void SpinLock::Initialize() {
    if (owner_.load() != nullptr) BugCheck(BugCheckCode::InvalidState, "spin lock initialised while held");
}

bool SpinLock::Take(const char* operation) {
    if (owner_.load() == Self()) {
        t_refused.push_back(this);
        BugCheck(BugCheckCode::SpinLockRecursion, std::string(operation) + " of a lock this thread holds");
        return false;
    }
    // A hold is usually a few microseconds: spin for a while before sleeping, so
    // that a waiter takes the lock when it is given back instead of being woken later
    // (a convoy of wake-ups under many concurrent requests). A long hold (an
    // acknowledge poll) still sends the waiters to sleep.
    bool taken = false;
    for (int spin = 0; spin < kSpinTries && !taken; ++spin) {
        taken = mutex_.try_lock();
        if (!taken) CpuRelax();
    }
    if (!taken) mutex_.lock();
    owner_.store(Self());
    return true;
}

bool SpinLock::Give(const char* operation) {
    if (owner_.load() != Self()) {
        BugCheck(BugCheckCode::SpinLockNotOwned, std::string(operation) + " of a lock this thread does not hold");
        return false;
    }
    owner_.store(nullptr);
    mutex_.unlock();
    return true;
}

KIRQL SpinLock::AcquireRaisingTo(KIRQL level) {
    KIRQL current = CurrentIrql();
    if (owner_.load() == Self()) {
        Take("acquire");  // reports the recursion; the level stays
        return current;
    }
    KIRQL old = current;
    if (current > level) {
        BugCheck(BugCheckCode::IrqlBadTransition,
                 "spin lock of level " + std::to_string(level) + " acquired at IRQL " + std::to_string(current));
    } else {
        old = RaiseIrql(level);
    }
    Take("acquire");
    return old;
}

void SpinLock::ReleaseLoweringTo(KIRQL oldIrql) {
    if (TakeRefusedRelease(this)) return;  // the release of a refused recursive acquire
    if (Give("release")) LowerIrql(oldIrql);
}

KIRQL SpinLock::Acquire() { return AcquireRaisingTo(DISPATCH_LEVEL); }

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
    if (!mutex_.try_lock()) return false;
    owner_.store(Self());
    return true;
}

void SpinLock::ReleaseFromDpcLevel() {
    if (TakeRefusedRelease(this)) return;
    Give("release from DPC level");
}

bool SpinLock::IsOwnedByCurrentThread() const { return owner_.load() == Self(); }

}  // namespace kx

#include "mailbox_turns.h"

namespace vexa {

bool MailboxTurns::Take() {
    Waiter me;
    {
        kx::SpinLockGuard<kx::SpinLock> hold(lock_);
        if (closed_) return false;
        if (!busy_) {
            busy_ = true;
            return true;
        }
        waiters_.push_back(&me);
    }
    me.woken.Wait();
    // The waker sets the event under the lock: once the lock is ours it is done with `me`.
    kx::SpinLockGuard<kx::SpinLock> hold(lock_);
    return me.granted;
}

void MailboxTurns::Give() {
    kx::SpinLockGuard<kx::SpinLock> hold(lock_);
    if (waiters_.empty()) {
        busy_ = false;
        return;
    }
    // The turn passes straight on: busy_ stays set.
    Waiter* next = waiters_.front();
    waiters_.pop_front();
    next->granted = true;
    next->woken.Set();
}

void MailboxTurns::Close() {
    kx::SpinLockGuard<kx::SpinLock> hold(lock_);
    closed_ = true;
    for (Waiter* waiter : waiters_) waiter->woken.Set();
    waiters_.clear();
}

void MailboxTurns::Open() {
    kx::SpinLockGuard<kx::SpinLock> hold(lock_);
    closed_ = false;
}

size_t MailboxTurns::Waiting() const {
    kx::SpinLockGuard<kx::SpinLock> hold(lock_);
    return waiters_.size();
}

}  // namespace vexa

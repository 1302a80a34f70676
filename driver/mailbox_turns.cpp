#include "mailbox_turns.h"

namespace vexa {

namespace {

// Tries before a waiter goes to sleep: a turn usually lasts a few microseconds, and
// a waiter that takes it as it is given back spares the giver a wake-up (a convoy of
// them under many concurrent requests). A long turn (an acknowledge poll) still sends
// the waiters to sleep.
constexpr int kSpinTries = 200;

}  // namespace

int MailboxTurns::TryTake() {
    uint32_t s = state_.load();
    if ((s & kClosed) != 0) return -1;
    if ((s & kBusy) == 0 && state_.compare_exchange_strong(s, s | kBusy)) return 1;
    return (s & kClosed) != 0 ? -1 : 0;
}

bool MailboxTurns::Take() {
    for (int spin = 0; spin < kSpinTries; ++spin) {
        if (const int r = TryTake(); r != 0) return r > 0;
        kx::CpuRelax();
    }
    // Counted before the last try: a Give that comes after this try sees the count
    // and wakes a sleeper, one that came before left the turn free for the try.
    waiting_.fetch_add(1);
    for (;;) {
        const int r = TryTake();
        if (r > 0) {
            waiting_.fetch_sub(1);
            return true;
        }
        if (r < 0) {
            LeaveClosed();
            return false;
        }
        freed_.Wait();
    }
}

void MailboxTurns::LeaveClosed() {
    if (waiting_.fetch_sub(1) > 1) freed_.Set();
}

void MailboxTurns::Give() {
    state_.fetch_and(~kBusy);
    if (waiting_.load() > 0) freed_.Set();
}

void MailboxTurns::Close() {
    state_.fetch_or(kClosed);
    if (waiting_.load() > 0) freed_.Set();
}

void MailboxTurns::Open() { state_.fetch_and(~kClosed); }

}  // namespace vexa

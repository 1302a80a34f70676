// The turns of the requests at the board's mailbox. A request waits here, at its
// caller's level, for the one before it to be done with the mailbox, in the order of
// arrival; only then does it take the mailbox lock. A device that begins to stop
// closes the turns: every waiting request is woken at once and turned away, and so is
// every request that comes later, while the request that has its turn keeps it.
#pragma once

#include <cstddef>
#include <deque>

#include "kernel/kernel.h"

namespace vexa {

class MailboxTurns {
public:
    MailboxTurns() = default;
    MailboxTurns(const MailboxTurns&) = delete;
    MailboxTurns& operator=(const MailboxTurns&) = delete;

    // Waits for the caller's turn (below DISPATCH_LEVEL); false when the turns are, or
    // became while it waited, closed: the caller then has no turn.
    bool Take();
    // Ends the caller's turn and gives the next waiter its own.
    void Give();
    // Turns away every waiting request and every later one.
    void Close();
    // Gives turns again (a device that starts).
    void Open();

    // The requests waiting for their turn now.
    size_t Waiting() const;

private:
    struct Waiter {
        kx::Event woken{kx::EventType::Notification, false};
        bool granted = false;  // set, under lock_, before `woken`
    };

    mutable kx::SpinLock lock_;
    bool busy_ = false;    // a request has its turn
    bool closed_ = false;
    std::deque<Waiter*> waiters_;
};

}  // namespace vexa

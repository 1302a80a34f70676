// The turns of the requests at the board's mailbox. A request takes its turn before
// it takes the mailbox lock, and gives it back after; while it has it, the others
// wait here, at their caller's level, as they would for the lock: a request that
// finds the mailbox free takes it at once, and one that has waited a little goes to
// sleep until a turn is given back. A device that begins to stop closes the turns:
// every waiting request is woken at once and turned away, and so is every request
// that comes later, while the request that has its turn keeps it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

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
    // Ends the caller's turn and wakes a waiter, if there is one.
    void Give();
    // Turns away every waiting request and every later one.
    void Close();
    // Gives turns again (a device that starts).
    void Open();

    // The requests asleep waiting for their turn now.
    size_t Waiting() const { return waiting_.load(); }

private:
    static constexpr uint32_t kBusy = 1;    // a request has its turn
    static constexpr uint32_t kClosed = 2;  // the device is stopping

    // One try: +1 taken, -1 closed, 0 busy.
    int TryTake();
    // A sleeper that was turned away passes the wake-up on to the next.
    void LeaveClosed();

    std::atomic<uint32_t> state_{0};
    std::atomic<size_t> waiting_{0};
    // Given back or closed: wakes one sleeper, which passes it on when it cannot use it.
    kx::Event freed_{kx::EventType::Synchronization, false};
};

}  // namespace vexa

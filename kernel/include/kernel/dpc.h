// Deferred procedure calls. A DPC is queued (from an ISR, a timer callback or any
// thread) and its routine runs later at DISPATCH_LEVEL on the kernel's DPC thread
// (one thread runs every DPC in queue order). A DPC is in the queue at most once:
// queueing one that is already queued does nothing and returns false. It can be
// queued again as soon as its routine has started.
#pragma once

#include <memory>

namespace kx {

class Dpc;
using DpcRoutine = void (*)(Dpc& dpc, void* context, void* argument1, void* argument2);

class Dpc {
public:
    Dpc();
    Dpc(DpcRoutine routine, void* context);
    // Removes a queued run and waits until a running one ends.
    ~Dpc();
    Dpc(const Dpc&) = delete;
    Dpc& operator=(const Dpc&) = delete;

    // Sets the routine and context. Not while the DPC is queued or running.
    void Initialize(DpcRoutine routine, void* context);

    // Queues the DPC with two arguments for its routine; false when it was already
    // queued (the arguments of the first queueing stay). Any level.
    bool Queue(void* argument1 = nullptr, void* argument2 = nullptr);

    // Removes a queued run; true when one was queued. Any level.
    bool Remove();

    // Waits until this DPC is neither queued nor running (its queued run, if any,
    // has run). Passive only (a detected bug otherwise: returns at once). From the
    // DPC's own routine it is a detected bug (InvalidState).
    void Flush();

    // True while queued; true while the routine runs.
    bool IsQueued() const;
    bool IsRunning() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

// Waits until every DPC queued before the call has run. Passive only.
void FlushQueuedDpcs();

// Starts the DPC thread if it is not running yet (the first use of a DPC does too).
// Throws std::system_error when the system gives no thread: a host calls it before it
// makes anything, so that no later use, a device's stop among them, is the first.
void StartDpcThread();

}  // namespace kx

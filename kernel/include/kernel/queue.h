// The kit's driver-managed, cancel-safe request queue with a start routine.
//
// At most one request of a queue is current. A queued request becomes current when
// the queue is idle, and the start routine runs for it (on the thread that made it
// current, without the queue's lock held). The owner completes the current request
// through the queue, which then makes the next one current. Every request in the
// queue, the current one included, can be cancelled: by Request::Cancel, by
// CancelFileRequests (a handle's CleanUp), or by CancelAll (stop, remove). A cancel
// completes the request with STATUS_CANCELLED and Information 0. However a cancel and
// a completion race, the request is completed exactly once.
//
// Ownership (the cancel-safe queue's rule): whoever removes a request from the queue
// owns it and alone may complete it. A request whose start routine is running is
// owned by that routine until it returns: a cancel that reaches it meanwhile takes it
// out of the queue and leaves its completion (STATUS_CANCELLED) to the starting
// thread, once the routine has returned; TakeCurrent on another thread waits until
// the routine has returned. So a start routine never sees a request that another
// thread completed, and nobody completes a request a start routine still uses.
//
// Usable at DISPATCH_LEVEL or below.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>

#include "kernel/request.h"
#include "kernel/spinlock.h"
#include "kernel/status.h"

namespace kx {

class DriverManagedQueue {
public:
    using StartRoutine = std::function<void(Request& request)>;

    DriverManagedQueue() = default;
    explicit DriverManagedQueue(StartRoutine start) : start_(std::move(start)) {}
    // Cancels what is left (CancelAll).
    ~DriverManagedQueue();
    DriverManagedQueue(const DriverManagedQueue&) = delete;
    DriverManagedQueue& operator=(const DriverManagedQueue&) = delete;

    // Sets the start routine. Not while requests are queued.
    void Initialize(StartRoutine start) { start_ = std::move(start); }

    // Marks the request pending and queues it; when the queue is idle it becomes
    // current and the start routine runs for it before this returns. A request
    // already cancelled is completed with STATUS_CANCELLED at once. Returns
    // STATUS_PENDING (what the dispatch routine returns).
    NTSTATUS QueueRequest(Request& request);

    // The current request, nullptr when idle. Only for looking at it under a
    // guarantee that it cannot complete meanwhile (the caller's own lock); to complete
    // it use TakeCurrent or CompleteCurrent.
    Request* CurrentRequest() const;

    // Takes the current request out of the queue: no cancel can reach it any more
    // and the caller must complete it (Request::Complete). The next queued request
    // becomes current (its start routine runs before this returns). Returns nullptr
    // when idle or when the current request is being cancelled (the canceller
    // completes it). With `expected`, takes the current request only when it is that
    // one (nullptr otherwise, the queue unchanged), so that a caller that looked at
    // the current request never takes the one that became current meanwhile.
    Request* TakeCurrent(const Request* expected = nullptr);

    // TakeCurrent, then completes the taken request. Returns false when nothing was
    // taken.
    bool CompleteCurrent(NTSTATUS status, uintptr_t information = 0);

    // Cancels every request of `file` (queued or current).
    void CancelFileRequests(const FileObject* file);
    // Cancels every request (queued or current).
    void CancelAll();

    // Requests in the queue, the current one included.
    size_t Count() const;
    bool IsBusy() const { return CurrentRequest() != nullptr; }

private:
    static void CancelCallback(Request& request, void* context);
    void CancelOne(Request& request);
    // Makes the next request current when idle and runs the start routine for it
    // (and for the next, when the start routine completed the one before).
    void StartNext();
    // Under lock_: the request's start routine runs on another thread.
    bool StartingElsewhereLocked(const Request* request) const;
    template <class Match>
    void CancelMatching(Match match);

    StartRoutine start_;
    mutable SpinLock lock_;
    std::deque<Request*> waiting_;
    Request* current_ = nullptr;
    bool starting_ = false;  // a StartNext loop is running on some thread
    // The request whose start routine runs now (not null only then), the thread that
    // runs it, and whether a cancel took it meanwhile (the starter completes it).
    Request* startingRequest_ = nullptr;
    const void* startingThread_ = nullptr;
    bool cancelledWhileStarting_ = false;
};

}  // namespace kx

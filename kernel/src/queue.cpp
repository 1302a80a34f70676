// The driver-managed, cancel-safe request queue.
//
// Ownership rule: a request in the queue has the queue's cancel routine set. Whoever
// clears that routine (SetCancelRoutine(nullptr) returning it) takes the request out
// and completes it; when clearing returns nullptr a canceller has taken the routine
// and will find the request still in the queue, remove it and complete it. So a
// request is completed exactly once, whatever races.
//
// The start routine runs without the lock. While it runs, its request is owned by
// the starting thread: a canceller that takes it (current_ := nullptr) hands its
// completion to the starter (cancelledWhileStarting_), and TakeCurrent on another
// thread waits for the routine to return. Only then can the request be completed,
// and so freed.
#include "kernel/queue.h"

#include <algorithm>
#include <thread>
#include <vector>

namespace kx {
namespace {

// The identity of the calling thread.
const void* Self() {
    static thread_local char marker;
    return &marker;
}

}  // namespace

bool DriverManagedQueue::StartingElsewhereLocked(const Request* request) const {
    return request != nullptr && request == startingRequest_ && startingThread_ != Self();
}

DriverManagedQueue::~DriverManagedQueue() { CancelAll(); }

NTSTATUS DriverManagedQueue::QueueRequest(Request& request) {
    request.MarkPending();
    bool cancelNow = false;
    {
        SpinLockGuard<SpinLock> hold(lock_);
        request.SetCancelRoutine(&DriverManagedQueue::CancelCallback, this);
        // Cancelled before the routine was in place: cancel it ourselves, unless a
        // canceller took the routine meanwhile (it then finds the request queued).
        if (request.IsCancelled() && request.SetCancelRoutine(nullptr) != nullptr) {
            cancelNow = true;
        } else {
            waiting_.push_back(&request);
        }
    }
    if (cancelNow) {
        request.Complete(STATUS_CANCELLED, 0);
    } else {
        StartNext();
    }
    return STATUS_PENDING;
}

Request* DriverManagedQueue::CurrentRequest() const {
    SpinLockGuard<SpinLock> hold(lock_);
    return current_;
}

Request* DriverManagedQueue::TakeCurrent(const Request* expected) {
    Request* taken = nullptr;
    for (;;) {
        {
            SpinLockGuard<SpinLock> hold(lock_);
            if (current_ == nullptr) return nullptr;
            if (expected != nullptr && current_ != expected) return nullptr;
            if (!StartingElsewhereLocked(current_)) {
                if (current_->SetCancelRoutine(nullptr) == nullptr) return nullptr;
                taken = current_;
                current_ = nullptr;
                break;
            }
        }
        // Its start routine runs on another thread (a few instructions): wait for it.
        std::this_thread::yield();
    }
    StartNext();
    return taken;
}

bool DriverManagedQueue::CompleteCurrent(NTSTATUS status, uintptr_t information) {
    Request* taken = TakeCurrent();
    if (taken == nullptr) return false;
    taken->Complete(status, information);
    return true;
}

void DriverManagedQueue::CancelCallback(Request& request, void* context) {
    static_cast<DriverManagedQueue*>(context)->CancelOne(request);
}

void DriverManagedQueue::CancelOne(Request& request) {
    {
        SpinLockGuard<SpinLock> hold(lock_);
        if (current_ == &request) {
            current_ = nullptr;
            if (startingRequest_ == &request) {
                cancelledWhileStarting_ = true;  // the starter completes it
                return;
            }
        } else {
            waiting_.erase(std::find(waiting_.begin(), waiting_.end(), &request));
        }
    }
    request.Complete(STATUS_CANCELLED, 0);
    StartNext();
}

template <class Match>
void DriverManagedQueue::CancelMatching(Match match) {
    std::vector<Request*> cancelled;
    {
        SpinLockGuard<SpinLock> hold(lock_);
        auto take = [&](Request* request) {
            return match(*request) && request->SetCancelRoutine(nullptr) != nullptr;
        };
        for (auto it = waiting_.begin(); it != waiting_.end();) {
            if (take(*it)) {
                cancelled.push_back(*it);
                it = waiting_.erase(it);
            } else {
                ++it;
            }
        }
        if (current_ != nullptr && take(current_)) {
            if (current_ == startingRequest_) {
                cancelledWhileStarting_ = true;  // the starter completes it
            } else {
                cancelled.push_back(current_);
            }
            current_ = nullptr;
        }
    }
    for (Request* request : cancelled) request->Complete(STATUS_CANCELLED, 0);
    StartNext();
}

void DriverManagedQueue::CancelFileRequests(const FileObject* file) {
    CancelMatching([file](const Request& request) { return request.File() == file; });
}

void DriverManagedQueue::CancelAll() {
    CancelMatching([](const Request&) { return true; });
}

size_t DriverManagedQueue::Count() const {
    SpinLockGuard<SpinLock> hold(lock_);
    return waiting_.size() + (current_ != nullptr ? 1 : 0);
}

void DriverManagedQueue::StartNext() {
    SpinLockGuard<SpinLock> hold(lock_);
    if (starting_) return;  // the thread in the loop below starts what comes next
    starting_ = true;
    while (current_ == nullptr && !waiting_.empty()) {
        current_ = waiting_.front();
        waiting_.pop_front();
        Request* started = current_;
        if (start_) {
            // The start routine runs without the lock (it may complete the request
            // through the queue); the lock is taken again for the next round. Until
            // it returns the request is this thread's: a cancel leaves it to us.
            startingRequest_ = started;
            startingThread_ = Self();
            lock_.Release(DISPATCH_LEVEL);
            start_(*started);
            lock_.Acquire();
            startingRequest_ = nullptr;
            startingThread_ = nullptr;
            if (cancelledWhileStarting_) {
                cancelledWhileStarting_ = false;
                lock_.Release(DISPATCH_LEVEL);
                started->Complete(STATUS_CANCELLED, 0);
                lock_.Acquire();
            }
        }
    }
    starting_ = false;
}

}  // namespace kx

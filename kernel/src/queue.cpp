// The driver-managed, cancel-safe request queue.
//
// Ownership rule: a request in the queue has the queue's cancel routine set. Whoever
// clears that routine (SetCancelRoutine(nullptr) returning it) takes the request out
// and completes it; when clearing returns nullptr a canceller has taken the routine
// and will find the request still in the queue, remove it and complete it. So a
// request is completed exactly once, whatever races.
#include "kernel/queue.h"

#include <algorithm>
#include <vector>

namespace kx {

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

Request* DriverManagedQueue::TakeCurrent() {
    Request* taken = nullptr;
    {
        SpinLockGuard<SpinLock> hold(lock_);
        if (current_ == nullptr || current_->SetCancelRoutine(nullptr) == nullptr) return nullptr;
        taken = current_;
        current_ = nullptr;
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
            cancelled.push_back(current_);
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
            // through the queue); the lock is taken again for the next round.
            lock_.Release(DISPATCH_LEVEL);
            start_(*started);
            lock_.Acquire();
        }
    }
    starting_ = false;
}

}  // namespace kx

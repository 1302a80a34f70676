// Notification and synchronisation events.
#include "kernel/event.h"

#include <algorithm>
#include <chrono>
#include <string>

#include "kernel/bugcheck.h"
#include "kernel/irql.h"
#include "kernel/pi_mutex.h"

namespace kx {

Event::Event(EventType type, bool signalled) : type_(type), signalled_(signalled) {}

void Event::Initialize(EventType type, bool signalled) {
    std::lock_guard<PiMutex> hold(mutex_);
    type_ = type;
    signalled_ = signalled;
}

// A thread in WaitForAnyEvent: each of its events notes it, and a Set of any of them
// wakes it. Lock order: an event's mutex, then the waiter's.
struct Event::AnyWaiter {
    PiMutex mutex;
    PiCondition cv;
    bool woken = false;
};

bool Event::Set() {
    std::lock_guard<PiMutex> hold(mutex_);
    bool previous = signalled_;
    signalled_ = true;
    if (type_ == EventType::Notification) {
        cv_.notify_all();
    } else {
        cv_.notify_one();
    }
    for (AnyWaiter* waiter : anyWaiters_) {
        std::lock_guard<PiMutex> woken(waiter->mutex);
        waiter->woken = true;
        waiter->cv.notify_one();
    }
    return previous;
}

bool Event::Reset() {
    std::lock_guard<PiMutex> hold(mutex_);
    bool previous = signalled_;
    signalled_ = false;
    return previous;
}

bool Event::ReadState() const {
    std::lock_guard<PiMutex> hold(mutex_);
    return signalled_;
}

namespace {

// The level check of a wait: false (with the detected bug) when it may not wait here.
bool MayWait(int64_t timeoutMicroseconds, const char* what) {
    if (timeoutMicroseconds == 0) {
        if (CurrentIrql() > DISPATCH_LEVEL) {
            BugCheck(BugCheckCode::IrqlNotLessOrEqual,
                     std::string(what) + " poll at IRQL " + std::to_string(CurrentIrql()));
            return false;
        }
        return true;
    }
    return CheckBelowDispatch(what);
}

}  // namespace

NTSTATUS Event::Wait(int64_t timeoutMicroseconds) {
    if (!MayWait(timeoutMicroseconds, "Event::Wait")) return STATUS_UNSUCCESSFUL;
    std::unique_lock<PiMutex> hold(mutex_);
    auto ready = [this] { return signalled_; };
    if (timeoutMicroseconds == 0) {
        // A poll: no timed wait, which the system would round up to its timer slack.
        if (!signalled_) return STATUS_TIMEOUT;
    } else if (timeoutMicroseconds < 0) {
        cv_.wait(hold, ready);
    } else if (!cv_.wait_for(hold, std::chrono::microseconds(timeoutMicroseconds), ready)) {
        return STATUS_TIMEOUT;
    }
    if (type_ == EventType::Synchronization) signalled_ = false;
    return STATUS_SUCCESS;
}

NTSTATUS WaitForAnyEvent(std::initializer_list<Event*> events, int64_t timeoutMicroseconds, size_t* which) {
    if (!MayWait(timeoutMicroseconds, "WaitForAnyEvent")) return STATUS_UNSUCCESSFUL;
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline =
        timeoutMicroseconds > 0 ? Clock::now() + std::chrono::microseconds(timeoutMicroseconds) : Clock::time_point{};
    Event::AnyWaiter waiter;
    // Takes the first signalled event, or notes the waiter on every event; then the
    // waiter is off every event again before the next round or the return.
    auto unregister = [&waiter](Event* event) {
        std::lock_guard<PiMutex> hold(event->mutex_);
        auto& list = event->anyWaiters_;
        list.erase(std::remove(list.begin(), list.end(), &waiter), list.end());
    };
    for (;;) {
        {
            std::lock_guard<PiMutex> woken(waiter.mutex);
            waiter.woken = false;
        }
        size_t index = 0, registered = 0;
        bool found = false;
        for (Event* event : events) {
            std::lock_guard<PiMutex> hold(event->mutex_);
            if (event->signalled_) {
                if (event->type_ == EventType::Synchronization) event->signalled_ = false;
                found = true;
                break;
            }
            if (timeoutMicroseconds != 0) {
                event->anyWaiters_.push_back(&waiter);
                ++registered;
            }
            ++index;
        }
        if (found || timeoutMicroseconds == 0) {
            for (auto it = events.begin(); it != events.begin() + registered; ++it) unregister(*it);
            if (!found) return STATUS_TIMEOUT;
            if (which != nullptr) *which = index;
            return STATUS_SUCCESS;
        }
        bool timedOut = false;
        {
            std::unique_lock<PiMutex> hold(waiter.mutex);
            auto woken = [&waiter] { return waiter.woken; };
            if (timeoutMicroseconds < 0) waiter.cv.wait(hold, woken);
            else timedOut = !waiter.cv.wait_until(hold, deadline, woken);
        }
        for (Event* event : events) unregister(event);
        if (timedOut) {
            // One last look: an event set as the time-out passed still counts.
            timeoutMicroseconds = 0;
        }
    }
}

}  // namespace kx

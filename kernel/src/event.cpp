// Notification and synchronisation events.
#include "kernel/event.h"

#include <chrono>
#include <string>

#include "kernel/bugcheck.h"
#include "kernel/irql.h"

namespace kx {

Event::Event(EventType type, bool signalled) : type_(type), signalled_(signalled) {}

void Event::Initialize(EventType type, bool signalled) {
    std::lock_guard<std::mutex> hold(mutex_);
    type_ = type;
    signalled_ = signalled;
}

bool Event::Set() {
    std::lock_guard<std::mutex> hold(mutex_);
    bool previous = signalled_;
    signalled_ = true;
    if (type_ == EventType::Notification) {
        cv_.notify_all();
    } else {
        cv_.notify_one();
    }
    return previous;
}

bool Event::Reset() {
    std::lock_guard<std::mutex> hold(mutex_);
    bool previous = signalled_;
    signalled_ = false;
    return previous;
}

bool Event::ReadState() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return signalled_;
}

NTSTATUS Event::Wait(int64_t timeoutMicroseconds) {
    if (timeoutMicroseconds == 0) {
        if (CurrentIrql() > DISPATCH_LEVEL) {
            BugCheck(BugCheckCode::IrqlNotLessOrEqual,
                     "Event::Wait poll at IRQL " + std::to_string(CurrentIrql()));
            return STATUS_UNSUCCESSFUL;
        }
    } else if (!CheckBelowDispatch("Event::Wait")) {
        return STATUS_UNSUCCESSFUL;
    }
    std::unique_lock<std::mutex> hold(mutex_);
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

}  // namespace kx

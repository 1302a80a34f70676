// Events: a notification event stays signalled until reset and releases every
// waiter; a synchronisation event releases one waiter and resets itself.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "kernel/status.h"

namespace kx {

enum class EventType { Notification, Synchronization };

// Wait forever (the default of every wait of the kernel layer).
constexpr int64_t kWaitForever = -1;

class Event {
public:
    explicit Event(EventType type = EventType::Notification, bool signalled = false);
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    // Kept for drivers that initialise events explicitly: sets type and state.
    // Not to be used while a thread waits.
    void Initialize(EventType type, bool signalled);

    // Signals the event; returns the previous state. Allowed at any level up to
    // DISPATCH_LEVEL.
    bool Set();
    // Clears the event; returns the previous state.
    bool Reset();
    // The current state.
    bool ReadState() const;

    // Waits until the event is signalled or `timeoutMicroseconds` have passed
    // (kWaitForever: no time-out; 0: poll). Returns STATUS_SUCCESS when signalled
    // (a synchronisation event is then reset), STATUS_TIMEOUT on time-out.
    // Passive only, except that a zero time-out poll is allowed at DISPATCH_LEVEL:
    // any other wait there is a detected bug (IrqlNotLessOrEqual) and returns
    // STATUS_UNSUCCESSFUL without waiting.
    NTSTATUS Wait(int64_t timeoutMicroseconds = kWaitForever);

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    EventType type_;
    bool signalled_;
};

}  // namespace kx

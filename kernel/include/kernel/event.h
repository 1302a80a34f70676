// Events: a notification event stays signalled until reset and releases every
// waiter; a synchronisation event releases one waiter and resets itself.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <vector>

#include "kernel/pi_mutex.h"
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

    struct AnyWaiter;

private:
    friend NTSTATUS WaitForAnyEvent(std::initializer_list<Event*> events, int64_t timeoutMicroseconds,
                                    size_t* which);

    mutable PiMutex mutex_;
    PiCondition cv_;
    EventType type_;
    bool signalled_;
    std::vector<AnyWaiter*> anyWaiters_;  // threads in WaitForAnyEvent on this event, under mutex_
};

// Waits until one of `events` (at most a few, none null) is signalled or the
// time-out passed, as Event::Wait does for one: STATUS_SUCCESS with `which` (when
// not null) the index of the event that ended the wait (the first signalled in
// the list's order; a synchronisation event is reset by it), STATUS_TIMEOUT on
// time-out. Passive only, except a zero time-out poll at DISPATCH_LEVEL.
NTSTATUS WaitForAnyEvent(std::initializer_list<Event*> events, int64_t timeoutMicroseconds = kWaitForever,
                         size_t* which = nullptr);

}  // namespace kx

// System threads: created with a routine and a context, they start at PASSIVE_LEVEL
// with no process context and end when the routine returns. Their end can be waited
// for through the SystemThread object (the thread's handle and object in one).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "kernel/status.h"

namespace kx {

using ThreadRoutine = void (*)(void* context);

class SystemThread {
public:
    SystemThread();
    // Waits for a running thread to end (a thread must not outlive its object).
    ~SystemThread();
    SystemThread(const SystemThread&) = delete;
    SystemThread& operator=(const SystemThread&) = delete;

    // Creates the thread running routine(context), named `name` (what it does, at
    // most 15 characters: kMaxThreadName of thread_name.h; empty: kDefaultThreadName)
    // before the routine runs. STATUS_INVALID_PARAMETER for a longer name; STATUS_INVALID_DEVICE_STATE
    // when this object still has a thread that has not been waited for;
    // STATUS_INSUFFICIENT_RESOURCES when the system cannot create a thread. Passive only.
    NTSTATUS Start(ThreadRoutine routine, void* context, const std::string& name = {});

    // Names the thread anew, once what it serves is known (the same bounds as Start's
    // name). STATUS_INVALID_DEVICE_STATE when no thread was started. Passive only.
    NTSTATUS SetName(const std::string& name);

    // Waits until the thread has ended (STATUS_SUCCESS; also when no thread was
    // started) or the time-out passed (STATUS_TIMEOUT). After a successful wait the
    // object can start another thread. Passive only (a detected bug otherwise:
    // STATUS_UNSUCCESSFUL). Waiting for oneself is a detected bug (InvalidState).
    NTSTATUS Wait(int64_t timeoutMicroseconds = -1);

    // True while the routine runs.
    bool IsRunning() const;

    // The priority the thread last set for itself (SetCurrentThreadPriority), 8 until
    // it sets one.
    int32_t Priority() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

// The name of a system thread started without one.
constexpr const char* kDefaultThreadName = "system thread";

// The default priority of a new system thread.
constexpr int32_t kDefaultThreadPriority = 8;

// Sets the calling thread's priority (1 to 31; 16 and above are the real-time
// levels) and returns the previous one. The value is recorded (a SystemThread object
// reports it); the host's scheduling is left as it is, since a real-time class would
// need privileges and could starve the other threads of a small machine.
int32_t SetCurrentThreadPriority(int32_t priority);
int32_t CurrentThreadPriority();

// System threads created through SystemThread that have not ended yet (for checks
// that a stopped device left no thread behind).
uint32_t LiveSystemThreadCount();

}  // namespace kx

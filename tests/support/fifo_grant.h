// Whether this process may give a thread SCHED_FIFO: the threads that play the board
// and the kernel's timer and interrupt threads ask for it, and go on without it
// where the system refuses it.
#pragma once

#include <pthread.h>
#include <sched.h>

#include <thread>

namespace testdrv {

// Tried on a thread of its own, which ends at once.
inline bool SystemGrantsFifo() {
    bool granted = false;
    std::thread probe([&granted] {
        sched_param param{};
        param.sched_priority = ::sched_get_priority_min(SCHED_FIFO) + 1;
        granted = ::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &param) == 0;
    });
    probe.join();
    return granted;
}

}  // namespace testdrv

// The host's real-time means for the threads that must keep their time on a busy
// machine: the kernel's processor thread (the status ticks and the interrupts) and
// the board model's cycle threads. Each thread that takes them waits for its cycle
// or its event between two pieces of work: none of them may spin, since a
// real-time thread that spins holds a core against every ordinary thread.
#pragma once

#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>

namespace kx {

// What the calling thread got of the means: a timer slack of 1 ns (prctl) and
// SCHED_FIFO at the lowest priority but one. Each is tried and left quietly when
// the system refuses it (no privilege, a container without the capability).
struct RealTimeMeans {
    bool fineSlack = false;
    bool fifo = false;
};

inline RealTimeMeans UseRealTimeMeans() {
    RealTimeMeans means;
    means.fineSlack = ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL) == 0;
    sched_param param{};
    param.sched_priority = ::sched_get_priority_min(SCHED_FIFO) + 1;
    means.fifo = ::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &param) == 0;
    return means;
}

}  // namespace kx

// The library's writes under a hold of SIGPIPE and SIGXFSZ (see held_signals.h).
#include "platform/held_signals.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>

namespace plat {
namespace {

constexpr int kHeld[] = {SIGPIPE, SIGXFSZ};

sigset_t HeldSet() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kHeld) sigaddset(&set, sig);
    return set;
}

}  // namespace

HeldSignals::HeldSignals() {
    const sigset_t held = HeldSet();
    ::pthread_sigmask(SIG_BLOCK, &held, &was_);
    if (::sigpending(&pending_) != 0) sigfillset(&pending_);  // unknown: nothing is taken back
}

HeldSignals::~HeldSignals() {
    const int error = errno;
    sigset_t now;
    if (::sigpending(&now) == 0) {
        for (int sig : kHeld) {
            // Raised while held, by a write of ours: the kernel sends these two to the
            // writing thread (one that another process sends to the process goes to a
            // thread that does not hold it off). One that was pending already stays
            // for the application. errno is not asked: calls after the write may
            // have changed it, and a signal left pending would end the program.
            if (sigismember(&now, sig) != 1 || sigismember(&pending_, sig) == 1) continue;
            sigset_t one;
            sigemptyset(&one);
            sigaddset(&one, sig);
            const timespec none{};
            // sigtimedwait is a cancellation point, and a destructor may not unwind.
            int cancelState = 0;
            ::pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &cancelState);
            while (::sigtimedwait(&one, nullptr, &none) < 0 && errno == EINTR) {
            }
            ::pthread_setcancelstate(cancelState, nullptr);
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &was_, nullptr);
    errno = error;
}

ssize_t HeldWrite(int fd, const void* data, size_t size) {
    const HeldSignals held;
    return ::write(fd, data, size);
}

bool HeldWriteAll(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    const HeldSignals held;
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

void SayOnStderr(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    {
        const HeldSignals held;
        std::vfprintf(stderr, format, ap);
    }
    va_end(ap);
}

}  // namespace plat

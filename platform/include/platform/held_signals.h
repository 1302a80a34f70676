// The library's own writes never end the application by a signal. A write to a pipe,
// FIFO or socket whose reader has gone raises SIGPIPE, and one that reaches the
// process's file size limit (RLIMIT_FSIZE) raises SIGXFSZ; by default either ends the
// process. So every write of the library is made with both signals held off the
// writing thread: the write fails with EPIPE or EFBIG instead, and a signal that it
// raised (sent to this thread alone) is taken back before the hold ends. A signal
// that was pending already is left as it is. The process's dispositions are never
// changed.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cstddef>

namespace plat {

// Holds SIGPIPE and SIGXFSZ off the calling thread for its scope, and takes back at
// its end what became pending meanwhile. errno is kept across the end.
class HeldSignals {
public:
    HeldSignals();
    ~HeldSignals();
    HeldSignals(const HeldSignals&) = delete;
    HeldSignals& operator=(const HeldSignals&) = delete;

private:
    sigset_t was_;      // the thread's mask before
    sigset_t pending_;  // what was pending (for the thread or the process) before
};

// One write(2) under the hold.
ssize_t HeldWrite(int fd, const void* data, size_t size);
// The bytes in as many writes as the file takes, each under the hold; a write that a
// signal interrupted is made again. False with errno set when one failed.
bool HeldWriteAll(int fd, const void* data, size_t size);
// A message of the library on standard error (printf-style), under the hold.
void SayOnStderr(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace plat

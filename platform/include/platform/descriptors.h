// Descriptors in somebody else's process. The library runs inside applications
// that may have started with their standard descriptors closed (a service's or a
// daemon's), that close descriptors they do not own and reuse the numbers, and
// that take timer signals without SA_RESTART. So:
//  - every descriptor the library keeps lies at 3 or above, close-on-exec, never
//    where the application's printf or fprintf(stderr) would write;
//  - a kept descriptor is known by the file it names (device and inode), not by
//    its number alone: before the library writes to it, waits on it or closes it,
//    it checks that the number still names that file;
//  - a blocking system call that a signal interrupts is made again.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <cerrno>
#include <string>

namespace plat {

// `fd` moved to the lowest free number from 3, close-on-exec, and the old number
// closed: the number to keep. A negative `fd` (a failed open) and a number above 2
// come back as they are; -1 with errno set when no number above 2 is free (`fd`
// is closed then).
int AboveStandard(int fd);

// The file an open descriptor names.
struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;
    bool known = false;

    // What `fd` names now; not known when `fd` is not open.
    static FileId Of(int fd);
    // What `path` itself names (a link is not followed); not known when nothing is there.
    static FileId At(const std::string& path);
    // True while `fd` still names this file (one fstat).
    bool NamedBy(int fd) const;
};

// Closes `fd` when it still names `id`; a number the application reused is left
// alone. Returns whether it was closed.
bool CloseIfNamed(int fd, const FileId& id);

// Removes `path` when it still names `id`: whatever took the name since (a file put
// in its place) is left as it is. Returns whether it was removed.
bool UnlinkIfStill(const std::string& path, const FileId& id);

// Makes a system call again as long as a signal interrupts it.
template <class Call>
auto RetryInterrupted(Call call) -> decltype(call()) {
    decltype(call()) r;
    do r = call();
    while (r == -1 && errno == EINTR);
    return r;
}

// connect() on a blocking socket that a signal does not fail: an interrupted
// connect that goes on in the background (EALREADY, EINPROGRESS) is waited for and
// its outcome read (SO_ERROR); one that completed meanwhile (EISCONN) succeeded.
// With `id`, the number is checked right before each of those calls, and one that
// no longer names `id` fails with EBADF. 0, or -1 with errno set.
int ConnectUninterrupted(int fd, const sockaddr* addr, socklen_t len, const FileId* id = nullptr);

// The same, waiting at most `waitMs` in all (a negative `waitMs`: no bound) for a
// listener whose queue of connections is full; then -1 with errno ETIMEDOUT. The
// socket's send time-out bounds the wait and is cleared again (0) before this
// returns, so later sends wait as on any socket.
int ConnectWithin(int fd, const sockaddr* addr, socklen_t len, int waitMs, const FileId* id = nullptr);

// Sets a socket's SO_SNDTIMEO or SO_RCVTIMEO (`option`) to `ms`: a blocking send or
// receive that waits that long fails with EAGAIN; 0 waits for ever. False with errno set.
bool SetSocketTimeout(int fd, int option, int ms);

// For a program of our own (the host, the log server), first thing in main:
// descriptors 0 to 2 that it was started without are opened on /dev/null, before
// anything else is opened. Else its own files would take their numbers, and what is
// written to the standard output or error would go into them. False when /dev/null
// cannot be opened. Never for the library, whose process is the application's.
bool FillStandardDescriptors();

}  // namespace plat

// A program that closes a descriptor it does not own and gets the number back for
// a socket of its own (a daemon's sweep, then a socket it opens).
#pragma once

#include <sys/socket.h>
#include <unistd.h>

namespace testdrv {

// The program gives `number` to a socket of its own, made first and moved onto the
// number (which closes what the number named), so that the number goes to it
// whatever else is free: one end of a connected pair (app[1] the other end) or, with
// `pair` false, a socket it has not connected yet (app[1] stays -1).
inline bool GiveTheNumberAway(int number, int app[2], bool pair = true) {
    if (pair) {
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, app) != 0) return false;
    } else {
        app[0] = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        app[1] = -1;
        if (app[0] < 0) return false;
    }
    if (::dup2(app[0], number) != number) return false;
    ::close(app[0]);
    app[0] = number;
    return true;
}

}  // namespace testdrv

// A pipe or FIFO made full, so that a write to it waits for room, and emptied again.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <string>

namespace testdrv {

// Fills a pipe or FIFO through `fd` until even a byte would wait.
inline void FillPipe(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    const std::string chunk(4096, 'x');
    while (::write(fd, chunk.data(), chunk.size()) > 0) {
    }
    while (::write(fd, chunk.data(), 1) > 0) {
    }
    ::fcntl(fd, F_SETFL, flags);
}

// Takes what waits in a pipe or FIFO, without waiting for more.
inline void DrainPipe(int fd) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    char buf[65536];
    while (::read(fd, buf, sizeof buf) > 0) {
    }
}

}  // namespace testdrv

// Thread names, as ps -L, top -H, gdb and the sanitizers' reports show them. The
// kernel's own threads, the host's and the board model's name themselves with this
// first thing, before they do any work; a driver names its system threads through
// SystemThread::Start (thread.h).
#pragma once

#include <pthread.h>

#include <cstddef>
#include <string>

namespace kx {

// The longest name a thread can carry (the system keeps 16 bytes with the end).
constexpr size_t kMaxThreadName = 15;

// Names the calling thread. A longer name is refused (false) and the thread keeps
// the name it had: a name cut short could name another thread's work.
inline bool NameCurrentThread(const std::string& name) {
    return name.size() <= kMaxThreadName && ::pthread_setname_np(::pthread_self(), name.c_str()) == 0;
}

}  // namespace kx

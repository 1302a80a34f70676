// Forks of a process that has the library loaded.
//
// fork() copies every lock in whatever state the parent's threads held it, and the
// child has only the thread that forked: a lock another thread held stays held in
// the child for good, and what it guards may be half changed. So the library has
// one fork handler, here, for every lock of its own and of this layer:
//
// - a lock only ever held for a moment (a table, the name and number of a file)
//   is taken before the process forks, all of them in one fixed order, and let go
//   after it in parent and child: the child finds each free and what it guards whole;
// - a lock that may be held across a wait for another process (the host, the log
//   server, the reader of a FIFO, pipe or terminal that a line goes to: see
//   line_file.h) is not taken, since a fork must never wait for them: the child
//   makes it anew and forgets what it guarded (the parent's connections and the
//   work of threads it does not have).
//
// The order is the order in which the code nests them: the library's own locks
// (outer) before this layer's, which never take one of the library's. Within this
// layer: the fork gate, then the device handle table, the lock files being held,
// the text files being read, the logging pipe's sockets, the debugger output, the console, the ui state and the
// local time conversion.
#pragma once

#include <mutex>
#include <new>

namespace plat {

enum class ForkStage {
    kPrepare,  // in the parent, before the fork
    kParent,   // in the parent, after it
    kChild,    // in the child, after it (its only thread is the one that forked)
};

// A lock held only for a moment: taken before the fork, let go after it in both.
inline void HoldAcrossFork(std::mutex& lock, ForkStage stage) {
    if (stage == ForkStage::kPrepare) {
        lock.lock();
    } else {
        lock.unlock();
    }
}

// A lock that may be held across a wait for another process: made anew in the
// child (call it there only). The caller forgets, in the child, what it guards.
inline void RenewInChild(std::mutex& lock) { ::new (static_cast<void*>(&lock)) std::mutex; }

// The library's part of the fork handler: its locks, taken before this layer's and
// let go after them (in the child, after this layer has forgotten its parent's
// connections and lock files). Set once the objects that hold the locks are built;
// null before they are destroyed, which waits for a fork under way. The handler
// runs `handler(stage)` for each stage.
void SetLibraryForkHandler(void (*handler)(ForkStage stage));

namespace fork {
// Registers the one fork handler (once; later calls do nothing). Every unit of this
// layer that has a lock calls it at load, so that a program linking any of them has
// the handler.
int Registration();
}  // namespace fork

}  // namespace plat

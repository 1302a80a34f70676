// The singly linked lists of this layer whose nodes live on their holders' stacks
// (the lock files, the files being read, the connections being opened, the requests
// in flight): each node links to the next through a member of its own.
#pragma once

#include <cstdint>
#include <mutex>

#include "platform/fork_guard.h"

namespace plat {

// Takes `node` out of the list that starts at `first` and links through `next`;
// false, the list left as it was, when `node` is not in it.
template <class T>
bool Unlink(T*& first, T* node, T* T::*next) {
    for (T** p = &first; *p; p = &((*p)->*next)) {
        if (*p == node) {
            *p = node->*next;
            return true;
        }
    }
    return false;
}

// The files of one kind open now (the lock files, the files being read), each on its
// holder's stack (T, which links through its member `next_`), listed from before a
// child could need to close its copy until after the holder closed it: a forked child
// closes its copies of them and forgets them, their holders being threads it does not
// have. A file is opened and closed outside the mutex (an open or a close may wait
// for another process: a FIFO's writer, a lease's holder, a file system's server), so
// the forks are counted: a file opened while one went on may have a copy in the child
// that no list names, and is opened again.
template <class T>
class OpenFileList {
public:
    // The forks so far, read before a file is opened.
    uint64_t Forks() {
        std::lock_guard<std::mutex> lock(mutex_);
        return forks_;
    }

    // Lists `node` when no fork went on since Forks() gave `forks` (or `evenAfterFork`),
    // and runs `listing` under the mutex, with the node linked to the list's rest and
    // not yet its head; false otherwise, the node unlisted and `listing` not run.
    template <class Listing>
    bool List(T* node, uint64_t forks, bool evenAfterFork, Listing listing) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (forks_ != forks && !evenAfterFork) return false;
        node->next_ = first_;
        listing();
        first_ = node;
        return true;
    }

    // Takes `node`, which its holder closed while it was still listed, out of the list,
    // and runs `unlisted` under the mutex.
    template <class Unlisted>
    void Unlist(T* node, Unlisted unlisted) {
        std::lock_guard<std::mutex> lock(mutex_);
        Unlink(first_, node, &T::next_);
        unlisted();
    }

    // The list's part of the fork handler: the child runs `closeCopy` on every node and
    // forgets them.
    template <class CloseCopy>
    void AcrossFork(ForkStage stage, CloseCopy closeCopy) {
        if (stage == ForkStage::kChild) {
            for (T* node = first_; node; node = node->next_) closeCopy(*node);
            first_ = nullptr;
        }
        HoldAcrossFork(mutex_, stage);
        if (stage == ForkStage::kPrepare) ++forks_;
    }

private:
    std::mutex mutex_;
    T* first_ = nullptr;
    uint64_t forks_ = 0;
};

}  // namespace plat

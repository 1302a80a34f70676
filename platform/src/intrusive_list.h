// The singly linked lists of this layer whose nodes live on their holders' stacks
// (the lock files, the files being read, the connections being opened, the requests
// in flight): each node links to the next through a member of its own.
#pragma once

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

}  // namespace plat

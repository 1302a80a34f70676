// The kit's list with its own spin lock: a FIFO of item pointers that can be used
// from any thread at DISPATCH_LEVEL or below. Each operation takes and releases the
// list's lock (raising to DISPATCH_LEVEL for that time). The list does not own its
// items.
#pragma once

#include <cstddef>
#include <deque>

#include "kernel/spinlock.h"

namespace kx {

template <class T>
class LockedList {
public:
    LockedList() = default;
    LockedList(const LockedList&) = delete;
    LockedList& operator=(const LockedList&) = delete;

    void InsertTail(T* item) {
        SpinLockGuard<SpinLock> hold(lock_);
        items_.push_back(item);
    }
    void InsertHead(T* item) {
        SpinLockGuard<SpinLock> hold(lock_);
        items_.push_front(item);
    }
    // The head item, removed; nullptr when empty.
    T* RemoveHead() {
        SpinLockGuard<SpinLock> hold(lock_);
        if (items_.empty()) return nullptr;
        T* item = items_.front();
        items_.pop_front();
        return item;
    }
    // Removes `item`; false when it is not in the list.
    bool Remove(T* item) {
        SpinLockGuard<SpinLock> hold(lock_);
        for (auto it = items_.begin(); it != items_.end(); ++it) {
            if (*it == item) {
                items_.erase(it);
                return true;
            }
        }
        return false;
    }
    // The head item, left in the list; nullptr when empty.
    T* Head() const {
        SpinLockGuard<SpinLock> hold(lock_);
        return items_.empty() ? nullptr : items_.front();
    }
    // Calls fn(item) for each item, head first, under the list's lock (fn must not
    // use the list).
    template <class Fn>
    void ForEach(Fn fn) const {
        SpinLockGuard<SpinLock> hold(lock_);
        for (T* item : items_) fn(item);
    }
    // Removes every item for which pred(item) is true, under the lock, and calls
    // fn(item) for each removed item after the lock is released; returns the count.
    template <class Pred, class Fn>
    size_t RemoveIf(Pred pred, Fn fn) {
        std::deque<T*> removed;
        {
            SpinLockGuard<SpinLock> hold(lock_);
            for (auto it = items_.begin(); it != items_.end();) {
                if (pred(*it)) {
                    removed.push_back(*it);
                    it = items_.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (T* item : removed) fn(item);
        return removed.size();
    }
    size_t Count() const {
        SpinLockGuard<SpinLock> hold(lock_);
        return items_.size();
    }
    bool IsEmpty() const { return Count() == 0; }

private:
    mutable SpinLock lock_;
    std::deque<T*> items_;
};

}  // namespace kx

/*
 * Runs the items of each list one at a time. Advance retires the head once every axis it moves is
 * idle, then starts the next item unless the list is suspended. A queue holds at most
 * kListQueueDepth items, the running head included.
 */
#include "motion_lists.h"

#include "network.h"

namespace board {

unsigned MotionLists::ListOf(uint32_t axes) const {
    for (unsigned k = 0; k < kListCount; ++k) {
        // When several started lists share an axis, the lowest-numbered one takes the item.
        if (lists_[k].started && (lists_[k].axes & axes) != 0) return k;
    }
    return kListCount;
}

bool MotionLists::Add(unsigned list, ListItem item) {
    List& l = lists_[list];
    if (l.items.size() >= kListQueueDepth) return false;
    l.items.push_back(std::move(item));
    return true;
}

void MotionLists::Start(unsigned list, uint32_t axes) {
    List& l = lists_[list];
    l.started = true;
    l.suspended = false;
    l.axes = axes;
    while (l.items.size() > (l.headRunning ? 1u : 0u)) l.items.pop_back();
}

void MotionLists::End(unsigned list) {
    lists_[list].started = false;
    lists_[list].axes = 0;
}

void MotionLists::Hold(uint32_t axes) {
    for (List& l : lists_) {
        if (l.started && (l.axes & axes) != 0) l.suspended = true;
    }
}

void MotionLists::Advance(NetworkModel& network) {
    for (List& l : lists_) {
        // The head stays at the front while it runs, so the queue's size counts it against
        // kListQueueDepth.
        if (l.headRunning && network.AxesIdle(l.items.front().axes)) {
            l.items.pop_front();
            l.headRunning = false;
        }
        if (!l.headRunning && !l.suspended && !l.items.empty()) {
            l.headRunning = true;
            // The id is recorded when the item starts and is kept after it retires, so the status
            // shows the last item the list ran.
            l.sequenceId = l.items.front().sequenceId;
            l.items.front().start(network);
        }
    }
}

uint32_t MotionLists::ReadyMask() const {
    uint32_t mask = 0;
    for (unsigned k = 0; k < kListCount; ++k) {
        // A suspended list is never reported ready, even when its queue is empty.
        if (!lists_[k].suspended && lists_[k].items.size() < kListQueueDepth) mask |= 1u << k;
    }
    return mask;
}

uint32_t MotionLists::StartedMask() const {
    uint32_t mask = 0;
    for (unsigned k = 0; k < kListCount; ++k) mask |= lists_[k].started ? 1u << k : 0;
    return mask;
}

uint32_t MotionLists::SuspendedMask() const {
    uint32_t mask = 0;
    for (unsigned k = 0; k < kListCount; ++k) mask |= lists_[k].suspended ? 1u << k : 0;
    return mask;
}

}  // namespace board

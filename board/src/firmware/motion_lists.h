// The DSP side of listed motion: 16 lists, each with the axes it was started for, a
// short queue of accepted items that run one after the other, and the sequence id
// of the item it runs. A move, or a speed pattern, on an axis of a started list
// joins that list instead of running at once.
//
// A stop of an axis holds the started lists that hold it: they are suspended as by
// command 164, so the item the stop ended is not followed by the next one; the rest
// waits until the list is resumed, or started again (which drops it). A held list
// that is ended runs none of it.
//
// Status window: bit k of the ready mask (FDPRAM 0x20) is set while list k may take
// an item (not suspended and its queue has room); bit k of the word at 0x24 while
// list k is started; bit k of the word at 0x28 while it is suspended; the 16-bit
// word at 0x2C + 2k is the sequence id of the item list k runs (or ran last).
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>

namespace board {

class NetworkModel;

inline constexpr unsigned kListCount = 16;
inline constexpr size_t kListQueueDepth = 2;  // the running item and one waiting

struct ListItem {
    uint32_t axes = 0;        // the axes the item moves; it ends when all of them are idle
    uint16_t sequenceId = 0;
    std::function<void(NetworkModel&)> start;
};

class MotionLists {
public:
    void Reset() { *this = MotionLists{}; }

    // The first started list holding any axis of `axes`, or kListCount.
    unsigned ListOf(uint32_t axes) const;
    // False when the list's queue is full.
    bool Add(unsigned list, ListItem item);

    void Start(unsigned list, uint32_t axes);  // clears items that have not started
    void End(unsigned list);                   // releases the axes; accepted items still run
                                               // unless the list is suspended
    void Suspend(unsigned list) { lists_[list].suspended = true; }
    void Resume(unsigned list) { lists_[list].suspended = false; }
    // Suspends every started list that holds any of `axes`.
    void Hold(uint32_t axes);
    void SetSequenceId(unsigned list, uint16_t id) { lists_[list].sequenceId = id; }

    // Retires finished items and starts the next of each list that is not suspended.
    void Advance(NetworkModel& network);

    uint32_t ReadyMask() const;
    uint32_t StartedMask() const;
    uint32_t SuspendedMask() const;
    uint16_t SequenceId(unsigned list) const { return lists_[list].sequenceId; }

private:
    struct List {
        bool started = false;
        bool suspended = false;
        bool headRunning = false;
        uint32_t axes = 0;
        uint16_t sequenceId = 0;
        std::deque<ListItem> items;
    };
    std::array<List, kListCount> lists_{};
};

}  // namespace board

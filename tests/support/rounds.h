// Rounds of a race that each take wall time: a slow machine (a sanitizer, a
// crowded one) makes each round longer, so their number is bounded by a time
// budget as well as by a count. A minimum always runs, enough to meet the race.
#pragma once

#include <chrono>

namespace testdrv {

class Rounds {
public:
    // Up to `count` rounds; once `minimum` have run, none begins after `budget`
    // (counted from now).
    Rounds(int count, int minimum, std::chrono::seconds budget)
        : count_(count), minimum_(minimum), end_(std::chrono::steady_clock::now() + budget) {}

    // Whether round `round` (from 0) is run.
    bool Run(int round) const {
        return round < count_ && (round < minimum_ || std::chrono::steady_clock::now() < end_);
    }

private:
    int count_;
    int minimum_;
    std::chrono::steady_clock::time_point end_;
};

}  // namespace testdrv

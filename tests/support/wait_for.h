// A wait on the wall clock for an outcome, with a generous limit.
#pragma once

#include <unistd.h>

#include <chrono>

namespace testdrv {

// Waits until `pred` holds or `limit` passes, looking again every `poll`; true when
// it held.
template <class Pred>
bool WaitFor(Pred pred, std::chrono::milliseconds limit,
             std::chrono::microseconds poll = std::chrono::microseconds(2000)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        ::usleep(static_cast<useconds_t>(poll.count()));
    }
    return true;
}

}  // namespace testdrv

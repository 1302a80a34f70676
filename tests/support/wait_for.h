// A wait on the wall clock for an outcome, with a generous limit.
#pragma once

#include <unistd.h>

#include <chrono>

namespace testdrv {

// Waits until `pred` holds or `limit` passes; true when it held.
template <class Pred>
bool WaitFor(Pred pred, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        ::usleep(2000);
    }
    return true;
}

}  // namespace testdrv

/*
 * Sends a request to a device and, when the dispatch leaves it pending, blocks until the request's
 * completion sink signals, then returns the completed request's status.
 */
#include "host/call_driver.h"

#include <condition_variable>
#include <mutex>

namespace host {

kx::NTSTATUS CallDriverAndWait(kx::DeviceObject& device, kx::Request& request) {
    std::mutex mutex;
    std::condition_variable completed;
    bool done = false;
    request.SetCompletionSink([&](kx::Request&) {
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
        completed.notify_all();
    });
    kx::NTSTATUS status = device.Dispatch(request);
    if (status == kx::STATUS_PENDING || request.IsPending()) {
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate covers a sink that already ran before this wait began.
        completed.wait(lock, [&] { return done; });
    }
    return request.IsCompleted() ? request.IoStatus.Status : status;
}

}  // namespace host

// Events: manual- or auto-reset, waited with or without a time-out.
#include "platform/event.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace plat {

struct Event::Impl {
    std::mutex mutex;
    std::condition_variable cv;
    bool manualReset;
    bool signalled;
};

Event::Event(bool manualReset, bool initialState) : impl_(new Impl{{}, {}, manualReset, initialState}) {}
Event::~Event() = default;

void Event::Set() {
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        impl_->signalled = true;
    }
    // A manual-reset event releases every waiter, an auto-reset one a single waiter.
    if (impl_->manualReset)
        impl_->cv.notify_all();
    else
        impl_->cv.notify_one();
}

void Event::Reset() {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->signalled = false;
}

uint32_t Event::Wait(uint32_t ms) {
    std::unique_lock<std::mutex> lock(impl_->mutex);
    auto signalled = [this] { return impl_->signalled; };
    if (ms == kInfinite) {
        impl_->cv.wait(lock, signalled);
    } else if (!impl_->cv.wait_for(lock, std::chrono::milliseconds(ms), signalled)) {
        return kWaitTimeout;
    }
    if (!impl_->manualReset) impl_->signalled = false;
    return kWaitObject0;
}

}  // namespace plat

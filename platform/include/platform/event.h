// Events: manual- or auto-reset, waited with or without a time-out.
#pragma once

#include <cstdint>
#include <memory>

namespace plat {

constexpr uint32_t kInfinite = 0xFFFFFFFFu;
constexpr uint32_t kWaitObject0 = 0;
constexpr uint32_t kWaitTimeout = 258;

class Event {
public:
    Event(bool manualReset, bool initialState);
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void Set();
    void Reset();
    // kWaitObject0 when signalled, kWaitTimeout after `ms`.
    uint32_t Wait(uint32_t ms = kInfinite);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace plat

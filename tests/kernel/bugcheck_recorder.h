// Test helper: records the bug checks the kernel layer reports while it lives.
#pragma once

#include <mutex>
#include <vector>

#include "kernel/bugcheck.h"

class BugCheckRecorder {
public:
    BugCheckRecorder() {
        previous_ = kx::SetBugCheckHandler([this](kx::BugCheckCode code, const std::string&) {
            std::lock_guard<std::mutex> hold(mutex_);
            codes_.push_back(code);
        });
    }
    ~BugCheckRecorder() { kx::SetBugCheckHandler(previous_); }

    std::vector<kx::BugCheckCode> Codes() const {
        std::lock_guard<std::mutex> hold(mutex_);
        return codes_;
    }
    // The one bug check recorded so far (and clears the record); fails when not exactly one.
    bool TakeOnly(kx::BugCheckCode expected) {
        std::lock_guard<std::mutex> hold(mutex_);
        bool only = codes_.size() == 1 && codes_[0] == expected;
        codes_.clear();
        return only;
    }
    bool None() const { return Codes().empty(); }

private:
    mutable std::mutex mutex_;
    std::vector<kx::BugCheckCode> codes_;
    kx::BugCheckHandler previous_;
};

// A private runtime directory for the test, with the API log's level section
// mapped afresh in it (other test processes share nothing with this one), and
// the log's debugger output captured.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/kord_log.h"
#include "platform/debug_output.h"
#include "platform/errors.h"

// Runs a send, turning a raised error into its code (0 when nothing was raised).
template <class F>
uint32_t Raised(F send) {
    try {
        send();
    } catch (const plat::RaisedError& e) {
        return e.code;
    }
    return 0;
}

class LibrarySandbox : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/trovan-library-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
        setenv("TROVAN_DEVICE_DIR", (dir_ + "/devices").c_str(), 1);
        g_Log.MapLevelMemory();
        g_Log.SetMode(1);
        plat::SetDebugOutputCapture([this](const std::string& s) {
            std::lock_guard<std::mutex> lock(mutex_);
            lines_.push_back(s);
        });
    }
    void TearDown() override {
        plat::SetDebugOutputCapture(nullptr);
        std::filesystem::remove_all(dir_);
    }
    std::vector<std::string> TakeLines() {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::exchange(lines_, {});
    }

    std::string dir_;

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// A private runtime and device directory per test, with the settings block and
// the log's level section mapped afresh in it, so that no other test process
// shares them.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "core/env_mgr.h"
#include "core/kord_log.h"

class BoardsSandbox : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/trovan-boards-test-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
        ::setenv("TROVAN_DEVICE_DIR", DeviceDir().c_str(), 1);
        g_Log.MapLevelMemory();
        ASSERT_EQ(g_EnvMgr.OpenSharedMemory(), 1);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string DeviceDir() const { return dir_ + "/devices"; }

    std::string dir_;
};

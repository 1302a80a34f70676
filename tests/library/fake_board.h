// A library sandbox whose one board is a fake device that the derived fixture
// serves (Serve): the settings block opened, the board table emptied, the devices
// loaded; TearDown unloads them and stops the fake.
#pragma once

#include <sys/stat.h>

#include <memory>
#include <string>

#include "core/board_table.h"
#include "core/env_mgr.h"
#include "fake_device.h"
#include "library_sandbox.h"
#include "trovan/trovan.h"

class FakeBoardTest : public LibrarySandbox {
protected:
    virtual faketest::Answer Serve(const faketest::Request& r) = 0;

    void SetUp() override {
        LibrarySandbox::SetUp();
        ASSERT_EQ(g_EnvMgr.OpenSharedMemory(), 1);
        boards::ResetBoardTableForTest();
        const std::string devices = dir_ + "/devices";
        ASSERT_EQ(mkdir(devices.c_str(), 0700), 0);
        device_ = std::make_unique<faketest::FakeDevice>(
            devices, [this](const faketest::Request& r) { return Serve(r); });
        ASSERT_EQ(GnLoadDevice(nullptr, nullptr, nullptr), 0);
    }
    void TearDown() override {
        GnUnloadDevice();
        device_.reset();
        LibrarySandbox::TearDown();
    }

    std::unique_ptr<faketest::FakeDevice> device_;
};

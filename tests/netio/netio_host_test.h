// The fixture of the node I/O export tests: trovan-host with the real driver over
// one simulated board whose board file the test gives, the library loaded.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "boards_sandbox.h"
#include "core/board_table.h"
#include "real_host.h"
#include "trovan/trovan.h"

class NetioHostTest : public BoardsSandbox {
protected:
    explicit NetioHostTest(const char* boardFile) : boardFile_(boardFile) {}
    void SetUp() override {
        BoardsSandbox::SetUp();
        boards::ResetBoardTableForTest();
        host_ = std::make_unique<RealHost>(dir_, DeviceDir(), std::vector<std::string>{boardFile_});
        ASSERT_TRUE(host_->Ready());
        ASSERT_EQ(GnLoadDevice(nullptr, nullptr, nullptr), 0);
    }
    void TearDown() override {
        GnUnloadDevice();
        host_.reset();
        BoardsSandbox::TearDown();
    }

    std::unique_ptr<RealHost> host_;

private:
    const char* boardFile_;
};

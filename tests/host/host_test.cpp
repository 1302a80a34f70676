// The host in-process with the test driver: the device directory's rules, the order
// in which published devices enumerate, the control socket's commands and what a
// stopped device does to its clients.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "host/host.h"
#include "host_process.h"
#include "platform/device_io.h"
#include "platform/errors.h"
#include "test_driver.h"
#include "trovan/protocol.h"

namespace {

class TempDir {
public:
    TempDir() {
        char pattern[] = "/tmp/trovan-host-test-XXXXXX";
        root_ = ::mkdtemp(pattern);
        dir_ = root_ + "/devices";
        ::setenv("TROVAN_DEVICE_DIR", dir_.c_str(), 1);
    }
    ~TempDir() { (void)!std::system(("rm -rf '" + root_ + "'").c_str()); }
    const std::string& Dir() const { return dir_; }

private:
    std::string root_, dir_;
};

class HostTest : public ::testing::Test {
protected:
    void StartHost(int devices) {
        host_ = std::make_unique<host::Host>(testdrv::CreateTestDriver, tmp_.Dir());
        std::string error;
        ASSERT_TRUE(host_->Start(error)) << error;
        for (int i = 0; i < devices; ++i) {
            host::Board board;
            board.bus = testdrv::MakeStubBus();
            ASSERT_EQ(host_->AddBoard(board, error), i) << error;
        }
    }
    std::vector<std::string> Published() {
        std::vector<std::string> paths;
        EXPECT_TRUE(plat::EnumerateDeviceInterfaces(TROVAN_INTERFACE_CLASS, paths));
        return paths;
    }
    std::string Control(const std::string& command) {
        return testdrv::ControlCommand(tmp_.Dir() + "/control", command);
    }

    TempDir tmp_;
    std::unique_ptr<host::Host> host_;
};

TEST_F(HostTest, DirectoryIsPrivate) {
    StartHost(1);
    for (const std::string& path : {tmp_.Dir(), tmp_.Dir() + "/" + TROVAN_INTERFACE_CLASS}) {
        struct stat st;
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u) << path;
    }
}

TEST_F(HostTest, DirectoryOfAnotherUserIsRefused) {
    ASSERT_EQ(::mkdir(tmp_.Dir().c_str(), 0700), 0);
    if (::chown(tmp_.Dir().c_str(), ::geteuid() + 1, static_cast<gid_t>(-1)) != 0)
        GTEST_SKIP() << "cannot give the directory to another user here";
    host::Host host(testdrv::CreateTestDriver, tmp_.Dir());
    std::string error;
    EXPECT_FALSE(host.Start(error));
    EXPECT_NE(error.find("owned by another user"), std::string::npos) << error;
}

TEST_F(HostTest, DevicesEnumerateInUnitOrderAtMostTwenty) {
    StartHost(21);
    std::vector<std::string> paths = Published();
    ASSERT_EQ(paths.size(), 20u);
    for (size_t i = 0; i < paths.size(); ++i)
        EXPECT_EQ(paths[i], tmp_.Dir() + "/" + TROVAN_INTERFACE_CLASS + "/VQADevice" + std::to_string(i));
}

TEST_F(HostTest, ControlCommands) {
    StartHost(2);
    struct Case {
        const char* command;
        const char* answer;
    } cases[] = {
        {"list", "0 VQADevice0 started\n1 VQADevice1 started\nok"},
        {"stop 1", "ok"},
        {"stop 1", "error VQADevice1 is not started"},
        {"list", "0 VQADevice0 started\n1 VQADevice1 stopped\nok"},
        {"start 1", "ok"},
        {"remove 0", "ok"},
        {"start 0", "error VQADevice0 is removed"},
        {"list", "0 VQADevice0 removed\n1 VQADevice1 started\nok"},
        {"knob 1 ignore_doorbell", "error VQADevice1 has no knobs"},
        {"stop 7", "error no device 7"},
        {"stop x", "error unknown command: stop x"},
        {"reboot", "error unknown command: reboot"},
    };
    for (const Case& c : cases) EXPECT_EQ(Control(c.command), c.answer) << c.command;
    EXPECT_EQ(Published().size(), 1u);
}

// Stopping a device withdraws its interface: its clients' handles are cleaned up
// and closed, their later requests fail as disconnected, and nobody can open it.
TEST_F(HostTest, StoppedDeviceDisconnectsItsClients) {
    StartHost(1);
    std::string path = Published().at(0);
    plat::DeviceHandle h = plat::OpenDevice(path);
    ASSERT_NE(h, plat::kInvalidHandle);
    std::string error;
    ASSERT_TRUE(host_->StopDevice(0, error)) << error;
    DF_SLOT record[DF_REQUEST_SLOTS] = {testdrv::kImmediate, 1};
    int32_t out = 0;
    uint32_t bytes = 0;
    EXPECT_FALSE(plat::DeviceIoControl(h, IOCTL_VEXAKORD_REQUEST, record, DF_REQUEST_SIZE, &out, 4, &bytes, nullptr));
    EXPECT_EQ(plat::GetLastError(), plat::kErrorDeviceNotConnected);
    plat::CloseDevice(h);
    EXPECT_EQ(plat::OpenDevice(path), plat::kInvalidHandle);
    ASSERT_TRUE(host_->StartDevice(0, error)) << error;
    h = plat::OpenDevice(path);
    EXPECT_NE(h, plat::kInvalidHandle);
    plat::CloseDevice(h);
}

TEST(HostProcessTest, StopSignalStopsTheHostCleanly) {
    testdrv::HostProcess host(TROVAN_TEST_HOST, 2);
    ASSERT_TRUE(host.Ready());
    int status = host.Terminate();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    struct stat st;
    EXPECT_NE(::stat((host.DeviceDir() + "/control").c_str(), &st), 0);
}

}  // namespace

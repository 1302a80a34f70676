// Shared by the channel tests: a test host per test, and raw calls on one handle.
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host_process.h"
#include "platform/clock.h"
#include "platform/device_io.h"
#include "platform/errors.h"
#include "platform/event.h"
#include "test_driver.h"
#include "trovan/protocol.h"

namespace channeltest {

// Builds a request record: the function id, then the slots.
inline std::vector<DF_SLOT> Record(uint32_t id, std::initializer_list<DF_SLOT> slots = {}) {
    std::vector<DF_SLOT> r(DF_REQUEST_SLOTS, 0);
    r[0] = id;
    size_t i = 1;
    for (DF_SLOT s : slots) r[i++] = s;
    return r;
}

inline DF_SLOT Addr(const void* p) { return reinterpret_cast<DF_SLOT>(p); }

// A Unix stream socket bound at `path` (close-on-exec), not listening yet; -1 on failure.
inline int BoundSocket(const std::string& path) {
    const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    if (s >= 0 && ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return s;
    if (s >= 0) ::close(s);
    return -1;
}

// A socket file at `path` that nobody listens on, as a killed host leaves it.
inline bool StaleSocket(const std::string& path) {
    const int s = BoundSocket(path);
    if (s < 0) return false;
    ::close(s);
    return true;
}

// What one device I/O control call showed its caller.
struct CallResult {
    bool dispatchOk;     // DeviceIoControl's return
    uint32_t dispatch;   // its last error when false
    uint32_t completion; // the completion's code (after a pending wait); 0 success
    uint32_t bytes;
};

inline CallResult Call(plat::DeviceHandle h, const void* in, uint32_t inSize, void* out,
                       uint32_t outSize, uint32_t code = IOCTL_VEXAKORD_REQUEST) {
    plat::Event event(true, false);
    plat::Overlapped ov;
    ov.event = &event;
    CallResult r{};
    r.dispatchOk = plat::DeviceIoControl(h, code, in, inSize, out, outSize, &r.bytes, &ov);
    r.dispatch = r.dispatchOk ? 0 : plat::GetLastError();
    r.completion = r.dispatch;
    if (r.dispatch == plat::kErrorIoPending)
        r.completion = plat::GetOverlappedResult(h, &ov, &r.bytes, true) ? 0 : plat::GetLastError();
    return r;
}

// A test host with one test device, and the path of that device.
class HostFixture : public ::testing::Test {
protected:
    void SetUp() override {
        host_ = std::make_unique<testdrv::HostProcess>(TROVAN_TEST_HOST);
        ASSERT_TRUE(host_->Ready());
        std::vector<std::string> paths;
        ASSERT_TRUE(plat::EnumerateDeviceInterfaces(TROVAN_INTERFACE_CLASS, paths));
        ASSERT_EQ(paths.size(), 1u);
        path_ = paths[0];
    }

    plat::DeviceHandle Open() {
        plat::DeviceHandle h = plat::OpenDevice(path_);
        EXPECT_NE(h, plat::kInvalidHandle) << plat::GetLastError();
        return h;
    }

    // Requests the device has executed so far, through a handle of its own.
    uint32_t Executed() {
        plat::DeviceHandle h = Open();
        uint32_t count = 0xFFFFFFFF;
        auto rec = Record(testdrv::kExecuted, {Addr(&count)});
        int32_t status = 0;
        Call(h, rec.data(), DF_REQUEST_SIZE, &status, 4);
        plat::CloseDevice(h);
        return count;
    }

    // Waits until the device has executed `count` requests (no time limit: the
    // test's own time-out catches a hang).
    void WaitExecuted(uint32_t count) {
        while (Executed() < count) plat::Sleep(2);
    }

    std::unique_ptr<testdrv::HostProcess> host_;
    std::string path_;
};

}  // namespace channeltest

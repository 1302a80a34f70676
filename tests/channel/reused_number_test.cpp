// The channel inside an application that closes descriptors it does not own (a
// daemon's sweep) and reuses their numbers: a handle whose socket's number now names
// the application's own socket fails as a broken connection, writes nothing to it,
// reads nothing from it and leaves it open.
#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <atomic>
#include <cstdlib>
#include <set>
#include <thread>

#include "channel_test_support.h"

namespace channeltest {
namespace {

using namespace testdrv;

std::set<int> OpenDescriptors() {
    std::set<int> fds;
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) return fds;
    const int own = ::dirfd(dir);
    while (dirent* entry = ::readdir(dir))
        if (entry->d_name[0] != '.' && std::atoi(entry->d_name) != own) fds.insert(std::atoi(entry->d_name));
    ::closedir(dir);
    return fds;
}

bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

class ReusedNumberTest : public HostFixture {
protected:
    void SetUp() override {
        HostFixture::SetUp();
        const std::set<int> before = OpenDescriptors();
        h_ = Open();
        for (int fd : OpenDescriptors())
            if (!before.count(fd)) fds_.push_back(fd);
        ASSERT_EQ(fds_.size(), 1u);  // the handle's socket
    }
    void TearDown() override {
        plat::CloseDevice(h_);
        for (int fd : app_)
            if (fd >= 0) ::close(fd);
    }

    // The application closes the handle's socket and gets the number back for one
    // end of a socket pair of its own; app_[1] is the other end.
    void TakeTheNumber() {
        const int number = fds_[0];
        ::close(number);
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, app_), 0);
        if (app_[0] != number) {
            ASSERT_EQ(::dup2(app_[0], number), number);
            ::close(app_[0]);
            app_[0] = number;
        }
    }

    // Nothing of ours arrived at the application's socket, which still works.
    void ExpectTheApplicationsSocketUntouched() {
        char c;
        EXPECT_EQ(::recv(app_[1], &c, 1, MSG_DONTWAIT), -1);
        EXPECT_EQ(errno, EAGAIN);
        ASSERT_TRUE(IsOpen(app_[0]));
        ASSERT_EQ(::send(app_[1], "x", 1, MSG_NOSIGNAL), 1);
        EXPECT_EQ(::recv(app_[0], &c, 1, 0), 1);
        EXPECT_EQ(c, 'x');
    }

    plat::DeviceHandle h_ = plat::kInvalidHandle;
    std::vector<int> fds_;
    int app_[2] = {-1, -1};
};

// A request after the number was reused fails at once, and so does the next one;
// closing the handle leaves the application's socket open.
TEST_F(ReusedNumberTest, ARequestFailsAsABrokenConnectionAndWritesNothing) {
    TakeTheNumber();
    // The application's socket is open and well, but it is not the handle's.
    EXPECT_TRUE(plat::ConnectionLost(h_));
    auto rec = Record(kImmediate, {1});
    int32_t out[4] = {};
    for (int attempt = 0; attempt < 2; ++attempt) {
        CallResult r = Call(h_, rec.data(), DF_REQUEST_SIZE, out, sizeof out);
        EXPECT_FALSE(r.dispatchOk);
        EXPECT_EQ(r.dispatch, plat::kErrorDeviceNotConnected) << attempt;
    }
    EXPECT_TRUE(plat::CloseDevice(h_));
    h_ = plat::kInvalidHandle;
    ExpectTheApplicationsSocketUntouched();
}

// A wait for a request that was pending when the number changed hands ends as a
// broken connection and takes none of the application's bytes.
TEST_F(ReusedNumberTest, AWaitForAPendingRequestEndsAndReadsNothing) {
    plat::Event event(true, false);
    plat::Overlapped ov;
    ov.event = &event;
    auto rec = Record(kPendForever);
    int32_t out = 0;
    uint32_t bytes = 0;
    ASSERT_FALSE(plat::DeviceIoControl(h_, IOCTL_VEXAKORD_REQUEST, rec.data(), DF_REQUEST_SIZE, &out, 4, &bytes,
                                       &ov));
    ASSERT_EQ(plat::GetLastError(), plat::kErrorIoPending);
    TakeTheNumber();
    const char data[] = "the application's own bytes";
    ASSERT_EQ(::send(app_[1], data, sizeof data, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof data));
    EXPECT_FALSE(plat::GetOverlappedResult(h_, &ov, &bytes, true));
    EXPECT_EQ(plat::GetLastError(), plat::kErrorDeviceNotConnected);
    char got[sizeof data] = {};
    EXPECT_EQ(::recv(app_[0], got, sizeof got, MSG_DONTWAIT), static_cast<ssize_t>(sizeof data));
    EXPECT_STREQ(got, data);
    EXPECT_TRUE(plat::CloseDevice(h_));
    h_ = plat::kInvalidHandle;
    ExpectTheApplicationsSocketUntouched();
}

// A thread that waited behind the reader and becomes the reader once the reader's
// own request is done checks the number again before it reads: the number changed
// hands while it waited, so its call ends as a broken connection, in bounded time,
// and the application's bytes stay where they are.
TEST_F(ReusedNumberTest, AThreadThatWaitedBehindTheReaderChecksBeforeItReads) {
    const uint32_t before = Executed();
    CallResult first{}, second{};
    int32_t firstOut = 0, secondOut = 0;
    // The reader: blocked in its read until its completion comes, 300 ms later.
    std::thread reader([&] {
        auto rec = Record(kPendLater, {300, 7});
        first = Call(h_, rec.data(), DF_REQUEST_SIZE, &firstOut, 4);
    });
    WaitExecuted(before + 1);
    // The second waits behind it for its dispatch, which the driver holds.
    std::atomic<bool> secondDone{false};
    std::thread waiter([&] {
        auto rec = Record(kUntilStopAsked);
        second = Call(h_, rec.data(), DF_REQUEST_SIZE, &secondOut, 4);
        secondDone = true;
    });
    WaitExecuted(before + 2);
    TakeTheNumber();
    const char data[] = "the application's own bytes";
    ASSERT_EQ(::send(app_[1], data, sizeof data, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof data));
    reader.join();
    EXPECT_EQ(first.completion, 0u);
    EXPECT_EQ(firstOut, 7);
    for (int i = 0; i < 5000 && !secondDone; ++i) plat::Sleep(2);
    if (!secondDone) {
        // It reads the application's socket: give it an end so that the test ends.
        ::shutdown(app_[1], SHUT_WR);
        ADD_FAILURE() << "the waiting call did not end";
    }
    waiter.join();
    EXPECT_EQ(second.dispatch, plat::kErrorDeviceNotConnected);
    EXPECT_EQ(host_->Control("stop 0"), "ok");  // lets the driver's held dispatch go
    char got[sizeof data] = {};
    EXPECT_EQ(::recv(app_[0], got, sizeof got, MSG_DONTWAIT), static_cast<ssize_t>(sizeof data));
    EXPECT_STREQ(got, data);
    ExpectTheApplicationsSocketUntouched();
}

}  // namespace
}  // namespace channeltest

// The platform's device I/O against a test host: the buffered model's two results,
// copy-back limits, opening, plain reads and writes, views of driver memory, and a
// malformed frame.
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>

#include "channel_test_support.h"
#include "platform/descriptors.h"
#include "tied_child.h"

namespace channeltest {
namespace {

using namespace testdrv;

class DeviceIoTest : public HostFixture {
protected:
    void SetUp() override {
        HostFixture::SetUp();
        h_ = Open();
    }
    void TearDown() override { plat::CloseDevice(h_); }
    plat::DeviceHandle h_ = plat::kInvalidHandle;
};

// A refusal completes with Information 4, but never more than the caller's output
// length is copied back.
TEST_F(DeviceIoTest, RefusalCopiesNoMoreThanTheOutputHolds) {
    auto rec = Record(kRefuse, {static_cast<DF_SLOT>(DF_ERR_NOT_NETIO_NODE)});
    for (uint32_t outSize : {0u, 2u, 4u, 8u}) {
        uint8_t out[12];
        std::memset(out, 0xAB, sizeof out);
        CallResult r = Call(h_, rec.data(), DF_REQUEST_SIZE, out, outSize);
        EXPECT_FALSE(r.dispatchOk);
        EXPECT_EQ(r.dispatch, plat::kErrorInvalidParameter);
        EXPECT_EQ(r.bytes, std::min(outSize, 4u)) << outSize;
        int32_t word = DF_ERR_NOT_NETIO_NODE;
        EXPECT_EQ(std::memcmp(out, &word, std::min(outSize, 4u)), 0) << outSize;
        for (uint32_t i = std::min(outSize, 4u); i < sizeof out; ++i) EXPECT_EQ(out[i], 0xAB) << outSize;
    }
}

TEST_F(DeviceIoTest, PendingDispatchThenCompletionWithTheOutput) {
    auto rec = Record(kPendLater, {5, 77});
    int32_t out[2] = {0, 0};
    CallResult r = Call(h_, rec.data(), DF_REQUEST_SIZE, out, sizeof out);
    EXPECT_EQ(r.dispatch, plat::kErrorIoPending);
    EXPECT_EQ(r.completion, 0u);
    EXPECT_EQ(r.bytes, sizeof out);
    EXPECT_EQ(out[0], 77);
}

TEST_F(DeviceIoTest, ErrorCompletionCopiesNothing) {
    auto rec = Record(kBusy);
    int32_t out = 0x1234;
    CallResult r = Call(h_, rec.data(), DF_REQUEST_SIZE, &out, 4);
    EXPECT_EQ(r.dispatch, plat::kErrorOperationAborted);
    EXPECT_EQ(r.bytes, 0u);
    EXPECT_EQ(out, 0x1234);
}

TEST_F(DeviceIoTest, UnknownControlCodeIsAnInvalidFunction) {
    auto rec = Record(kImmediate, {1});
    int32_t out = 0;
    CallResult r = Call(h_, rec.data(), DF_REQUEST_SIZE, &out, 4, 0x80002004u);
    EXPECT_EQ(r.dispatch, plat::kErrorInvalidFunction);
}

TEST_F(DeviceIoTest, ReadAndWriteReportWhatTheDriverTook) {
    char buf[10] = "abcdefghi";
    uint32_t bytes = 99;
    EXPECT_TRUE(plat::WriteDevice(h_, buf, sizeof buf, &bytes));
    EXPECT_EQ(bytes, sizeof buf);
    EXPECT_TRUE(plat::ReadDevice(h_, buf, sizeof buf, &bytes));
    EXPECT_EQ(bytes, 0u);
}

TEST_F(DeviceIoTest, OpenFailsWhenTheDriversCreateFails) {
    auto rec = Record(kFailCreates, {1});
    int32_t out = 0;
    ASSERT_TRUE(Call(h_, rec.data(), DF_REQUEST_SIZE, &out, 4).dispatchOk);
    EXPECT_EQ(plat::OpenDevice(path_), plat::kInvalidHandle);
    EXPECT_EQ(plat::GetLastError(), plat::kErrorNoSystemResources);
    EXPECT_EQ(plat::LastOpenFailure(), "the driver refused to open it (error 1450)");
    rec = Record(kFailCreates, {0});
    ASSERT_TRUE(Call(h_, rec.data(), DF_REQUEST_SIZE, &out, 4).dispatchOk);
    plat::DeviceHandle again = Open();
    EXPECT_TRUE(plat::CloseDevice(again));
}

// A socket that cannot be opened says why in words: the connect's system error, or
// what refused the connection. The Win32 code stays what the callers expect.
TEST_F(DeviceIoTest, FailedOpenSaysWhy) {
    const std::string dir = host_->DeviceDir();
    // A socket file that nobody listens on, as a killed host leaves it.
    const std::string stale = dir + "/stale";
    ASSERT_TRUE(StaleSocket(stale));
    struct Case {
        const char* what;
        std::string path;
        uint32_t code;
        std::string why;
    } cases[] = {
        {"no such socket", dir + "/missing", 2, std::strerror(ENOENT)},
        {"nobody listens", stale, plat::kErrorDeviceNotConnected, std::strerror(ECONNREFUSED)},
        {"too long", dir + "/" + std::string(200, 'x'), 2, "the path is too long for a socket address"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(plat::OpenDevice(c.path), plat::kInvalidHandle) << c.what;
        EXPECT_EQ(plat::GetLastError(), c.code) << c.what;
        EXPECT_EQ(plat::LastOpenFailure(), c.why) << c.what;
    }

    // The descriptor limit reached: no socket for the connection.
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    const int next = ::dup(0);
    ASSERT_GE(next, 0);
    ::close(next);
    rlimit low = limit;
    low.rlim_cur = static_cast<rlim_t>(next);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    const plat::DeviceHandle h = plat::OpenDevice(path_);
    const uint32_t code = plat::GetLastError();
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    EXPECT_EQ(h, plat::kInvalidHandle);
    EXPECT_EQ(code, plat::kErrorNoSystemResources);
    EXPECT_EQ(plat::LastOpenFailure(), std::strerror(EMFILE));
}

// A host that does not take the connection (its queue of connections stays full)
// is waited for a bounded time: the open fails with ERROR_TIMEOUT and says so, and
// a connection the host takes in time keeps no time-out on its sends.
TEST_F(DeviceIoTest, OpenOfAHostThatDoesNotAcceptEndsInTime) {
    const std::string path = host_->DeviceDir() + "/stuck";
    const int s = BoundSocket(path);
    ASSERT_GE(s, 0);
    ASSERT_EQ(::listen(s, 0), 0);
    // The one connection a queue of length 0 holds: the queue is full after it.
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    const int queued = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ASSERT_EQ(::connect(queued, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    plat::SetConnectWaitForTest(300);
    EXPECT_EQ(plat::OpenDevice(path), plat::kInvalidHandle);
    EXPECT_EQ(plat::GetLastError(), plat::kErrorTimeout);
    EXPECT_EQ(plat::LastOpenFailure(), "the host did not accept the connection within 1 s");
    plat::SetConnectWaitForTest(-1);
    ::close(queued);
    ::close(s);

    // Taken in time: no send time-out stays behind.
    const int listener = BoundSocket(host_->DeviceDir() + "/taken");
    ASSERT_GE(listener, 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", (host_->DeviceDir() + "/taken").c_str());
    const int client = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(plat::ConnectWithin(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr, 5000), 0);
    timeval limit{1, 1};
    socklen_t size = sizeof limit;
    ASSERT_EQ(::getsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &limit, &size), 0);
    EXPECT_EQ(limit.tv_sec, 0);
    EXPECT_EQ(limit.tv_usec, 0);
    ::close(client);
    ::close(listener);
}

// A host that took the connection but does not answer it (stopped, or a listener
// that never accepts, whose queue holds the connection) is waited for until the
// open's deadline only: the open fails with ERROR_TIMEOUT and says so. The host,
// resumed, serves a new open, and a request on a handle opened with that short
// deadline still waits as long as the driver takes (no receive time-out stays).
TEST_F(DeviceIoTest, OpenOfAHostThatDoesNotAnswerEndsInTime) {
    struct Resumes {
        pid_t pid;
        ~Resumes() { ::kill(pid, SIGCONT); }  // also when an assertion ends the test
    } resumes{host_->Pid()};
    const std::string quiet = host_->DeviceDir() + "/quiet";
    const int listener = BoundSocket(quiet);
    ASSERT_GE(listener, 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    plat::SetConnectWaitForTest(300);
    for (const bool stopped : {true, false}) {
        SCOPED_TRACE(stopped ? "a stopped host" : "a listener that never accepts");
        if (stopped) {
            ASSERT_TRUE(testdrv::StopChild(host_->Pid()));
        }
        EXPECT_EQ(plat::OpenDevice(stopped ? path_ : quiet), plat::kInvalidHandle);
        EXPECT_EQ(plat::GetLastError(), plat::kErrorTimeout);
        EXPECT_EQ(plat::LastOpenFailure(), "the host did not answer within 1 s");
        EXPECT_TRUE(plat::LastOpenUnanswered());
        if (stopped) {
            ASSERT_EQ(::kill(host_->Pid(), SIGCONT), 0);
        }
    }
    ::close(listener);

    const plat::DeviceHandle h = Open();
    plat::SetConnectWaitForTest(-1);
    auto rec = Record(kPendLater, {1500, 77});
    int32_t out = 0;
    CallResult r = Call(h, rec.data(), DF_REQUEST_SIZE, &out, sizeof out);
    EXPECT_EQ(r.dispatch, plat::kErrorIoPending);
    EXPECT_EQ(r.completion, 0u);
    EXPECT_EQ(out, 77);
    EXPECT_TRUE(plat::CloseDevice(h));
}

// A host of another user (its socket listened as that user) is refused.
TEST_F(DeviceIoTest, HostOfAnotherUserIsRefusedAndNamed) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can listen as another user";
    const std::string path = host_->DeviceDir() + "/foreign";
    const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Its clients see the user it was when it listened.
    ASSERT_EQ(::setresuid(-1, 65534, -1), 0);
    const int listened = ::listen(s, 4);
    ASSERT_EQ(::setresuid(-1, 0, -1), 0);
    ASSERT_EQ(listened, 0);
    EXPECT_EQ(plat::OpenDevice(path), plat::kInvalidHandle);
    EXPECT_EQ(plat::GetLastError(), 5u);
    EXPECT_EQ(plat::LastOpenFailure(), "served by a process of another user");
    ::close(s);
}

// A connection that the host closed is seen as lost without reading it; an open one
// and a closed handle are told apart.
TEST_F(DeviceIoTest, ConnectionLostOnceTheHostHasGone) {
    EXPECT_FALSE(plat::ConnectionLost(h_));
    plat::DeviceHandle closed = Open();
    ASSERT_TRUE(plat::CloseDevice(closed));
    EXPECT_TRUE(plat::ConnectionLost(closed));
    host_->Kill();
    EXPECT_TRUE(plat::ConnectionLost(h_));
}

TEST_F(DeviceIoTest, ClosedHandleIsInvalid) {
    plat::DeviceHandle h = Open();
    ASSERT_TRUE(plat::CloseDevice(h));
    int32_t out = 0;
    auto rec = Record(kImmediate, {1});
    EXPECT_EQ(Call(h, rec.data(), DF_REQUEST_SIZE, &out, 4).dispatch, plat::kErrorInvalidHandle);
    EXPECT_FALSE(plat::CloseDevice(h));
}

// A forked child does not share its parent's handles: its calls on them fail with
// ERROR_INVALID_HANDLE, its close of one does nothing to the parent's connection (nor
// does its exit), and a handle it opens itself serves it, its own variable included.
TEST_F(DeviceIoTest, AForkedChildHasNoneOfItsParentsHandles) {
    static int32_t variable = 0;
    int32_t out = 0;
    int back[2];
    ASSERT_EQ(::pipe(back), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        uint32_t seen[4] = {};
        auto rec = Record(kAnswerWrite, {Addr(&variable), 7});
        seen[0] = Call(h_, rec.data(), DF_REQUEST_SIZE, &out, 4).dispatch;
        seen[1] = plat::CloseDevice(h_) ? 0 : plat::GetLastError();
        const plat::DeviceHandle own = plat::OpenDevice(path_);
        seen[2] = Call(own, rec.data(), DF_REQUEST_SIZE, &out, 4).dispatch;
        seen[3] = static_cast<uint32_t>(variable);
        (void)!::write(back[1], seen, sizeof seen);
        std::exit(0);
    }
    uint32_t seen[4] = {};
    ASSERT_EQ(::read(back[0], seen, sizeof seen), static_cast<ssize_t>(sizeof seen));
    ::waitpid(child, nullptr, 0);
    for (int fd : back) ::close(fd);
    EXPECT_EQ(seen[0], plat::kErrorInvalidHandle);
    EXPECT_EQ(seen[1], plat::kErrorInvalidHandle);
    EXPECT_EQ(seen[2], 0u);
    EXPECT_EQ(seen[3], 7u);
    EXPECT_EQ(variable, 0);
    auto rec = Record(kAnswerWrite, {Addr(&variable), 8});
    EXPECT_TRUE(Call(h_, rec.data(), DF_REQUEST_SIZE, &out, 4).dispatchOk);
    EXPECT_EQ(variable, 8);
}

bool Mapped(uint64_t address) {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (std::stoull(line.substr(0, line.find('-')), nullptr, 16) == address) return true;
    return false;
}

// The driver maps a block of its own into the caller; the view lives as long as the
// handle that made it.
TEST_F(DeviceIoTest, DriverBlockMappedIntoTheCallerUntilItsHandleCloses) {
    plat::DeviceHandle h = Open();
    uint64_t address = 0;
    auto rec = Record(kMapBlock, {Addr(&address), 0xC0FFEE});
    int32_t out = 0;
    ASSERT_TRUE(Call(h, rec.data(), DF_REQUEST_SIZE, &out, 4).dispatchOk);
    ASSERT_NE(address, 0u);
    EXPECT_EQ(*reinterpret_cast<const uint32_t*>(address), 0xC0FFEEu);
    EXPECT_TRUE(Mapped(address));
    plat::CloseDevice(h);
    EXPECT_FALSE(Mapped(address));
}

// A client that sends garbage loses its own connection only.
TEST_F(DeviceIoTest, MalformedFrameClosesThatConnectionOnly) {
    int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path_.c_str());
    ASSERT_EQ(::connect(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    char junk[64];
    std::memset(junk, 0x5A, sizeof junk);
    ASSERT_EQ(::write(sock, junk, sizeof junk), static_cast<ssize_t>(sizeof junk));
    char buf[256];
    ssize_t n;
    while ((n = ::read(sock, buf, sizeof buf)) > 0) {
    }
    EXPECT_EQ(n, 0);  // the host ended the stream
    ::close(sock);
    int32_t variable = 0;
    auto rec = Record(kAnswerWrite, {Addr(&variable), 3});
    int32_t out = 0;
    EXPECT_TRUE(Call(h_, rec.data(), DF_REQUEST_SIZE, &out, 4).dispatchOk);
    EXPECT_EQ(variable, 3);
}

}  // namespace
}  // namespace channeltest

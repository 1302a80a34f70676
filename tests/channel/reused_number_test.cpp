// The channel inside an application that closes descriptors it does not own (a
// daemon's sweep) and reuses their numbers: a handle whose socket's number now names
// the application's own socket fails as a broken connection, writes nothing to it,
// reads nothing from it and leaves it open; so does a connection being opened, and a
// child forked while a handle closes keeps nothing of its connection.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>

#include "channel_test_support.h"
#include "given_number.h"
#include "proc_entries.h"
#include "platform/device_wire.h"
#include "raw_client.h"
#include "tied_child.h"
#include "wait_for.h"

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

// Nothing of ours arrived at the application's socket pair (nothing is queued in
// either direction), which is open and still works both ways.
void ExpectUntouched(const int app[2]) {
    char c;
    EXPECT_EQ(::recv(app[1], &c, 1, MSG_DONTWAIT), -1);
    EXPECT_EQ(errno, EAGAIN);
    ASSERT_TRUE(IsOpen(app[0]));
    ASSERT_EQ(::send(app[1], "x", 1, MSG_NOSIGNAL), 1);
    EXPECT_EQ(::recv(app[0], &c, 1, 0), 1);
    EXPECT_EQ(c, 'x');
    ASSERT_EQ(::send(app[0], "y", 1, MSG_NOSIGNAL), 1);
    EXPECT_EQ(::recv(app[1], &c, 1, 0), 1);
    EXPECT_EQ(c, 'y');
}

// Generous: only a step that never comes reaches it.
constexpr std::chrono::seconds kLimit{10};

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
    void TakeTheNumber() { ASSERT_TRUE(GiveTheNumberAway(fds_[0], app_)); }

    // Completes the device's requests that wait to be released, through a handle of its own.
    void ReleasePending() {
        const plat::DeviceHandle other = Open();
        auto rec = Record(kReleasePending);
        int32_t status = 0;
        Call(other, rec.data(), DF_REQUEST_SIZE, &status, 4);
        plat::CloseDevice(other);
    }

    void ExpectTheApplicationsSocketUntouched() { ExpectUntouched(app_); }

    // A request that stays pending until the handle's clean-up; `out` its variable.
    void BeginPendingForever(plat::Overlapped& ov, int32_t& out) {
        auto rec = Record(kPendForever);
        uint32_t bytes = 0;
        ASSERT_FALSE(plat::DeviceIoControl(h_, IOCTL_VEXAKORD_REQUEST, rec.data(), DF_REQUEST_SIZE, &out, 4,
                                           &bytes, &ov));
        ASSERT_EQ(plat::GetLastError(), plat::kErrorIoPending);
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
    int32_t out = 0;
    ASSERT_NO_FATAL_FAILURE(BeginPendingForever(ov, out));
    TakeTheNumber();
    const char data[] = "the application's own bytes";
    ASSERT_EQ(::send(app_[1], data, sizeof data, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof data));
    uint32_t bytes = 0;
    EXPECT_FALSE(plat::GetOverlappedResult(h_, &ov, &bytes, true));
    EXPECT_EQ(plat::GetLastError(), plat::kErrorDeviceNotConnected);
    char got[sizeof data] = {};
    EXPECT_EQ(::recv(app_[0], got, sizeof got, MSG_DONTWAIT), static_cast<ssize_t>(sizeof data));
    EXPECT_STREQ(got, data);
    EXPECT_TRUE(plat::CloseDevice(h_));
    h_ = plat::kInvalidHandle;
    ExpectTheApplicationsSocketUntouched();
}

// Whether thread `tid` of this process is blocked in the system call `number`, with
// `fd` as its first argument when `fd` is not -1.
bool BlockedIn(pid_t tid, long number, int fd = -1) {
    return fd < 0 ? testdrv::SystemCallOf(tid) == number : testdrv::FirstArgumentIn(tid, number) == fd;
}

// A thread that waited behind the reader and becomes the reader once the reader's
// own request is done checks the number again before it reads: the number changed
// hands while it waited, so its call ends as a broken connection, in bounded time,
// and the application's bytes stay where they are. The steps are seen, not timed:
// the reader is in its read, the waiter waits behind it, and only then does the
// number change hands and the reader's request complete.
TEST_F(ReusedNumberTest, AThreadThatWaitedBehindTheReaderChecksBeforeItReads) {
    const uint32_t before = Executed();
    CallResult second{};
    int32_t firstOut = 0, secondOut = 0;
    uint32_t firstCompletion = 1;
    std::atomic<pid_t> readerTid{0}, waiterTid{0};
    std::atomic<bool> dispatched{false}, firstDone{false}, secondDone{false};
    std::thread reader, waiter;
    // On every way out of the test, also a failed assertion: the reader's request is
    // released, the waiter's held dispatch let go (a stop), a waiter that reads the
    // application's socket given an end, and both threads joined.
    const auto letGo = [&] {
        ReleasePending();
        host_->Control("stop 0");
        if (app_[1] >= 0) ::shutdown(app_[1], SHUT_WR);
        for (std::thread* t : {&reader, &waiter})
            if (t->joinable()) t->join();
    };
    struct AtExit {
        const decltype(letGo)& run;
        ~AtExit() { run(); }
    } atExit{letGo};

    // The reader: its request is pending until released, and it reads for its completion.
    reader = std::thread([&] {
        readerTid = static_cast<pid_t>(::gettid());
        plat::Event event(true, false);
        plat::Overlapped ov;
        ov.event = &event;
        auto rec = Record(kPendUntilReleased, {7});
        uint32_t bytes = 0;
        if (plat::DeviceIoControl(h_, IOCTL_VEXAKORD_REQUEST, rec.data(), DF_REQUEST_SIZE, &firstOut, 4, &bytes,
                                  &ov) ||
            plat::GetLastError() != plat::kErrorIoPending)
            return;
        dispatched = true;
        firstCompletion = plat::GetOverlappedResult(h_, &ov, &bytes, true) ? 0 : plat::GetLastError();
        firstDone = true;
    });
    ASSERT_TRUE(WaitFor([&] { return dispatched.load() && BlockedIn(readerTid, SYS_recvmsg, fds_[0]); }, kLimit))
        << "the reader never read for its completion";
    // The waiter sends a request whose dispatch the driver holds, and waits behind the reader.
    waiter = std::thread([&] {
        waiterTid = static_cast<pid_t>(::gettid());
        auto rec = Record(kUntilStopAsked);
        second = Call(h_, rec.data(), DF_REQUEST_SIZE, &secondOut, 4);
        secondDone = true;
    });
    ASSERT_TRUE(WaitFor([&] { return Executed() >= before + 2 && BlockedIn(waiterTid, SYS_futex); }, kLimit))
        << "the waiter never waited";
    ASSERT_FALSE(secondDone.load());

    TakeTheNumber();
    const char data[] = "the application's own bytes";
    ASSERT_EQ(::send(app_[1], data, sizeof data, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof data));
    // The reader's completion comes on the socket the reader still reads.
    ReleasePending();
    ASSERT_TRUE(WaitFor([&] { return firstDone.load(); }, kLimit)) << "the reader's call did not end";
    EXPECT_EQ(firstCompletion, 0u);
    EXPECT_EQ(firstOut, 7);
    EXPECT_TRUE(WaitFor([&] { return secondDone.load(); }, kLimit)) << "the waiting call did not end";
    if (secondDone) {
        EXPECT_EQ(second.dispatch, plat::kErrorDeviceNotConnected);
    }
    char got[sizeof data] = {};
    EXPECT_EQ(::recv(app_[0], got, sizeof got, MSG_DONTWAIT), static_cast<ssize_t>(sizeof data));
    EXPECT_STREQ(got, data);
    ExpectTheApplicationsSocketUntouched();
}

// Waits until thread `tid` sits in system call `number`.
bool WaitInSystemCall(pid_t tid, long number) {
    for (int i = 0; i < 10000; ++i) {
        if (testdrv::SystemCallOf(tid) == number) return true;
        plat::Sleep(1);
    }
    return false;
}

// A sender waits for the send lock while another thread's large frame fills the
// socket (the host's connection thread is held in a dispatch and reads nothing);
// the number changes hands meanwhile. The number is checked right before each send
// call: the rest of the large frame and the waiting sender's frame never reach the
// application's socket.
TEST_F(ReusedNumberTest, ASenderThatWaitedForTheSendLockChecksBeforeItSends) {
    const uint32_t before = Executed();
    std::thread held([&] {
        auto rec = Record(kUntilStopAsked);
        int32_t out = 0;
        Call(h_, rec.data(), DF_REQUEST_SIZE, &out, 4);
    });
    WaitExecuted(before + 1);
    std::atomic<pid_t> bigTid{0}, smallTid{0};
    std::atomic<bool> smallDone{false}, bigDone{false};
    std::thread big([&] {
        bigTid = ::gettid();
        std::vector<DF_SLOT> rec((1u << 20) / sizeof(DF_SLOT) - 4, 0);
        rec[0] = kImmediate;
        int32_t out = 0;
        Call(h_, rec.data(), static_cast<uint32_t>(rec.size() * sizeof(DF_SLOT)), &out, 4);
        bigDone = true;
    });
    while (bigTid == 0) plat::Sleep(1);
    ASSERT_TRUE(WaitInSystemCall(bigTid, SYS_sendmsg)) << "the large frame never filled the socket";
    std::thread small([&] {
        smallTid = ::gettid();
        auto rec = Record(kImmediate, {1});
        int32_t out[4] = {};
        Call(h_, rec.data(), DF_REQUEST_SIZE, out, sizeof out);
        smallDone = true;
    });
    while (smallTid == 0) plat::Sleep(1);
    ASSERT_TRUE(WaitInSystemCall(smallTid, SYS_futex)) << "the second sender never waited for the send lock";
    TakeTheNumber();
    EXPECT_EQ(host_->Control("stop 0"), "ok");  // the held dispatch goes, the host reads again
    for (int i = 0; i < 5000 && !(smallDone && bigDone); ++i) plat::Sleep(2);
    if (!(smallDone && bigDone)) {
        // A call reads or writes the application's socket: end it so that the test ends.
        ::shutdown(app_[1], SHUT_RDWR);
        ADD_FAILURE() << "a call did not end: " << (bigDone ? "" : "the large frame's, ")
                      << (smallDone ? "" : "the second sender's");
    }
    big.join();
    small.join();
    held.join();
    ExpectTheApplicationsSocketUntouched();
}

void NoteSignal(int) {}

// A reader blocked in its receive is interrupted by a signal of the application
// (installed without SA_RESTART) after the number changed hands: it checks again
// before it receives again, and takes none of the application's bytes.
TEST_F(ReusedNumberTest, AReceiveInterruptedAfterTheNumberChangedHandsIsNotMadeAgain) {
    struct sigaction action {}, previous {};
    action.sa_handler = NoteSignal;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);
    plat::Event event(true, false);
    plat::Overlapped ov;
    ov.event = &event;
    int32_t out = 0;
    ASSERT_NO_FATAL_FAILURE(BeginPendingForever(ov, out));
    std::atomic<pid_t> readerTid{0};
    std::atomic<uint32_t> result{0};
    std::thread reader([&] {
        readerTid = ::gettid();
        uint32_t n = 0;
        result = plat::GetOverlappedResult(h_, &ov, &n, true) ? 0 : plat::GetLastError();
    });
    while (readerTid == 0) plat::Sleep(1);
    ASSERT_TRUE(WaitInSystemCall(readerTid, SYS_recvmsg));
    TakeTheNumber();
    const char data[] = "the application's own bytes";
    ASSERT_EQ(::send(app_[1], data, sizeof data, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof data));
    ::pthread_kill(reader.native_handle(), SIGUSR1);
    reader.join();
    ::sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_EQ(result.load(), plat::kErrorDeviceNotConnected);
    char got[sizeof data] = {};
    EXPECT_EQ(::recv(app_[0], got, sizeof got, MSG_DONTWAIT), static_cast<ssize_t>(sizeof data));
    EXPECT_STREQ(got, data);
    ExpectTheApplicationsSocketUntouched();
}

const char kApplicationsBytes[] = "the application's own bytes";

// Where the application's sweep meets the connection, for the step seam: the
// hook gives the number away once, at the step asked for.
struct Sweep {
    std::atomic<int> at{-1};
    bool pair = true;
    int app[2] = {-1, -1};
    std::atomic<int> number{-1};
};
Sweep g_sweep;

void SweepAt(plat::DeviceStep step, int sock) {
    if (static_cast<int>(step) != g_sweep.at.load()) return;
    g_sweep.at = -1;
    g_sweep.number = sock;
    if (!GiveTheNumberAway(sock, g_sweep.app, g_sweep.pair) ||
        (g_sweep.pair && ::send(g_sweep.app[1], kApplicationsBytes, sizeof kApplicationsBytes, MSG_NOSIGNAL) !=
                             static_cast<ssize_t>(sizeof kApplicationsBytes)))
        g_sweep.number = -2;
}

// Sets the step hook for one test, and takes it away again.
struct StepHook {
    explicit StepHook(void (*hook)(plat::DeviceStep, int)) { plat::SetDeviceStepForTest(hook); }
    ~StepHook() { plat::SetDeviceStepForTest(nullptr); }
};

// The application's bytes are still queued for it.
void ExpectTheApplicationsBytesThere(int fd) {
    char got[sizeof kApplicationsBytes] = {};
    EXPECT_EQ(::recv(fd, got, sizeof got, MSG_DONTWAIT), static_cast<ssize_t>(sizeof got));
    EXPECT_STREQ(got, kApplicationsBytes);
}

// A test host, and the application's sweep or fork at a step of a connection.
class ConnectionSweepTest : public HostFixture {};

// A sweep that meets a connection being opened, at each step that uses its number:
// the number is checked right before each, so the open fails, and the application's
// socket is not connected, read, written, shut or closed. The socket is one the
// application has not connected yet where a connect would show, else one end of a
// pair with the application's bytes queued.
TEST_F(ConnectionSweepTest, AnOpeningConnectionChecksItsNumberBeforeEachUse) {
    const std::string stale = host_->DeviceDir() + "/stale";
    ASSERT_TRUE(StaleSocket(stale));
    struct Case {
        const char* what;
        plat::DeviceStep at;
        bool served;  // the test host's device, else a socket nobody listens on
        bool pair;
    } cases[] = {
        {"before the connect", plat::DeviceStep::kConnect, true, false},
        {"before the host is asked for and the channel takes the socket", plat::DeviceStep::kAdopt, true, true},
        {"before a failed open closes it", plat::DeviceStep::kCloseOpening, false, true},
    };
    StepHook hook(SweepAt);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_sweep.pair = c.pair;
        g_sweep.number = -1;
        g_sweep.at = static_cast<int>(c.at);
        std::atomic<bool> done{false};
        std::atomic<plat::DeviceHandle> h{plat::kInvalidHandle};
        std::atomic<uint32_t> error{0};
        std::thread opener([&] {
            h = plat::OpenDevice(c.served ? path_ : stale);
            error = plat::GetLastError();
            done = true;
        });
        // An open that reads the application's socket waits for its end.
        const bool ended = testdrv::WaitFor([&] { return done.load(); }, kLimit);
        if (!ended && g_sweep.app[1] >= 0) ::shutdown(g_sweep.app[1], SHUT_WR);
        opener.join();
        g_sweep.at = -1;
        EXPECT_TRUE(ended) << "the open read the application's socket";
        ASSERT_GE(g_sweep.number.load(), 0) << "the step never came";
        EXPECT_EQ(h.load(), plat::kInvalidHandle);
        if (h != plat::kInvalidHandle) plat::CloseDevice(h);
        EXPECT_EQ(error.load(), plat::kErrorDeviceNotConnected);
        int* app = g_sweep.app;
        if (c.pair) {
            ExpectTheApplicationsBytesThere(app[0]);
            ExpectUntouched(app);
        } else {
            EXPECT_TRUE(IsOpen(app[0]));
            sockaddr_un peer{};
            socklen_t len = sizeof peer;
            EXPECT_EQ(::getpeername(app[0], reinterpret_cast<sockaddr*>(&peer), &len), -1)
                << "the application's socket was connected to " << peer.sun_path;
            EXPECT_EQ(errno, ENOTCONN);
        }
        for (int& fd : g_sweep.app) {
            if (fd >= 0) ::close(fd);
            fd = -1;
        }
    }
}

void NoteNumber(plat::DeviceStep step, int sock) {
    if (step == plat::DeviceStep::kConnect) g_sweep.number = sock;
}

// A malformed frame from the host: the reader shuts sending and reads the stream
// to its end, dropping what comes. Blocked in that drain's receive, it is
// interrupted by a signal of the application (installed without SA_RESTART) after
// the number changed hands: it checks again before it receives again, and takes
// none of the application's bytes. The host is the test's own socket here, which
// answers the open and then sends what no host sends.
TEST(ReusedNumber, TheDrainAfterAMalformedFrameChecksBeforeEachReceive) {
    const std::string path = ::testing::TempDir() + "trovan-drain-" + std::to_string(::getpid());
    ::unlink(path.c_str());
    const int listener = BoundSocket(path);
    ASSERT_GE(listener, 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    int served = -1;
    std::thread host([&] {
        served = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        namespace wire = plat::wire;
        const wire::ReplyBody created{0, 0, 0, 0};
        const wire::FrameHeader header{wire::kMagic, wire::kReply, 0, sizeof created, 0, 0};
        if (served >= 0) wire::SendFrame(served, header, &created, sizeof created);
    });
    plat::DeviceHandle h;
    {
        StepHook hook(NoteNumber);
        h = plat::OpenDevice(path);
    }
    host.join();
    ::close(listener);
    ::unlink(path.c_str());
    ASSERT_NE(h, plat::kInvalidHandle) << plat::LastOpenFailure();
    const int number = g_sweep.number;

    struct sigaction action {}, previous {};
    action.sa_handler = NoteSignal;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);
    std::atomic<pid_t> readerTid{0};
    std::atomic<bool> done{false};
    CallResult result{};
    std::thread reader([&] {
        readerTid = ::gettid();
        auto rec = Record(kImmediate, {1});
        int32_t out = 0;
        result = Call(h, rec.data(), DF_REQUEST_SIZE, &out, 4);
        done = true;
    });
    while (readerTid == 0) plat::Sleep(1);
    ASSERT_TRUE(WaitInSystemCall(readerTid, SYS_recvmsg)) << "the call never read for its reply";
    char junk[64];
    std::memset(junk, 0x5A, sizeof junk);
    ASSERT_EQ(::send(served, junk, sizeof junk, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof junk));
    ASSERT_TRUE(WaitInSystemCall(readerTid, SYS_recvfrom)) << "the reader never drained the stream";
    int app[2] = {-1, -1};
    ASSERT_TRUE(GiveTheNumberAway(number, app));
    ASSERT_EQ(::send(app[1], kApplicationsBytes, sizeof kApplicationsBytes, MSG_NOSIGNAL),
              static_cast<ssize_t>(sizeof kApplicationsBytes));
    ::pthread_kill(reader.native_handle(), SIGUSR1);
    // A drain that reads the application's socket reads it to its end.
    const bool ended = testdrv::WaitFor([&] { return done.load(); }, kLimit);
    if (!ended) ::shutdown(app[1], SHUT_WR);
    reader.join();
    ::sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_TRUE(ended) << "the drain read the application's socket";
    EXPECT_EQ(result.dispatch, plat::kErrorDeviceNotConnected);
    ExpectTheApplicationsBytesThere(app[0]);
    ExpectUntouched(app);
    EXPECT_TRUE(plat::CloseDevice(h));
    for (int fd : {app[0], app[1], served}) ::close(fd);
}

// The pipes between the test, a process that closes a handle and dies in the
// middle of it, and the child it forked there.
struct ForkAtClose {
    int forked[2] = {-1, -1};  // the child says it lives
    int hold[2] = {-1, -1};    // the child lives until its end is closed
};
ForkAtClose g_forkAtClose;

// In the closing process: a child is forked right before the close shuts the
// connection's sending side, and the closing process dies there.
void ForkAndDie(plat::DeviceStep step, int) {
    if (step != plat::DeviceStep::kCloseShutsSending) return;
    if (::fork() == 0) {
        ::alarm(60);  // ends a child that the test could not end
        (void)!::write(g_forkAtClose.forked[1], "c", 1);
        char c;
        (void)!::read(g_forkAtClose.hold[0], &c, 1);
        ::_exit(0);
    }
    ::_exit(0);
}

// A process forks while its CloseDevice has not yet shut the connection's sending
// side, and dies before it does: the child, which lives on, does not keep the
// connection, so the host is back at the descriptors it had before.
TEST_F(ConnectionSweepTest, AChildForkedWhileAHandleClosesDoesNotKeepItsConnection) {
    int fds = -1;
    ASSERT_TRUE(testdrv::WaitFor(
        [&] {
            const int now = testdrv::FdCount(host_->Pid());
            const bool same = now == fds;
            fds = now;
            ::usleep(50000);
            return same;
        },
        std::chrono::seconds(20)));
    ForkAtClose& p = g_forkAtClose;
    ASSERT_EQ(::pipe2(p.forked, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(p.hold, O_CLOEXEC), 0);
    struct Ends {
        ~Ends() {
            for (int* pair : {g_forkAtClose.forked, g_forkAtClose.hold})
                for (int i = 0; i < 2; ++i) {
                    if (pair[i] >= 0) ::close(pair[i]);
                    pair[i] = -1;
                }
        }
    } ends;
    const std::string path = path_;
    const pid_t closer = testdrv::ForkTiedChild([&] {
        ::close(p.forked[0]);
        ::close(p.hold[1]);
        const plat::DeviceHandle h = plat::OpenDevice(path);
        if (h == plat::kInvalidHandle) ::_exit(2);
        plat::SetDeviceStepForTest(ForkAndDie);
        plat::CloseDevice(h);
        ::_exit(3);
    });
    ASSERT_GT(closer, 0);
    ::close(p.forked[1]);
    p.forked[1] = -1;
    ::close(p.hold[0]);
    p.hold[0] = -1;
    int status = -1;
    ASSERT_EQ(::waitpid(closer, &status, 0), closer);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the closing process did not fork: " << status;
    char c = 0;
    ASSERT_EQ(::read(p.forked[0], &c, 1), 1) << "the child did not live";
    EXPECT_TRUE(testdrv::WaitFor([&] { return testdrv::FdCount(host_->Pid()) == fds; }, std::chrono::seconds(30)))
        << "the host holds " << testdrv::FdCount(host_->Pid()) - fds << " descriptors more while the child lives";
}
}  // namespace
}  // namespace channeltest

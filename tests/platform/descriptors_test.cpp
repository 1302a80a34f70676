// The descriptors the platform keeps, in a program that closes descriptors it does
// not own (a daemon's sweep) and opens files that get the numbers: a number that
// changed hands is never written to or closed by us.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../support/child_answer.h"
#include "../support/given_number.h"
#include "../support/proc_entries.h"
#include "../support/wait_for.h"
#include "platform/debug_output.h"
#include "platform/descriptors.h"
#include "platform/errors.h"
#include "platform/pipe.h"
#include "platform/registry.h"
#include "platform/section.h"
#include "platform/text_file.h"

namespace {

// The number that names `path` now, or -1.
int Naming(const std::string& path) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        if (std::filesystem::read_symlink(entry.path(), error) == path) return std::atoi(entry.path().filename().c_str());
    }
    return -1;
}

class ReusedNumberTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/trovan-descriptors-test-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
    }
    void TearDown() override {
        if (app_ >= 0) ::close(app_);
        ::unsetenv("TROVAN_DEBUG_OUTPUT");
        std::filesystem::remove_all(dir_);
    }

    // The program closes `fd` and opens a file of its own that gets the number.
    void Reuse(int fd) { ReuseFor(fd, ::open((dir_ + "/app").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)); }
    // The program closes `fd` and gives the number to its own descriptor `app`.
    void ReuseFor(int fd, int app) {
        ASSERT_GE(fd, 3);
        ASSERT_GE(app, 0);
        ::close(fd);
        app_ = app;
        if (app_ != fd) {
            ASSERT_EQ(::dup2(app_, fd), fd);
            ::close(app_);
            app_ = fd;
        }
    }

    // The program's file is still open and nothing was written to it.
    void ExpectTheProgramsFileUntouched() {
        EXPECT_NE(::fcntl(app_, F_GETFD), -1);
        struct stat st {};
        ASSERT_EQ(::fstat(app_, &st), 0);
        EXPECT_EQ(st.st_size, 0);
    }

    std::string dir_;
    int app_ = -1;
};

TEST_F(ReusedNumberTest, ASectionClosesNoNumberItNoLongerHolds) {
    plat::SharedSection section;
    ASSERT_TRUE(section.Open("Reused", 64, nullptr)) << section.error();
    Reuse(Naming(dir_ + "/trovan-section-Reused"));
    section.Close();
    ExpectTheProgramsFileUntouched();
}

sockaddr_un PipeAddress(const std::string& pipeName) {
    const std::string path = plat::PipePath(pipeName);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return addr;
}

// A socket listening as the server of the pipe `pipeName`, which leaves up to
// `backlog` connections waiting for it to accept them; -1 when it cannot listen.
int ListeningOn(const std::string& pipeName, int backlog = 4) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un addr = PipeAddress(pipeName);
    if (fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd, backlog) == 0)
        return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

// A log server whose queue of connections stays full (it never accepts) is given a
// moment and then taken as not there: the logging call that connects goes on.
TEST_F(ReusedNumberTest, APipeWhoseServerDoesNotAcceptIsGivenUpInTime) {
    const int server = ListeningOn("StuckPipe", 0);
    ASSERT_GE(server, 0);
    // The one connection a queue of length 0 holds: the queue is full after it.
    const sockaddr_un addr = PipeAddress("StuckPipe");
    const int queued = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::connect(queued, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    const auto answer = testdrv::AnswerFromChild([] {
        const plat::PipeHandle h = plat::ConnectPipe("StuckPipe");
        return std::string(h == plat::kInvalidPipe ? "given up" : "connected");
    });
    EXPECT_EQ(answer.value_or("the connect waited on"), "given up");
    ::close(queued);
    ::close(server);
}

TEST_F(ReusedNumberTest, APipeWritesToAndClosesNoNumberItNoLongerHolds) {
    const int server = ListeningOn("ReusedPipe");
    ASSERT_GE(server, 0);
    const plat::PipeHandle h = plat::ConnectPipe("ReusedPipe");
    ASSERT_NE(h, plat::kInvalidPipe);
    // The number goes to a socket of the program's own, where a record sent to it
    // would arrive.
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    const int peer = pair[1];
    ReuseFor(h, pair[0]);
    EXPECT_FALSE(plat::PipeAvailable(h));
    EXPECT_FALSE(plat::WritePipe(h, "record", 6));
    plat::ClosePipe(h);
    EXPECT_NE(::fcntl(app_, F_GETFD), -1) << "the program's socket was closed";
    char received[8];
    EXPECT_EQ(::recv(peer, received, sizeof received, MSG_DONTWAIT), -1) << "the record reached the program's socket";
    EXPECT_EQ(errno, EAGAIN);
    ::close(peer);
    ::close(server);
}

// The program's socket is open, and nothing of the pipe's reached it: nothing was
// sent through the pair, and the socket it had not connected is still not connected.
void ExpectTheProgramsSocketUntouched(const int app[2]) {
    ASSERT_NE(::fcntl(app[0], F_GETFD), -1) << "the program's socket was closed";
    if (app[1] >= 0) {
        char c;
        EXPECT_EQ(::recv(app[1], &c, 1, MSG_DONTWAIT), -1) << "bytes of the pipe reached the program's socket";
        EXPECT_EQ(errno, EAGAIN);
    } else {
        sockaddr_un peer{};
        socklen_t len = sizeof peer;
        EXPECT_EQ(::getpeername(app[0], reinterpret_cast<sockaddr*>(&peer), &len), -1)
            << "the program's socket was connected to " << peer.sun_path;
        EXPECT_EQ(errno, ENOTCONN);
    }
}

// The server takes and drops every connection that waits for it; false when none waited.
bool DropWaitingConnections(int server) {
    bool dropped = false;
    pollfd pending{server, POLLIN, 0};
    while (::poll(&pending, 1, 0) == 1) {
        const int peer = ::accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
        if (peer < 0) break;
        ::close(peer);
        dropped = true;
    }
    return dropped;
}

void CloseAll(std::vector<int>& fds) {
    for (int fd : fds)
        if (fd >= 0) ::close(fd);
    fds.clear();
}

constexpr uint32_t kErrorFileNotFound = 2;
constexpr uint32_t kErrorBrokenPipe = 109;

// Where the program's sweep meets a pipe connection being made, for the step seam:
// the hook gives the number away once, at the step asked for.
struct Sweep {
    std::atomic<int> at{-1};
    bool pair = false;
    int app[2] = {-1, -1};
    std::atomic<int> number{-1};  // the number given away; -2 when that failed

    // The number goes to a socket pair of the program's, or with `withPair` false
    // to a socket it has not connected, at `step` of the next connection.
    void GiveAwayAt(plat::PipeStep step, bool withPair) {
        pair = withPair;
        number = -1;
        at = static_cast<int>(step);
    }
};
Sweep g_sweep;

void SweepAt(plat::PipeStep step, int fd) {
    if (static_cast<int>(step) != g_sweep.at.load()) return;
    g_sweep.at = -1;
    g_sweep.number = testdrv::GiveTheNumberAway(fd, g_sweep.app, g_sweep.pair) ? fd : -2;
}

// Sets the step hook for one test, and takes it away again.
struct PipeStepHook {
    explicit PipeStepHook(void (*hook)(plat::PipeStep, int)) { plat::SetPipeStepForTest(hook); }
    ~PipeStepHook() { plat::SetPipeStepForTest(nullptr); }
};

// A sweep that meets a connection being made, at each step that uses its number: the
// number is checked right before each, so the connect fails, and the program's
// socket is not connected, written to or closed. The socket is one the program has
// not connected yet where a connect would show, else one end of a pair.
TEST_F(ReusedNumberTest, AConnectingPipeChecksItsNumberBeforeEachUse) {
    const int server = ListeningOn("SweptPipe");
    ASSERT_GE(server, 0);
    struct Case {
        const char* what;
        plat::PipeStep at;
        const char* pipe;  // one the server listens on, else one that nobody serves
        bool pair;
    } cases[] = {
        {"before the connect", plat::PipeStep::kConnect, "SweptPipe", false},
        {"before a failed connect closes it", plat::PipeStep::kCloseFailedConnect, "UnservedPipe", true},
    };
    PipeStepHook hook(SweepAt);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_sweep.GiveAwayAt(c.at, c.pair);
        const plat::PipeHandle h = plat::ConnectPipe(c.pipe);
        const uint32_t error = plat::GetLastError();
        g_sweep.at = -1;
        EXPECT_GE(g_sweep.number.load(), 0) << "the step never came";
        EXPECT_EQ(h, plat::kInvalidPipe) << "the pipe took the program's socket";
        if (h == plat::kInvalidPipe) {
            EXPECT_EQ(error, kErrorFileNotFound);
        }
        if (g_sweep.number >= 0) ExpectTheProgramsSocketUntouched(g_sweep.app);
        EXPECT_FALSE(DropWaitingConnections(server)) << "a connection reached the server";
        if (h != plat::kInvalidPipe) plat::ClosePipe(h);
        for (int& fd : g_sweep.app) {
            if (fd >= 0) ::close(fd);
            fd = -1;
        }
    }
    ::close(server);
}

void NoteSignal(int) {}

void NoteNumber(plat::PipeStep step, int fd) {
    if (step == plat::PipeStep::kConnect) g_sweep.number = fd;
}

// Generous: only a call that never comes or never ends reaches it.
constexpr std::chrono::seconds kLimit{10};

// A call of the pipe waits in the kernel on its number (a connect for room in the
// server's backlog, a send for room in the socket, which the server never reads);
// the program gives the number to one end of a socket pair of its own and a signal
// of the program's (installed without SA_RESTART) interrupts the call. The number is
// checked again before the call is made again: the call fails, and the program's
// socket is not connected, written to or closed, also by the close of the pipe.
TEST_F(ReusedNumberTest, APipeCallInterruptedAfterTheNumberChangedHandsIsNotMadeAgain) {
    struct sigaction action {}, previous {};
    action.sa_handler = NoteSignal;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);
    struct Restore {
        const struct sigaction& previous;
        ~Restore() { ::sigaction(SIGUSR1, &previous, nullptr); }
    } restore{previous};
    PipeStepHook hook(NoteNumber);
    // The pipe's waits last until the test ends them.
    struct LongWait {
        LongWait() { plat::SetPipeWaitForTest(600000); }
        ~LongWait() { plat::SetPipeWaitForTest(-1); }
    } longWait;
    struct Case {
        const char* what;
        bool write;  // a write on a connection made before, else the connect
        long call;   // the system call it waits in
        uint32_t error;
    } cases[] = {
        {"a connect waiting for room in the server's backlog", false, SYS_connect, kErrorFileNotFound},
        {"a write waiting for room in the socket", true, SYS_sendto, kErrorBrokenPipe},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string pipe = c.write ? "InterruptedWrite" : "InterruptedConnect";
        const int server = ListeningOn(pipe, c.write ? 4 : 0);
        ASSERT_GE(server, 0);
        std::vector<int> fds{server};
        // A connect waits while the backlog is full, a send while the socket is: the
        // call is interrupted before it sent anything, so it fails with EINTR.
        plat::PipeHandle h = plat::kInvalidPipe;
        bool full = false;
        if (c.write) {
            h = plat::ConnectPipe(pipe);
            ASSERT_NE(h, plat::kInvalidPipe);
            static const char chunk[65536] = {};
            for (int i = 0; i < 1000 && !full; ++i)
                full = ::send(h, chunk, sizeof chunk, MSG_DONTWAIT | MSG_NOSIGNAL) < 0 && errno == EAGAIN;
        } else {
            const sockaddr_un addr = PipeAddress(pipe);
            for (int i = 0; i < 64 && !full; ++i) {
                fds.push_back(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
                full = ::connect(fds.back(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) < 0 &&
                       errno == EAGAIN;
            }
        }
        if (!full) CloseAll(fds);
        ASSERT_TRUE(full) << "no room was left to wait for";

        g_sweep.number = -1;
        std::atomic<pid_t> tid{0};
        std::atomic<bool> done{false};
        std::atomic<bool> succeeded{false};
        std::atomic<uint32_t> error{0};
        std::atomic<plat::PipeHandle> made{plat::kInvalidPipe};
        std::thread caller([&] {
            tid = static_cast<pid_t>(::gettid());
            if (c.write) {
                const std::vector<char> record(512, 'r');
                succeeded = plat::WritePipe(h, record.data(), record.size());
            } else {
                made = plat::ConnectPipe(pipe);
                succeeded = made != plat::kInvalidPipe;
            }
            error = plat::GetLastError();
            done = true;
        });
        // The connect's number as the step seam gives it, which also orders the
        // making of the socket before the program's taking of the number.
        const auto number = [&] { return c.write ? h : g_sweep.number.load(); };
        const bool waiting = testdrv::WaitFor(
            [&] { return tid != 0 && number() >= 0 && testdrv::FirstArgumentIn(tid, c.call) == number(); }, kLimit);
        EXPECT_TRUE(waiting) << "the call never waited in the kernel";
        int app[2] = {-1, -1};
        const bool given = waiting && testdrv::GiveTheNumberAway(number(), app, true);
        EXPECT_TRUE(given);
        if (given) ::pthread_kill(caller.native_handle(), SIGUSR1);
        // A connect made again on the program's socket waits in the full backlog, and
        // a call the signal did not end still waits: then the server takes and drops
        // the connections that wait for it, which ends either.
        const bool ended = given && testdrv::WaitFor([&] { return done.load(); }, kLimit);
        EXPECT_TRUE(!given || ended) << "the call was made again and waits";
        if (!ended) DropWaitingConnections(server);
        caller.join();
        if (given) {
            if (succeeded) {
                ADD_FAILURE() << "the call used the program's socket";
            } else {
                EXPECT_EQ(error.load(), c.error);
            }
            plat::ClosePipe(c.write ? h : made.load());
            ExpectTheProgramsSocketUntouched(app);
        }
        CloseAll(fds);
        for (int fd : app)
            if (fd >= 0) ::close(fd);
    }
}

// A program started with one of its standard descriptors closed (a service's): a
// descriptor the platform takes lands at 3 or above, and the closed number stays
// free for the program, whichever of the three it is.
using StandardNumberTest = ReusedNumberTest;
TEST_F(StandardNumberTest, ATakenDescriptorLandsAboveTheClosedStandardNumber) {
    for (int closed = 0; closed <= 2; ++closed) {
        SCOPED_TRACE("standard descriptor " + std::to_string(closed) + " closed");
        // The other two open (whatever the test started with), the three put back at
        // the end; nothing is reported while one is closed.
        int saved[3];
        for (int fd = 0; fd <= 2; ++fd) {
            saved[fd] = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
            if (saved[fd] < 0) {
                ASSERT_EQ(::open("/dev/null", O_RDWR), fd);
            }
        }
        ::close(closed);
        const int opened = ::open((dir_ + "/taken").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        const int taken = plat::AboveStandard(opened);
        const bool free = ::fcntl(closed, F_GETFD) == -1 && errno == EBADF;
        const bool closeOnExec = (::fcntl(taken, F_GETFD) & FD_CLOEXEC) != 0;
        ::close(taken);
        for (int fd = 0; fd <= 2; ++fd) {
            if (saved[fd] < 0) {
                ::close(fd);
            } else {
                ::dup2(saved[fd], fd);
                ::close(saved[fd]);
            }
        }
        EXPECT_EQ(opened, closed) << "the open got the closed number";
        EXPECT_GE(taken, 3);
        EXPECT_TRUE(closeOnExec);
        EXPECT_TRUE(free) << "the taken descriptor still holds the closed number";
    }
}

// The debugger output's file is opened again, and the line goes there.
TEST_F(ReusedNumberTest, TheDebugOutputFileIsOpenedAgain) {
    const std::string path = dir_ + "/debug.out";
    ::setenv("TROVAN_DEBUG_OUTPUT", path.c_str(), 1);
    plat::OutputDebugString("one\n");
    Reuse(Naming(path));
    plat::OutputDebugString("two\n");
    ExpectTheProgramsFileUntouched();
    std::string text(64, '\0');
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    text.resize(static_cast<size_t>(std::max<ssize_t>(0, ::read(fd, text.data(), text.size()))));
    ::close(fd);
    EXPECT_EQ(text, "one\ntwo\n");
}

// A file read for a moment whose number the program closes and reuses while it is
// read: the next read finds the number changed hands and fails, and the reader's
// close leaves the program's file open.
TEST_F(ReusedNumberTest, AFileBeingReadNeitherReadsNorClosesANumberItNoLongerHolds) {
    const std::string path = dir_ + "/long.txt";
    std::ofstream(path) << std::string(3 * 4096, 'x') << "\nend\n";
    std::string line;
    {
        plat::TextFileReader reader(path.c_str(), 1 << 20);
        ASSERT_TRUE(reader.IsOpen());
        const int number = Naming(path);
        ASSERT_GE(number, 3);
        EXPECT_TRUE(::fcntl(number, F_GETFD) & FD_CLOEXEC);
        ASSERT_TRUE(reader.NextField(line, 'x', 1));  // the first buffer's worth is read
        Reuse(number);
        EXPECT_FALSE(reader.NextLine(line));
        EXPECT_EQ(reader.Error(), EBADF);
    }
    ExpectTheProgramsFileUntouched();
}

std::string g_opened;  // what the readers opened, in a child
void NoteOpened(const char* path, int fd) {
    g_opened += std::string(path) + " " + std::to_string(fd >= 3) +
                std::to_string((::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0) + ";";
}

// A program started with descriptors 0 to 2 closed: the registry store is read through
// the platform's reader, above the standard numbers and close-on-exec.
TEST_F(StandardNumberTest, TheRegistryStoreIsReadAboveTheStandardNumbers) {
    const std::string store = dir_ + "/registry";
    ::setenv("TROVAN_REGISTRY_FILE", store.c_str(), 1);
    ASSERT_TRUE(plat::RegistrySetDword("HKEY_CURRENT_USER\\Software\\Std", "Value", 7));
    const auto answer = testdrv::AnswerFromChild([] {
        plat::SetTextFileOpenedForTest(NoteOpened);
        for (int fd = 0; fd <= 2; ++fd) ::close(fd);
        uint32_t value = 0;
        const bool read = plat::RegistryGetDword("HKEY_CURRENT_USER\\Software\\Std", "Value", value);
        return std::to_string(read) + std::to_string(value) + " " + g_opened;
    });
    ::unsetenv("TROVAN_REGISTRY_FILE");
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, "17 " + store + " 11;");
}

}  // namespace

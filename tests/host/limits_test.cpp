// What the host does when the system runs short or a file at start never opens: the
// bound on control sessions, an accept loop at the descriptor limit, the raised
// descriptor limit, a start that gets no thread, and the stop signals while the host
// waits for a FIFO before it is ready.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "host/channel_server.h"
#include "host/control_server.h"
#include "host/host.h"
#include "host_process.h"
#include "platform/device_io.h"
#include "platform/errors.h"
#include "proc_entries.h"
#include "raw_client.h"
#include "test_driver.h"
#include "tied_child.h"
#include "trovan/protocol.h"
#include "scratch.h"
#include "wait_for.h"

namespace {

using namespace std::chrono_literals;

// A folder of the test's own.
class Scratch : public testdrv::Scratch {
public:
    Scratch() : testdrv::Scratch("trovan-limits") {}
};

// A connected socket to the Unix socket at `path`; -1 when the connect failed.
int ConnectTo(const std::string& path, bool nonBlocking = false) {
    const int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0), 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    if (::connect(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(sock);
        return -1;
    }
    return sock;
}

// One line from `sock` (without its newline), waiting at most `limit`; what came
// before the end of the stream or the limit otherwise.
std::string LineFrom(int sock, std::chrono::milliseconds limit = 30s) {
    std::string line;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{sock, POLLIN, 0};
        if (::poll(&p, 1, 100) != 1) continue;
        char c;
        if (::read(sock, &c, 1) != 1) break;
        if (c == '\n') break;
        line += c;
    }
    return line;
}

// Asks "list" on a session; its last line ("ok" or "error ...").
std::string Ask(int sock) {
    if (::send(sock, "list\n", 5, MSG_NOSIGNAL) != 5) return "send failed";
    for (;;) {
        const std::string line = LineFrom(sock);
        if (line.empty() || line == "ok" || line.rfind("error", 0) == 0) return line;
    }
}

// Whether the stream on `sock` ends within `limit`.
bool EndsWithin(int sock, std::chrono::milliseconds limit) {
    return testdrv::WaitFor(
        [&] {
            pollfd p{sock, POLLIN, 0};
            char c;
            return ::poll(&p, 1, 0) == 1 && ::recv(sock, &c, 1, MSG_DONTWAIT) == 0;
        },
        limit);
}

// A control session waits only so long for a command line and for room for its
// answer (here 1 s each): a peer that sends nothing, one that sends part of a line
// and no more, and one that never reads its answers hold no session past it. The
// idle ones are told why.
TEST(HostLimitsTest, ControlSessionsThatWaitPastTheirBoundsAreClosed) {
    struct ShortBounds {
        ShortBounds() { host::SetControlSessionBoundsForTest(1s, 1s); }
        ~ShortBounds() { host::SetControlSessionBoundsForTest(0s, 0s); }
    } bounds;
    const std::string idleLine = "error no command for 1 s; the session is closed";
    struct Case {
        const char* name;
        std::function<void(int)> hold;  // what the peer does after one answered command
        bool toldWhy;
    } cases[] = {
        {"sends nothing", [](int) {}, true},
        {"part of a line", [](int sock) { ASSERT_EQ(::send(sock, "lis", 3, MSG_NOSIGNAL), 3); }, true},
        {"never reads",
         [](int sock) {
             // Commands until the host's answers and these lines fill the sockets.
             const auto end = std::chrono::steady_clock::now() + 30s;
             while (std::chrono::steady_clock::now() < end &&
                    ::send(sock, "list\n", 5, MSG_NOSIGNAL | MSG_DONTWAIT) == 5) {
             }
         },
         false},
    };
    Scratch scratch;
    // The control server alone, over a host that is not started.
    host::Host host(testdrv::CreateTestDriver, scratch.Root() + "/devices");
    host::ControlServer server(host, scratch.Root() + "/control");
    std::string error;
    ASSERT_TRUE(server.Start(error)) << error;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int sock = ConnectTo(scratch.Root() + "/control");
        ASSERT_GE(sock, 0);
        ASSERT_EQ(Ask(sock), "ok");  // served: the session counts
        c.hold(sock);
        EXPECT_TRUE(testdrv::WaitFor([&] { return server.SessionCount() == 0; }, 60s)) << server.SessionCount();
        if (c.toldWhy) {
            EXPECT_EQ(LineFrom(sock), idleLine);
            EXPECT_TRUE(EndsWithin(sock, 30s));
        }
        ::close(sock);
    }
    server.Stop();
}

// Past kMaxControlSessions a newcomer is told why and closed; the sessions that
// are open go on, and once one has ended a newcomer is served again.
TEST(HostLimitsTest, ControlSessionsPastTheBoundAreRefusedWithTheReason) {
    Scratch scratch;
    host::Host host(testdrv::CreateTestDriver, scratch.Root() + "/devices");
    std::string error;
    ASSERT_TRUE(host.Start(error)) << error;
    const std::string control = scratch.Root() + "/devices/control";
    std::vector<int> sessions;
    for (size_t i = 0; i < host::kMaxControlSessions; ++i) {
        const int sock = ConnectTo(control);
        ASSERT_GE(sock, 0);
        ASSERT_EQ(Ask(sock), "ok") << i;  // accepted and served: it counts
        sessions.push_back(sock);
    }
    const int refused = ConnectTo(control);
    ASSERT_GE(refused, 0);
    EXPECT_EQ(LineFrom(refused), "error too many control sessions (64 at most); try again once one has ended");
    EXPECT_TRUE(EndsWithin(refused, 30s));
    ::close(refused);
    EXPECT_EQ(Ask(sessions.front()), "ok");
    ::close(sessions.back());
    sessions.pop_back();
    // The closed session ends on its own thread: a newcomer may be refused until then.
    std::string answer;
    EXPECT_TRUE(testdrv::WaitFor(
        [&] {
            const int sock = ConnectTo(control);
            answer = sock < 0 ? "no connect" : Ask(sock);
            if (answer == "ok") {
                sessions.push_back(sock);
            } else if (sock >= 0) {
                ::close(sock);
            }
            return answer == "ok";
        },
        30s))
        << answer;
    for (int sock : sessions) ::close(sock);
    host.Shutdown();
}

// Past the host's bound on channel connections, all its devices together, a
// newcomer's open fails with 71 and says why; the connections open go on being
// served, those that hold part of a frame header too, and once one has ended a
// newcomer is served again. The bound is small here; the host's own is
// kMaxChannelConnections.
TEST(HostLimitsTest, ChannelConnectionsPastTheBoundAreRefusedWithTheReason) {
    constexpr size_t kBound = 8;
    Scratch scratch;
    host::Host host(testdrv::CreateTestDriver, scratch.Root() + "/devices", kBound);
    std::string error;
    ASSERT_TRUE(host.Start(error)) << error;
    std::vector<std::string> paths;
    for (int i = 0; i < 2; ++i) {
        host::Board board;
        board.bus = testdrv::MakeStubBus();
        ASSERT_EQ(host.AddBoard(board, error), i) << error;
        paths.push_back(scratch.Root() + "/devices/" + TROVAN_INTERFACE_CLASS + "/VQADevice" + std::to_string(i));
    }
    const plat::DeviceHandle open = plat::OpenDevice(paths[0]);
    ASSERT_NE(open, plat::kInvalidHandle);
    auto served = [&] {
        DF_SLOT record[DF_REQUEST_SLOTS] = {testdrv::kImmediate, 7};
        int32_t out[2] = {};
        uint32_t bytes = 0;
        return plat::DeviceIoControl(open, IOCTL_VEXAKORD_REQUEST, record, DF_REQUEST_SIZE, out, sizeof out, &bytes,
                                     nullptr) &&
               out[1] == 8;  // word i: slot 1 + i
    };
    // The rest of the bound, on both devices, each holding part of a frame header.
    std::vector<std::unique_ptr<testdrv::RawClient>> held;
    const plat::wire::FrameHeader header{plat::wire::kMagic, plat::wire::kRequest, 0, 0, 0, 0};
    for (size_t i = 1; i < kBound; ++i) {
        held.push_back(std::make_unique<testdrv::RawClient>(paths[i % 2]));
        ASSERT_TRUE(held.back()->Connected()) << i;
        ASSERT_EQ(held.back()->Open(), 0) << i;
        ASSERT_TRUE(held.back()->SendRaw(&header, sizeof header / 2)) << i;
    }
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        EXPECT_EQ(plat::OpenDevice(path), plat::kInvalidHandle);
        EXPECT_EQ(plat::GetLastError(), plat::kErrorRequestNotAccepted);
        EXPECT_EQ(plat::LastOpenFailure(), "the host serves as many connections as it takes; close one first (error 71)");
        testdrv::RawClient refused(path);
        ASSERT_TRUE(refused.Connected());
        EXPECT_EQ(refused.Open(), static_cast<int>(host::kErrorRequestNotAccepted));
        EXPECT_TRUE(refused.DrainToEnd(30000));
    }
    EXPECT_TRUE(served());
    // One ends (on its own thread): a newcomer is served once it is over.
    held.pop_back();
    plat::DeviceHandle newcomer = plat::kInvalidHandle;
    EXPECT_TRUE(testdrv::WaitFor(
        [&] {
            newcomer = plat::OpenDevice(paths[0]);
            return newcomer != plat::kInvalidHandle;
        },
        30s))
        << plat::LastOpenFailure();
    if (newcomer != plat::kInvalidHandle) plat::CloseDevice(newcomer);
    EXPECT_TRUE(served());
    plat::CloseDevice(open);
    held.clear();
    host.Shutdown();
}

// The CPU time, in clock ticks, that the thread of `pid` named `name` has used;
// -1 when there is no such thread.
long ThreadTicks(pid_t pid, const std::string& name) {
    const pid_t tid = testdrv::ThreadNamed(pid, name);
    if (tid < 0) return -1;
    const std::string user = testdrv::ThreadStatField(pid, tid, 14), system = testdrv::ThreadStatField(pid, tid, 15);
    return user.empty() || system.empty() ? -1 : std::stol(user) + std::stol(system);
}

// At its descriptor limit the host cannot take a queued connection. Its accept
// thread rests instead of trying again at once (which would spin on the ready
// listener), each rest twice the one before up to a second, the sessions it has go
// on, and the queued one is served once a descriptor is free again.
TEST(HostLimitsTest, AcceptAtTheDescriptorLimitRestsAndServesTheRest) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "not yet tried under ThreadSanitizer (the test is not among those it runs)";
#endif
    // Under UBSan the vptr check of an object whose type it has not yet seen first
    // tests that the object's vtable is readable by writing it into a new pipe. At
    // the limit the pipe fails with EMFILE, and the check reports a sound object as
    // one of the wrong type: a session thread's state, destroyed as the thread ends
    // with one descriptor free. That one check, at that one header, is let pass in
    // this host; AddressSanitizer still watches the object's lifetime.
    Scratch scratch;
    const std::string suppressions = scratch.Root() + "/ubsan.supp";
    std::ofstream(suppressions) << "vptr:bits/std_thread.h\n";
    const char* ubsan = std::getenv("UBSAN_OPTIONS");
    testdrv::HostProcess host(TROVAN_HOST, std::vector<std::string>{},
                              {"UBSAN_OPTIONS=" + std::string(ubsan ? ubsan : "") + ":suppressions=" + suppressions});
    ASSERT_TRUE(host.Ready());
    const std::string control = host.DeviceDir() + "/control";
    const int first = ConnectTo(control);
    ASSERT_GE(first, 0);
    ASSERT_EQ(Ask(first), "ok");
    // Room for two more sessions, then none: the limit lies just past the second
    // free number (descriptors open above it stay usable).
    const std::string fds = "/proc/" + std::to_string(host.Pid()) + "/fd";
    std::set<int> open;
    DIR* dir = ::opendir(fds.c_str());
    ASSERT_NE(dir, nullptr);
    while (const dirent* entry = ::readdir(dir))
        if (entry->d_name[0] != '.') open.insert(std::atoi(entry->d_name));
    ::closedir(dir);
    int number = 0;
    for (int free = 0; free < 2; ++number)
        if (!open.count(number)) ++free;
    const rlimit low{static_cast<rlim_t>(number), static_cast<rlim_t>(number)};
    ASSERT_EQ(::prlimit(host.Pid(), RLIMIT_NOFILE, &low, nullptr), 0) << std::strerror(errno);
    std::vector<int> served;
    for (int i = 0; i < 2; ++i) {
        served.push_back(ConnectTo(control));
        ASSERT_EQ(Ask(served.back()), "ok") << i;
    }
    const int queued = ConnectTo(control, true);
    ASSERT_GE(queued, 0);
    ASSERT_EQ(::send(queued, "list\n", 5, MSG_NOSIGNAL), 5);
    // The queued connection stays unserved while the host is short; meanwhile its
    // accept thread uses next to no processor time, and wakes from a rest only a few
    // times: rests of 10 ms doubling up to a second make about 8 + W wakes in W
    // seconds, rests that never doubled 100 a second (a slow machine makes each rest
    // longer, never shorter).
    const pid_t acceptor = testdrv::ThreadNamed(host.Pid(), "accept control");
    ASSERT_GE(acceptor, 0);
    const long before = ThreadTicks(host.Pid(), "accept control");
    const long long asleep = testdrv::VoluntarySwitches(host.Pid(), acceptor);
    ASSERT_GE(before, 0);
    ASSERT_GE(asleep, 0);
    const auto waited = std::chrono::steady_clock::now();
    ::usleep(2000 * 1000);
    const long spent = ThreadTicks(host.Pid(), "accept control") - before;
    const long long woken = testdrv::VoluntarySwitches(host.Pid(), acceptor) - asleep;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - waited).count();
    EXPECT_LT(spent, ::sysconf(_SC_CLK_TCK) / 5) << "ticks in " << wall << " s";
    EXPECT_LT(woken, 12 + 2 * wall) << "wakes of the accept thread in " << wall << " s";
    for (int sock : served) EXPECT_EQ(Ask(sock), "ok");
    EXPECT_EQ(Ask(first), "ok");
    // A descriptor comes free: the queued connection is taken and answered.
    ::close(served.back());
    served.pop_back();
    pollfd p{queued, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 30000), 1);
    ::fcntl(queued, F_SETFL, 0);
    std::string last;
    for (std::string line; !(line = LineFrom(queued)).empty() && line != "ok";) last = line;
    EXPECT_NE(last.find("VQADevice0"), std::string::npos) << last;
    for (int sock : served) ::close(sock);
    ::close(queued);
    ::close(first);
    // Once the session threads are gone (a sanitizer's report is made as one ends), a
    // host that failed a check has exited 1 and says so here.
    const std::string session = "control " + std::to_string(::getpid());
    EXPECT_TRUE(testdrv::WaitFor([&] { return ThreadTicks(host.Pid(), session) < 0; }, 60s));
    const int status = host.Terminate();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// The host raises its soft descriptor limit to the hard one at start.
TEST(HostLimitsTest, SoftDescriptorLimitIsRaisedToTheHardOne) {
    Scratch scratch;
    const std::string dir = scratch.Root() + "/devices";
    const pid_t pid = testdrv::ForkTiedChild([&] {
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = 200;
        if (limit.rlim_max < 400) ::_exit(125);
        ::setrlimit(RLIMIT_NOFILE, &limit);
        ::execl(TROVAN_HOST, TROVAN_HOST, "--device-dir", dir.c_str(), static_cast<char*>(nullptr));
    });
    ASSERT_GT(pid, 0);
    rlimit seen{};
    EXPECT_TRUE(testdrv::WaitFor(
        [&] {
            struct stat st;
            return ::lstat((dir + "/control").c_str(), &st) == 0 || ::waitpid(pid, nullptr, WNOHANG) == pid;
        },
        30s));
    ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, nullptr, &seen), 0);
    EXPECT_EQ(seen.rlim_cur, seen.rlim_max);
    EXPECT_GE(seen.rlim_cur, 400u);
    ::kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A board file or the trace file may be a FIFO that nobody writes: the host waits
// for it before it is ready. Each stop signal ends it then too (status 0), and it
// leaves nothing behind: no device directory, lock or socket.
TEST(HostLimitsTest, StopSignalsEndAHostWaitingForAFifoAtStart) {
    struct Case {
        const char* what;
        bool board;  // the FIFO is a board file; else the trace file
    } cases[] = {{"board file", true}, {"trace file", false}};
    for (const Case& c : cases) {
        for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
            SCOPED_TRACE(std::string(c.what) + " " + std::to_string(signal));
            Scratch scratch;
            const std::string fifo = scratch.Root() + "/fifo";
            const std::string dir = scratch.Root() + "/devices";
            ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
            const std::string trace = "TROVAN_KERNEL_TRACE=" + fifo;
            const pid_t pid = testdrv::ForkTiedChild([&] {
                if (c.board) {
                    ::execl(TROVAN_HOST, TROVAN_HOST, "--device-dir", dir.c_str(), "--board", fifo.c_str(),
                            static_cast<char*>(nullptr));
                } else {
                    ::putenv(const_cast<char*>(trace.c_str()));
                    ::execl(TROVAN_HOST, TROVAN_HOST, "--device-dir", dir.c_str(), static_cast<char*>(nullptr));
                }
            });
            ASSERT_GT(pid, 0);
            ASSERT_TRUE(testdrv::WaitFor([&] { return testdrv::WaitsInOpen(pid); }, 30s));
            ::kill(pid, signal);
            int status = -1;
            const bool ended = testdrv::WaitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 30s);
            if (!ended) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
            }
            EXPECT_TRUE(ended) << "the signal did not end the host";
            EXPECT_TRUE(ended && WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
            struct stat st;
            EXPECT_NE(::lstat(dir.c_str(), &st), 0) << "the device directory was left";
        }
    }
}

// A start that gets no thread or memory fails with its message and status 1, and
// leaves nothing behind: the address space is cut so that the host runs short at
// one point or another of its start (its first thread's stack cannot be had at
// all; or 16 boards' threads outgrow it), whichever thread or block that is. Each
// thread's stack is as large as the stack limit, so a few of them fill the space
// whatever the program's own size is.
TEST(HostLimitsTest, StartShortOfThreadsFailsWithItsMessageAndLeavesNothing) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer needs more address space than this leaves";
#endif
    Scratch scratch;
    std::vector<std::string> sixteen;
    for (int i = 0; i < 16; ++i) {
        const std::string file = scratch.Root() + "/b" + std::to_string(i) + ".board";
        std::ofstream(file) << "board_id = " << i << "\n[node 0]\nkind = servo\n";
        sixteen.push_back("--board");
        sixteen.push_back(file);
    }
    struct Case {
        rlim_t stackMb;
        rlim_t spaceMb;
        bool boards;     // the sixteen boards; else the default one
    } cases[] = {{512, 384, false}, {64, 448, true}, {32, 640, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.spaceMb) + " MB" + (c.boards ? ", 16 boards" : ""));
        const std::string dir = scratch.Root() + "/devices";
        std::vector<std::string> args{TROVAN_HOST, "--device-dir", dir};
        if (c.boards) args.insert(args.end(), sixteen.begin(), sixteen.end());
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int err[2];
        ASSERT_EQ(::pipe(err), 0);
        const pid_t pid = testdrv::ForkTiedChild([&] {
            ::dup2(err[1], STDERR_FILENO);
            ::close(err[0]);
            ::close(err[1]);
            const rlimit stack{c.stackMb << 20, c.stackMb << 20};
            const rlimit space{c.spaceMb << 20, c.spaceMb << 20};
            if (::setrlimit(RLIMIT_STACK, &stack) != 0 || ::setrlimit(RLIMIT_AS, &space) != 0)
                ::_exit(125);
            ::execv(argv[0], argv.data());
        });
        ASSERT_GT(pid, 0);
        ::close(err[1]);
        // A host that started after all is stopped again (and the case fails).
        int status = 0;
        if (!testdrv::WaitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 30s)) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, &status, 0);
        }
        std::string said;
        char buf[256];
        for (ssize_t n; (n = ::read(err[0], buf, sizeof buf)) > 0;) said.append(buf, static_cast<size_t>(n));
        ::close(err[0]);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << ": " << said;
        EXPECT_EQ(said.rfind("trovan-host: ", 0), 0u) << said;
        struct stat st;
        EXPECT_NE(::lstat(dir.c_str(), &st), 0) << "the device directory was left";
    }
}

}  // namespace

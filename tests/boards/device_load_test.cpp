// GnLoadDevice, GnUnloadDevice and GnGetAxisMap against trovan-host with the real
// driver over simulated boards.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "boards_sandbox.h"
#include "core/board_table.h"
#include "core/env_mgr.h"
#include "core/wdm_mgr.h"
#include "host_process.h"
#include "platform/device_io.h"
#include "platform/device_wire.h"
#include "proc_entries.h"
#include "real_host.h"
#include "trovan/trovan.h"
#include "wait_for.h"

namespace {

// A board file: its board number and its servo drives on nodes 0 to servos - 1,
// then one network I/O node; `extra` adds lines at the top.
std::string BoardFile(int boardId, int servos, const std::string& extra = "") {
    std::string text = extra + "board_id = " + std::to_string(boardId) + "\n";
    for (int n = 0; n < servos; ++n) text += "[node " + std::to_string(n) + "]\nkind = servo\n";
    text += "[node " + std::to_string(servos) + "]\nkind = io\nmodule = DI 32\n";
    return text;
}

using testdrv::EntriesOf;

// The sockets among this process's descriptors.
int SocketsOfThisProcess() {
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) return -1;
    int n = 0;
    while (const dirent* entry = ::readdir(dir)) {
        char target[64] = {};
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        if (::readlink(link.c_str(), target, sizeof target - 1) > 0 && std::strncmp(target, "socket:", 7) == 0) ++n;
    }
    ::closedir(dir);
    return n;
}

// One record of `size` bytes from the pipe `fd` within `waitMs`; false when none came.
bool ReadWithin(int fd, void* record, size_t size, int waitMs) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, waitMs) != 1) return false;
    return ::read(fd, record, size) == static_cast<ssize_t>(size);
}

bool NoDeviceOpen() {
    if (g_WdmMgr.m_bOpened) return false;
    for (HANDLE h : g_WdmMgr.m_hDevice)
        if (h != INVALID_HANDLE_VALUE) return false;
    return true;
}

class DeviceLoadTest : public BoardsSandbox {
protected:
    void SetUp() override {
        BoardsSandbox::SetUp();
        boards::ResetBoardTableForTest();
    }
    void TearDown() override {
        GnUnloadDevice();
        host_.reset();
        BoardsSandbox::TearDown();
    }

    void StartHost(const std::vector<std::string>& boards) {
        host_ = std::make_unique<RealHost>(dir_, DeviceDir(), boards);
        ASSERT_TRUE(host_->Ready());
    }

    // Sets a knob of the first board.
    void SetKnob(const std::string& key, const std::string& value) {
        const std::string answer = testdrv::ControlCommand(DeviceDir() + "/" + plat::wire::kControlSocketName,
                                                           "knob 0 " + key + " " + value);
        ASSERT_EQ(answer, "ok") << key;
    }

    // The folder in which the library looks for the devices.
    std::string ClassFolder() const { return DeviceDir() + "/" + TROVAN_INTERFACE_CLASS; }

    std::unique_ptr<RealHost> host_;
};

TEST_F(DeviceLoadTest, BoardsAreSortedByNumberAndMappedToTheirDevices) {
    StartHost({BoardFile(3, 3), BoardFile(1, 2)});
    int count = -1, total = -1;
    int ids[20] = {};
    ASSERT_EQ(GnLoadDevice(&count, ids, &total), 0);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(ids[0], 1);
    EXPECT_EQ(ids[1], 3);
    EXPECT_EQ(total, 5);
    EXPECT_EQ(g_EnvMgr.GetNumServos(), 5);
    // The table keeps the enumeration order: the first board file is device 0.
    EXPECT_EQ(g_BoardIdList[0], 3);
    EXPECT_EQ(g_BoardIdList[1], 1);
    EXPECT_EQ(g_DevIndexOfBoard[3], 0);
    EXPECT_EQ(g_DevIndexOfBoard[1], 1);
    EXPECT_EQ(g_nBoardCount, 2);

    unsigned mask = 0;
    EXPECT_EQ(GnGetAxisMap(3, &mask), 0);
    EXPECT_EQ(mask, 0x7u);
    EXPECT_EQ(GnGetAxisMap(1, &mask), 0);
    EXPECT_EQ(mask, 0x3u);
    EXPECT_EQ(GnGetAxisMap(1, nullptr), -87);
    EXPECT_EQ(GnGetAxisMap(2, &mask), -1168);
    EXPECT_EQ(TrovanGetLastError(), 1168u);

    // Loading again reuses the open devices and gives the same table.
    int again[20] = {};
    ASSERT_EQ(GnLoadDevice(&count, again, &total), 0);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(again[0], 1);
    EXPECT_EQ(again[1], 3);
    EXPECT_EQ(total, 5);
}

TEST_F(DeviceLoadTest, NullResultPointersAreSkipped) {
    StartHost({BoardFile(4, 1)});
    EXPECT_EQ(GnLoadDevice(nullptr, nullptr, nullptr), 0);
    unsigned mask = 0;
    EXPECT_EQ(GnGetAxisMap(4, &mask), 0);
    EXPECT_EQ(mask, 0x1u);
}

// A node table that never comes (the DSP withholds its delayed replies) makes the
// driver give the request up as a reply time-out: the load fails with -5, closes
// every device and changes nothing that outlives it. The table and count of the
// last load, the shared servo count and the caller's results stay as they were,
// although the failed load had read other board numbers and servo counts.
TEST_F(DeviceLoadTest, FailedRequestClosesEverythingAndKeepsTheCount) {
    StartHost({BoardFile(6, 1)});
    ASSERT_EQ(GnLoadDevice(nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(g_nBoardCount, 1);
    ASSERT_EQ(g_EnvMgr.GetNumServos(), 1);
    ASSERT_EQ(GnUnloadDevice(), 0);
    host_.reset();

    StartHost({BoardFile(2, 3, "withhold_delayed_reply = 1\n"), BoardFile(9, 2)});
    int count = -7, total = -7;
    int ids[20];
    std::fill(std::begin(ids), std::end(ids), -7);
    EXPECT_EQ(GnLoadDevice(&count, ids, &total), -5);
    EXPECT_TRUE(NoDeviceOpen());
    EXPECT_EQ(g_nBoardCount, 1);
    EXPECT_EQ(g_BoardIdList[0], 6);
    EXPECT_EQ(g_EnvMgr.GetNumServos(), 1);
    EXPECT_EQ(count, -7);
    EXPECT_EQ(total, -7);
    EXPECT_EQ(ids[0], -7);
    unsigned mask = 0;
    EXPECT_EQ(GnGetAxisMap(6, &mask), -4319);  // the last load's board; its transport is closed
    EXPECT_EQ(GnGetAxisMap(2, &mask), -1168);  // never loaded
}

TEST_F(DeviceLoadTest, ExportsBeforeLoadAndAfterUnload) {
    unsigned mask = 0;
    EXPECT_EQ(GnGetAxisMap(0, &mask), -1168);
    EXPECT_EQ(TrovanGetLastError(), 1168u);
    EXPECT_EQ(GnUnloadDevice(), 0);  // nothing loaded yet

    StartHost({BoardFile(5, 2)});
    ASSERT_EQ(GnLoadDevice(nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(GnUnloadDevice(), 0);
    EXPECT_TRUE(NoDeviceOpen());
    // The table survives the unload: the loaded number reaches the closed transport.
    EXPECT_EQ(GnGetAxisMap(5, &mask), -4319);
    EXPECT_EQ(TrovanGetLastError(), 4319u);
    EXPECT_EQ(GnGetAxisMap(0, &mask), -1168);
    EXPECT_EQ(GnUnloadDevice(), 0);
}

// A forked child has none of its parent's devices: its calls on them fail in the
// transport as after GnUnloadDevice (-4319) until it loads the boards itself, on its
// own connections. Its calls write its own variable, never its parent's at the same
// address, and the parent's session and its view of the real-time block survive the
// child's unload and exit.
TEST_F(DeviceLoadTest, AForkedChildHasNoneOfItsParentsDevices) {
    StartHost({BoardFile(0, 1)});
    ASSERT_EQ(GnLoadDevice(nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(StSetCount(0, 0, 0, 1234), 0);
    void* view = nullptr;
    ASSERT_EQ(AdvGetRtsMemPtr(0, &view), 0);
    ASSERT_NE(view, nullptr);
    static int count = -1;
    struct Seen {
        int inherited, countThen, load, own, countNow, ownView, unload;
    };
    int back[2];
    ASSERT_EQ(::pipe(back), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        Seen seen{};
        seen.inherited = StGetCount(0, 0, 0, &count);
        seen.countThen = count;
        seen.load = GnLoadDevice(nullptr, nullptr, nullptr);
        seen.own = StGetCount(0, 0, 0, &count);
        seen.countNow = count;
        void* ownView = nullptr;
        seen.ownView = AdvGetRtsMemPtr(0, &ownView) == 0 && ownView != nullptr;
        seen.unload = GnUnloadDevice();
        (void)!::write(back[1], &seen, sizeof seen);
        std::exit(0);  // the library's destructors run as at any exit
    }
    Seen seen{};
    ASSERT_EQ(::read(back[0], &seen, sizeof seen), static_cast<ssize_t>(sizeof seen));
    ::waitpid(child, nullptr, 0);
    for (int fd : back) ::close(fd);
    EXPECT_EQ(seen.inherited, -4319);
    EXPECT_EQ(seen.countThen, -1);
    EXPECT_EQ(seen.load, 0);
    EXPECT_EQ(seen.own, 0);
    EXPECT_EQ(seen.countNow, 1234);
    EXPECT_TRUE(seen.ownView);
    EXPECT_EQ(seen.unload, 0);

    EXPECT_EQ(count, -1);
    EXPECT_EQ(StGetCount(0, 0, 0, &count), 0);
    EXPECT_EQ(count, 1234);
    void* again = nullptr;
    EXPECT_EQ(AdvGetRtsMemPtr(0, &again), 0);
    EXPECT_EQ(again, view);
    uint8_t first = 0;
    std::memcpy(&first, view, 1);  // still mapped
}

// A child forked while another thread of its parent is inside GnLoadDevice, which
// holds the load lock: the child's own load returns and serves, and once the parent
// has died without unloading, the host is back at the descriptors and threads it had
// before, although the child lives on. The parent's load is held while it opens the
// device (the host is stopped, so the driver's Create is not answered yet: the
// connection exists, but is no handle yet) and while the DSP withholds its reply to
// the node-table request.
TEST_F(DeviceLoadTest, AChildForkedDuringALoadLoadsItselfAndKeepsNothingOfItsParents) {
    constexpr int kWaitMs = 20000;
    enum class Hold { kOpen, kDspReply };
    for (const Hold hold : {Hold::kOpen, Hold::kDspReply}) {
        SCOPED_TRACE(hold == Hold::kOpen ? "held in the open" : "held in the DSP exchange");
        StartHost({BoardFile(3, 2)});
        const std::string hostFds = "/proc/" + std::to_string(host_->Pid()) + "/fd";
        const std::string hostTasks = "/proc/" + std::to_string(host_->Pid()) + "/task";
        // The baseline: the host's figures alike twice in a row.
        int fds = -1, tasks = -1;
        ASSERT_TRUE(testdrv::WaitFor(
            [&] {
                const int f = EntriesOf(hostFds), t = EntriesOf(hostTasks);
                const bool same = f == fds && t == tasks;
                fds = f;
                tasks = t;
                ::usleep(50000);
                return same;
            },
            std::chrono::milliseconds(kWaitMs)));

        if (hold == Hold::kDspReply) SetKnob("withhold_delayed_reply", "1");
        if (hold == Hold::kOpen) host_->Pause();
        struct GoesOn {
            std::unique_ptr<RealHost>& host;
            ~GoesOn() {
                if (host) host->Resume();  // also when an assertion ends the test
            }
        } goesOn{host_};

        // The parent says when it has forked, then how its load ended; the child what
        // its own calls gave. The child loads once told to, and lives until told to go.
        struct ChildSaw {
            int load = 1, count = -1, id = -1, axisMap = 1, unload = 1;
            unsigned mask = 0;
        };
        int fromParent[2], fromChild[2], toChild[2];
        ASSERT_EQ(::pipe(fromParent), 0);
        ASSERT_EQ(::pipe(fromChild), 0);
        ASSERT_EQ(::pipe(toChild), 0);
        const pid_t parent = testdrv::ForkTiedChild([&] {
            // Held in the open for as long as the test takes to fork and resume the host.
            plat::SetConnectWaitForTest(10 * kWaitMs);
            ::close(fromParent[0]);
            ::close(fromChild[0]);
            ::close(toChild[1]);
            const int sockets = SocketsOfThisProcess();
            std::atomic<int> loaded{1};
            std::thread loader([&] { loaded = GnLoadDevice(nullptr, nullptr, nullptr); });
            // The load has made its socket (it waits for the Create), or opened its
            // device (it waits for the node table).
            const bool held = testdrv::WaitFor(
                [&] {
                    return hold == Hold::kOpen ? SocketsOfThisProcess() > sockets
                                               : g_WdmMgr.m_hDevice[0].load() != INVALID_HANDLE_VALUE;
                },
                std::chrono::milliseconds(kWaitMs));
            const pid_t child = held ? ::fork() : -1;
            if (child == 0) {
                ::close(fromParent[1]);
                ::alarm(120);  // ends a child that hangs even if the test cannot end it
                char go = 0;
                if (::read(toChild[0], &go, 1) != 1) ::_exit(1);
                ChildSaw saw;
                int ids[20] = {};
                saw.load = GnLoadDevice(&saw.count, ids, nullptr);
                saw.id = ids[0];
                saw.axisMap = GnGetAxisMap(3, &saw.mask);
                saw.unload = GnUnloadDevice();
                (void)!::write(fromChild[1], &saw, sizeof saw);
                (void)!::read(toChild[0], &go, 1);
                ::_exit(0);
            }
            (void)!::write(fromParent[1], &child, sizeof child);
            loader.join();
            const int result = loaded;
            (void)!::write(fromParent[1], &result, sizeof result);
            ::_exit(0);  // without unloading
        });
        ASSERT_GT(parent, 0);
        for (int fd : {fromParent[1], fromChild[1], toChild[0]}) ::close(fd);
        pid_t child = -1;
        struct Ends {
            int fds[3];
            const pid_t& child;
            bool done = false;
            ~Ends() {
                if (!done && child > 0) ::kill(child, SIGKILL);  // it hangs: the test failed
                for (int fd : fds) ::close(fd);
            }
        } ends{{fromParent[0], fromChild[0], toChild[1]}, child};

        const bool forked = ReadWithin(fromParent[0], &child, sizeof child, kWaitMs);
        if (!forked || child <= 0) {
            ::kill(parent, SIGKILL);  // its load may wait for the stopped host
            ::waitpid(parent, nullptr, 0);
        }
        ASSERT_TRUE(forked) << "the parent's load was not held";
        ASSERT_GT(child, 0);
        if (hold == Hold::kOpen) host_->Resume();
        if (hold == Hold::kDspReply) SetKnob("withhold_delayed_reply", "0");
        ASSERT_EQ(::write(toChild[1], "g", 1), 1);

        int parentLoad = 1;
        const bool parentLoaded = ReadWithin(fromParent[0], &parentLoad, sizeof parentLoad, kWaitMs);
        ::waitpid(parent, nullptr, 0);
        EXPECT_TRUE(parentLoaded);
        // The host answers the Create once it goes on; a withheld reply that the DSP
        // posts past the driver's time-out fails the parent's load on a machine that
        // stalled that long, which does not change what the child must see.
        if (hold == Hold::kOpen) {
            EXPECT_EQ(parentLoad, 0);
        }

        ChildSaw saw;
        ASSERT_TRUE(ReadWithin(fromChild[0], &saw, sizeof saw, kWaitMs)) << "the child's load did not return";
        EXPECT_EQ(saw.load, 0);
        EXPECT_EQ(saw.count, 1);
        EXPECT_EQ(saw.id, 3);
        EXPECT_EQ(saw.axisMap, 0);
        EXPECT_EQ(saw.mask, 0x3u);
        EXPECT_EQ(saw.unload, 0);

        // The parent is gone and the child lives: nothing of the parent's is served.
        EXPECT_TRUE(testdrv::WaitFor([&] { return EntriesOf(hostFds) == fds && EntriesOf(hostTasks) == tasks; },
                                     std::chrono::milliseconds(kWaitMs)))
            << "host descriptors " << EntriesOf(hostFds) << " (baseline " << fds << "), threads "
            << EntriesOf(hostTasks) << " (baseline " << tasks << ")";
        ASSERT_EQ(::write(toChild[1], "g", 1), 1);  // the child may go
        ends.done = true;
        host_.reset();
    }
}

// Without the shared settings block no board is driven: its emergency flags and
// units would be this process's alone. The refusal says why on standard error.
TEST_F(DeviceLoadTest, NoSharedSettingsBlockRefusesTheLoadAndSaysWhy) {
    StartHost({BoardFile(4, 1)});
    // The block's file cannot be made: a directory stands in its place.
    const std::string blocked = dir_ + "/blocked";
    ASSERT_EQ(::mkdir(blocked.c_str(), 0700), 0);
    ASSERT_TRUE(std::filesystem::create_directories(blocked + "/trovan-section-TIDE_SHARED_MEM"));
    ::setenv("XDG_RUNTIME_DIR", blocked.c_str(), 1);
    ASSERT_EQ(g_EnvMgr.OpenSharedMemory(), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(GnLoadDevice(nullptr, nullptr, nullptr), -1450);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("no shared settings block: " + blocked + "/trovan-section-TIDE_SHARED_MEM: "),
              std::string::npos)
        << said;
    EXPECT_TRUE(NoDeviceOpen());
    double unit = 0;
    EXPECT_EQ(g_EnvMgr.GetUnitDist(0, 0, &unit), 1);  // the process's own block, with the defaults
    EXPECT_EQ(unit, 1.0);
    ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
    EXPECT_EQ(g_EnvMgr.OpenSharedMemory(), 1);
}

// A runtime directory that does not exist is passed over for the per-user fallback,
// as the device directory's rule does: the load goes on.
TEST_F(DeviceLoadTest, MissingRuntimeDirectoryFallsBackAndLoads) {
    StartHost({BoardFile(4, 1)});
    ::setenv("XDG_RUNTIME_DIR", (dir_ + "/missing").c_str(), 1);
    EXPECT_EQ(g_EnvMgr.OpenSharedMemory(), 1);
    int count = -1;
    EXPECT_EQ(GnLoadDevice(&count, nullptr, nullptr), 0);
    EXPECT_EQ(count, 1);
    ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
    EXPECT_EQ(g_EnvMgr.OpenSharedMemory(), 1);
}

// No device: -110, and standard error says where the devices were looked for and
// whether a host serves the directory (one whose device is stopped publishes none).
TEST_F(DeviceLoadTest, NoDeviceGives110AndSaysWhereItLookedAndWhatItFound) {
    struct Case {
        bool host;  // a host runs, its device stopped
        const char* found;
    } cases[] = {
        {false, "no trovan-host serves it"},
        {true, "a trovan-host serves the directory but publishes no device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        if (c.host) {
            StartHost({BoardFile(4, 1)});
            ASSERT_EQ(testdrv::ControlCommand(DeviceDir() + "/" + plat::wire::kControlSocketName, "stop 0"), "ok");
        }
        int count = -1;
        testing::internal::CaptureStderr();
        EXPECT_EQ(GnLoadDevice(&count, nullptr, nullptr), -110);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(TrovanGetLastError(), 110u);
        EXPECT_EQ(count, -1);
        EXPECT_EQ(g_nBoardCount, 0);
        EXPECT_NE(said.find("libtrovan: GnLoadDevice: no device found in " + ClassFolder() + " (" + c.found + ")\n"),
                  std::string::npos)
            << said;
    }
}

// A load that runs out of descriptors says so in its code (-1450) and on standard
// error, rather than that no host serves the directory; it leaves nothing open.
TEST_F(DeviceLoadTest, LoadOutOfDescriptorsGives1450AndSaysWhy) {
    StartHost({BoardFile(4, 1)});
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    // No number free below the limit: the search's folder cannot be opened.
    std::vector<int> filler;
    rlimit low = limit;
    const int next = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(next, 0);
    ::close(next);
    low.rlim_cur = static_cast<rlim_t>(next) + 16;
    testing::internal::CaptureStderr();
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) filler.push_back(fd);
    const int loaded = GnLoadDevice(nullptr, nullptr, nullptr);
    const uint32_t code = TrovanGetLastError();
    for (int fd : filler) ::close(fd);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(loaded, -1450);
    EXPECT_EQ(code, 1450u);
    EXPECT_NE(said.find("libtrovan: GnLoadDevice: cannot search " + ClassFolder() + ": " + std::strerror(EMFILE)),
              std::string::npos)
        << said;
    EXPECT_TRUE(NoDeviceOpen());
    EXPECT_EQ(GnLoadDevice(nullptr, nullptr, nullptr), 0);
}

// A host that does not take the connection (its queue stays full) is waited for a
// bounded time: the load fails as for a device that did not open (-6), says that
// the host did not accept, and does not wait again for the next device of it.
TEST_F(DeviceLoadTest, HostThatDoesNotAcceptFailsTheLoadInTimeAndSaysSo) {
    std::filesystem::create_directories(ClassFolder());
    std::vector<int> listeners;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    for (const char* name : {"VQADevice0", "VQADevice1"}) {
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s/%s", ClassFolder().c_str(), name);
        const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ASSERT_EQ(::listen(s, 0), 0);
        listeners.push_back(s);
        // The one connection a queue of length 0 holds.
        const int queued = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        ASSERT_EQ(::connect(queued, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        listeners.push_back(queued);
    }
    plat::SetConnectWaitForTest(300);
    testing::internal::CaptureStderr();
    const int loaded = GnLoadDevice(nullptr, nullptr, nullptr);
    const std::string said = testing::internal::GetCapturedStderr();
    plat::SetConnectWaitForTest(-1);
    for (int fd : listeners) ::close(fd);
    EXPECT_EQ(loaded, -6);
    EXPECT_NE(said.find("libtrovan: GnLoadDevice: cannot open " + ClassFolder() +
                        "/VQADevice0: the host did not accept the connection within 1 s\n"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("libtrovan: GnLoadDevice: cannot open " + ClassFolder() +
                        "/VQADevice1: not tried, the host did not accept\n"),
              std::string::npos)
        << said;
    EXPECT_TRUE(NoDeviceOpen());
}

// A host that took the connection but does not answer it (stopped, or listeners
// that never accept, whose queues hold the connections) is waited for until the
// open's deadline only: the load returns instead of hanging, fails as for a device
// that did not open (-6), says that the host did not answer, and does not wait again
// for the next device of it. The stopped host, resumed, serves the next load.
TEST_F(DeviceLoadTest, HostThatDoesNotAnswerFailsTheLoadInTimeAndSaysSo) {
    for (const bool stopped : {true, false}) {
        SCOPED_TRACE(stopped ? "a stopped host" : "listeners that never accept");
        std::vector<int> listeners;
        if (stopped) {
            StartHost({BoardFile(4, 1), BoardFile(5, 1)});
            host_->Pause();
        } else {
            host_.reset();
            std::filesystem::create_directories(ClassFolder());
            for (const char* name : {"VQADevice0", "VQADevice1"}) {
                sockaddr_un addr{};
                addr.sun_family = AF_UNIX;
                std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s/%s", ClassFolder().c_str(), name);
                const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
                ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
                ASSERT_EQ(::listen(s, 4), 0);
                listeners.push_back(s);
            }
        }
        // What lets a load that waits on go: the host goes on, the listeners go.
        const auto letGo = [&] {
            if (stopped) host_->Resume();
            for (int fd : listeners) ::close(fd);
            listeners.clear();
        };
        plat::SetConnectWaitForTest(300);
        testing::internal::CaptureStderr();
        std::atomic<bool> done{false};
        int loaded = 1;
        std::thread loader([&] {
            loaded = GnLoadDevice(nullptr, nullptr, nullptr);
            done = true;
        });
        const bool inTime = testdrv::WaitFor([&] { return done.load(); }, std::chrono::seconds(30));
        if (!inTime) letGo();
        loader.join();
        const std::string said = testing::internal::GetCapturedStderr();
        plat::SetConnectWaitForTest(-1);
        letGo();
        EXPECT_TRUE(inTime) << "the load waited on";
        EXPECT_EQ(loaded, -6);
        EXPECT_NE(said.find("libtrovan: GnLoadDevice: cannot open " + ClassFolder() +
                            "/VQADevice0: the host did not answer within 1 s\n"),
                  std::string::npos)
            << said;
        EXPECT_NE(said.find("libtrovan: GnLoadDevice: cannot open " + ClassFolder() +
                            "/VQADevice1: not tried, the host did not answer\n"),
                  std::string::npos)
            << said;
        EXPECT_TRUE(NoDeviceOpen());
        if (stopped) {
            EXPECT_EQ(GnLoadDevice(nullptr, nullptr, nullptr), 0);
        }
        GnUnloadDevice();
        host_.reset();
    }
}

// A killed host leaves its sockets behind: the device is found but cannot be
// opened, the load fails as for any device that did not open (-6), and standard
// error names the socket and the connect's error.
TEST_F(DeviceLoadTest, StaleSocketsOfAKilledHostSayWhyTheyDoNotOpen) {
    StartHost({BoardFile(4, 1)});
    host_->Kill();
    testing::internal::CaptureStderr();
    EXPECT_EQ(GnLoadDevice(nullptr, nullptr, nullptr), -6);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(NoDeviceOpen());
    const std::string expected = "libtrovan: GnLoadDevice: cannot open " + ClassFolder() + "/VQADevice0: " +
                                 std::strerror(ECONNREFUSED) + "\n";
    EXPECT_NE(said.find(expected), std::string::npos) << said;
}

// The session's connections end with the host, however it ends; the next load
// after a new host started opens the devices afresh and succeeds at once.
TEST_F(DeviceLoadTest, TheFirstLoadAfterTheHostCameBackOpensItsDevices) {
    for (const bool killed : {false, true}) {
        StartHost({BoardFile(4, 1)});
        ASSERT_EQ(GnLoadDevice(nullptr, nullptr, nullptr), 0);
        if (killed) host_->Kill();
        else host_.reset();
        unsigned mask = 0;
        EXPECT_EQ(GnGetAxisMap(4, &mask), -1167) << "killed " << killed;  // the device went away

        StartHost({BoardFile(7, 2)});
        int count = -1, ids[20] = {}, total = -1;
        EXPECT_EQ(GnLoadDevice(&count, ids, &total), 0) << "killed " << killed;
        EXPECT_EQ(count, 1);
        EXPECT_EQ(ids[0], 7);
        EXPECT_EQ(total, 2);
        EXPECT_EQ(GnGetAxisMap(7, &mask), 0) << "killed " << killed;
        EXPECT_EQ(mask, 0x3u);
        ASSERT_EQ(GnUnloadDevice(), 0);
        host_.reset();
    }
}

// A load that fails while a session is open (here the node table never comes: the
// request times out, -5) leaves that session as it was: its handles, its table and
// its count serve on, and the caller's results are untouched.
TEST_F(DeviceLoadTest, AFailedLoadOfAnOpenSessionLeavesItAsItWas) {
    StartHost({BoardFile(6, 2)});
    ASSERT_EQ(GnLoadDevice(nullptr, nullptr, nullptr), 0);
    const HANDLE handle = g_WdmMgr.m_hDevice[0];
    SetKnob("withhold_delayed_reply", "1");
    int count = -7;
    EXPECT_EQ(GnLoadDevice(&count, nullptr, nullptr), -5);
    EXPECT_EQ(count, -7);
    SetKnob("withhold_delayed_reply", "0");
    EXPECT_EQ(g_WdmMgr.m_bOpened, 1);
    EXPECT_EQ(g_WdmMgr.m_hDevice[0], handle);
    EXPECT_EQ(g_nBoardCount, 1);
    EXPECT_EQ(g_BoardIdList[0], 6);
    EXPECT_EQ(g_EnvMgr.GetNumServos(), 2);
    unsigned mask = 0;
    EXPECT_EQ(GnGetAxisMap(6, &mask), 0);
    EXPECT_EQ(mask, 0x3u);
    EXPECT_EQ(GnLoadDevice(&count, nullptr, nullptr), 0);
    EXPECT_EQ(count, 1);
}

}  // namespace

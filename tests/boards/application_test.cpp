// The library inside applications that behave as services and daemons do: started
// with the standard descriptors closed, closing descriptors they do not own and
// reusing the numbers, taking a timer signal without SA_RESTART.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../support/tied_child.h"
#include "../support/timer_signal.h"
#include "boards_sandbox.h"
#include "core/board_table.h"
#include "core/env_mgr.h"
#include "core/kord_log.h"
#include "platform/device_io.h"
#include "platform/device_wire.h"
#include "real_host.h"
#include "trovan/trovan.h"

namespace {

const std::string kBoard = "board_id = 0\n[node 0]\nkind = servo\n[node 1]\nkind = io\nmodule = DI 32\n";

// The open descriptors that are sockets, by number, with what they name.
std::map<int, std::string> OpenSockets() {
    std::map<int, std::string> sockets;
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) return sockets;
    while (dirent* entry = ::readdir(dir)) {
        char target[64] = {};
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        if (::readlink(link.c_str(), target, sizeof target - 1) > 0 && std::strncmp(target, "socket:", 7) == 0)
            sockets[std::atoi(entry->d_name)] = target;
    }
    ::closedir(dir);
    return sockets;
}

class ApplicationTest : public BoardsSandbox {
protected:
    void SetUp() override {
        BoardsSandbox::SetUp();
        boards::ResetBoardTableForTest();
        host_ = std::make_unique<RealHost>(dir_, DeviceDir(), std::vector<std::string>{kBoard});
        ASSERT_TRUE(host_->Ready());
    }
    void TearDown() override {
        GnUnloadDevice();
        host_.reset();
        BoardsSandbox::TearDown();
    }

    std::unique_ptr<RealHost> host_;
};

// The application's own output never reaches the shared blocks: after the load none
// of descriptors 0 to 2 is the library's, and what the program wrote to them left
// the units and the log levels that every process of the user shares as they were.
TEST_F(ApplicationTest, StandardDescriptorsClosedAtStartStayTheApplications) {
    ASSERT_EQ(g_EnvMgr.SetUnitDist(0, 0, 2.5), 1);
    // A logging server listens, so that the program's logging client connects at start.
    const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s/VexaDebugLoggingPipe", dir_.c_str());
    ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(server, 4), 0);
    const std::vector<std::string> env{"TROVAN_SYSTEM_DIR=" + dir_ + "/logs",
                                       "TROVAN_DEBUG_OUTPUT=" + dir_ + "/debug.out",
                                       "TROVAN_REGISTRY_FILE=" + dir_ + "/registry"};
    const pid_t child = testdrv::ForkTiedChild([&] {
        for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
        for (int fd = 0; fd <= 2; ++fd) ::close(fd);
        ::execl(TROVAN_CLOSED_STD_PEER, TROVAN_CLOSED_STD_PEER, static_cast<char*>(nullptr));
    });
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(server);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);

    double unit = 0;
    EXPECT_EQ(g_EnvMgr.GetUnitDist(0, 0, &unit), 1);
    EXPECT_EQ(unit, 2.5);
    EXPECT_EQ(g_Log.GetLevel(), 4);  // as the program set it
    for (int i = 0; i < kFuncIndexCount; ++i)
        ASSERT_EQ(g_Log.GetFuncLevel(i), g_Log.GetDefaultFuncLevel(i)) << i;
}

// A daemon's sweep closes the library's connections and the program opens sockets
// that get their numbers: an export then fails as for a device that went away,
// at once, writing nothing to the program's sockets; the unload leaves them open,
// and a new load works.
TEST_F(ApplicationTest, ConnectionsWhoseNumbersTheApplicationReusedFailAsGone) {
    const std::map<int, std::string> before = OpenSockets();
    ASSERT_EQ(GnLoadDevice(nullptr, nullptr, nullptr), 0);
    std::vector<int> numbers;
    for (const auto& [fd, name] : OpenSockets())
        if (!before.count(fd)) numbers.push_back(fd);
    ASSERT_FALSE(numbers.empty());
    std::vector<int> peers;
    for (int fd : numbers) {
        ::close(fd);
        int pair[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        if (pair[0] != fd) {
            ASSERT_EQ(::dup2(pair[0], fd), fd);
            ::close(pair[0]);
        }
        peers.push_back(pair[1]);
    }
    int count = 0;
    EXPECT_EQ(StGetCount(0, 0, 0, &count), -1167);
    EXPECT_EQ(GnUnloadDevice(), 0);
    for (size_t i = 0; i < numbers.size(); ++i) {
        char c;
        EXPECT_EQ(::recv(peers[i], &c, 1, MSG_DONTWAIT), -1) << numbers[i];
        EXPECT_EQ(errno, EAGAIN);
        EXPECT_NE(::fcntl(numbers[i], F_GETFD), -1) << numbers[i];
        ::close(numbers[i]);
        ::close(peers[i]);
    }
    EXPECT_EQ(GnLoadDevice(nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(StGetCount(0, 0, 0, &count), 0);
}

// Loads and requests under a 1 kHz timer signal whose handler does not restart
// interrupted calls. While the host is stopped with its device's backlog full, the
// load's connect blocks and is interrupted again and again; the load still
// succeeds once the host goes on, and so does every request after it.
TEST_F(ApplicationTest, LoadsAndRequestsUnderATimerSignalWithoutRestart) {
    const testdrv::AlarmWithoutRestart alarms;
    ASSERT_TRUE(alarms.ok());

    std::vector<std::string> paths;
    ASSERT_TRUE(plat::EnumerateDeviceInterfaces(plat::wire::kInterfaceClass, paths));
    ASSERT_EQ(paths.size(), 1u);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", paths[0].c_str());

    host_->Pause();
    struct GoesOn {
        RealHost& host;
        ~GoesOn() { host.Resume(); }  // also when an assertion ends the test
    } goesOn{*host_};
    // Stopped: it accepts nothing from now on.
    const std::string stat = "/proc/" + std::to_string(host_->Pid()) + "/stat";
    auto stopped = [&] {
        std::ifstream in(stat);
        std::string pid, name, state;
        in >> pid >> name >> state;
        return state == "T";
    };
    for (int i = 0; i < 15000 && !stopped(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(stopped());
    // Connections that the stopped host does not accept fill its backlog.
    std::vector<int> fillers;
    for (int i = 0; i < 4096; ++i) {
        const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ASSERT_GE(s, 0);
        if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(s);
            break;
        }
        fillers.push_back(s);
    }

    std::atomic<bool> loaded{false};
    int load = 1, failures = 0, unload = 1;
    bool timer = false;
    const int alarmsBefore = testdrv::AlarmCount().load();
    std::thread caller([&] {
        testdrv::TimerSignal signal;
        timer = signal.ok();
        load = GnLoadDevice(nullptr, nullptr, nullptr);
        loaded = true;
        for (int i = 0; i < 1000; ++i) {
            int count = 0;
            if (StGetCount(0, 0, 0, &count) != 0) ++failures;
        }
        unload = GnUnloadDevice();
    });
    // The load cannot end while the host is stopped: let 200 signals interrupt it
    // (a load that ends meanwhile has failed).
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!loaded && testdrv::AlarmCount().load() - alarmsBefore < 200 && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    host_->Resume();
    caller.join();
    for (int s : fillers) ::close(s);

    ASSERT_TRUE(timer);
    EXPECT_GT(fillers.size(), 0u);
    EXPECT_EQ(load, 0);
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(unload, 0);
}

}  // namespace

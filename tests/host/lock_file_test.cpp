// The device directory's lock file when it is not what a host makes: a FIFO, a
// device, a link, a directory, a huge file or another user's is refused with its
// reason and left as it was; a lock file that cannot record what the host makes (a
// full disk) fails the start and leaves nothing. The same for the interface folder
// and the sockets, and for a device directory too long for its sockets' paths.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "child_answer.h"
#include "host/host.h"
#include "small_file_system.h"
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
    Scratch() : testdrv::Scratch("trovan-lock-file") {}
};

bool Exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

std::string Content(const std::string& path) {
    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

struct Outcome {
    int status = -1;
    bool ready = false;  // it started (and was stopped again)
    std::string said;    // its standard error
};

// Runs trovan-host on `dir`, its address space cut to `spaceMb` when not 0. A host
// that gets ready is stopped again; one that neither starts nor ends within 30 s is
// killed.
Outcome RunHost(const std::string& dir, rlim_t spaceMb = 0) {
    Outcome outcome;
    int out[2], err[2];
    if (::pipe(out) != 0 || ::pipe(err) != 0) return outcome;
    const pid_t pid = testdrv::ForkTiedChild([&] {
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        for (int fd : {out[0], out[1], err[0], err[1]}) ::close(fd);
        const rlimit space{spaceMb << 20, spaceMb << 20};
        if (spaceMb != 0 && ::setrlimit(RLIMIT_AS, &space) != 0) ::_exit(125);
        ::execl(TROVAN_HOST, TROVAN_HOST, "--device-dir", dir.c_str(), static_cast<char*>(nullptr));
    });
    ::close(out[1]);
    ::close(err[1]);
    if (pid <= 0) return outcome;
    std::string line;
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{out[0], POLLIN, 0};
        if (::poll(&p, 1, 100) != 1) continue;
        char c;
        if (::read(out[0], &c, 1) != 1 || c == '\n') break;
        line += c;
    }
    outcome.ready = line == "ready";
    if (outcome.ready) ::kill(pid, SIGTERM);
    if (!testdrv::WaitFor([&] { return ::waitpid(pid, &outcome.status, WNOHANG) == pid; }, 30s)) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &outcome.status, 0);
    }
    char buf[512];
    for (ssize_t n; (n = ::read(err[0], buf, sizeof buf)) > 0;) outcome.said.append(buf, static_cast<size_t>(n));
    ::close(out[0]);
    ::close(err[0]);
    return outcome;
}

bool ExitedWith(int status, int code) { return WIFEXITED(status) && WEXITSTATUS(status) == code; }

// Whether `path` is still the file that `before` describes: the same file, kind,
// mode, owner, size and links.
::testing::AssertionResult LeftAsItWas(const std::string& path, const struct stat& before) {
    struct stat after;
    if (::lstat(path.c_str(), &after) != 0) return ::testing::AssertionFailure() << "removed";
    if (after.st_ino != before.st_ino || after.st_mode != before.st_mode || after.st_uid != before.st_uid ||
        after.st_size != before.st_size || after.st_nlink != before.st_nlink)
        return ::testing::AssertionFailure() << "changed: mode " << std::oct << before.st_mode << " to "
                                             << after.st_mode << std::dec << ", size " << before.st_size << " to "
                                             << after.st_size << ", links " << before.st_nlink << " to "
                                             << after.st_nlink << ", uid " << before.st_uid << " to "
                                             << after.st_uid;
    return ::testing::AssertionSuccess();
}

// The names in `dir`, sorted.
std::vector<std::string> Names(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// Each thing at host.lock that is not a lock file of the user's own is refused with
// its reason (exit 1), before the host makes anything, and is left as it was: the
// same file, size and content. A huge file is not read (the host, its address space
// cut to 2 GiB, does not run out of memory); a hard link's other name keeps what
// it holds.
TEST(LockFileTest, WhatIsNotALockFileOfOursIsRefusedAndLeftAsItWas) {
    struct Case {
        const char* what;
        // Makes `lock`; false when the system refuses it (the case is skipped).
        std::function<bool(const std::string& lock, const std::string& outside)> make;
        const char* reason;
    };
    const Case cases[] = {
        {"FIFO", [](const std::string& lock, const std::string&) { return ::mkfifo(lock.c_str(), 0600) == 0; },
         "a FIFO, not a lock file"},
        {"device",
         [](const std::string& lock, const std::string&) {
             return ::mknod(lock.c_str(), S_IFCHR | 0600, makedev(1, 5)) == 0;
         },
         "a character device, not a lock file"},
        {"hard link",
         [](const std::string& lock, const std::string& outside) { return ::link(outside.c_str(), lock.c_str()) == 0; },
         "has 2 hard links"},
        {"symbolic link",
         [](const std::string& lock, const std::string& outside) {
             return ::symlink(outside.c_str(), lock.c_str()) == 0;
         },
         "a symbolic link, not a lock file"},
        {"directory", [](const std::string& lock, const std::string&) { return ::mkdir(lock.c_str(), 0700) == 0; },
         "a directory, not a lock file"},
        {"10 GB file",
         [](const std::string& lock, const std::string&) {
             const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
             const bool made = fd >= 0 && ::ftruncate(fd, off_t{10} << 30) == 0;
             if (fd >= 0) ::close(fd);
             return made;
         },
         "10737418240 bytes, longer than a lock file (65536 at most)"},
        {"another user's file",
         [](const std::string& lock, const std::string&) {
             if (::geteuid() != 0) return false;
             std::ofstream(lock) << ".\n";
             return ::chown(lock.c_str(), 65534, 65534) == 0;
         },
         "owned by another user (uid 65534)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scratch scratch;
        const std::string dir = scratch.Root() + "/devices";
        const std::string lock = dir + "/host.lock";
        const std::string outside = scratch.Root() + "/precious.txt";
        ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
        std::ofstream(outside) << "not the host's\n";
        if (!c.make(lock, outside)) {
            std::printf("[ skipped  ] %s: %s\n", c.what,
                        ::geteuid() != 0 ? "only root may make it here" : std::strerror(errno));
            continue;
        }
        struct stat before;
        ASSERT_EQ(::lstat(lock.c_str(), &before), 0);
        const std::string content = S_ISREG(before.st_mode) && before.st_size < 4096 ? Content(lock) : "";
        // The address space is cut for the huge file only where no sanitizer needs its
        // own shadow of it.
        rlim_t spaceMb = 0;
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        spaceMb = 2048;
#endif
        const auto started = std::chrono::steady_clock::now();
        const Outcome outcome = RunHost(dir, spaceMb);
        EXPECT_FALSE(outcome.ready);
        EXPECT_TRUE(ExitedWith(outcome.status, 1)) << outcome.status << ": " << outcome.said;
        EXPECT_EQ(outcome.said, "trovan-host: " + lock + ": " + c.reason + "; left as it is\n");
        EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
        EXPECT_TRUE(LeftAsItWas(lock, before));
        if (!content.empty()) {
            EXPECT_EQ(Content(lock), content);
        }
        EXPECT_EQ(Content(outside), "not the host's\n");
        // Nothing made: no control socket, no interface folder.
        for (const char* made : {"control", "{47475A7E-7D95-49DE-8FE9-2EF86B56A532}"})
            EXPECT_FALSE(Exists(dir + "/" + made)) << made;
    }
}

// What stands at the name of the interface folder, of the control socket or of a
// device's socket and is not what the host makes there is refused with its reason
// (exit 1) and left as it is: the same file, kind, owner, mode and content, and a
// link's target untouched. What the host made for the attempt is gone again: the
// device directory holds only what the test put there.
TEST(HostFilesTest, WhatTakesTheNameOfTheHostsFolderOrSocketIsRefusedAndLeftAsItIs) {
    using Make = std::function<bool(const std::string& path, const std::string& outside)>;
    const Make file = [](const std::string& path, const std::string&) {
        return static_cast<bool>(std::ofstream(path) << "someone else's\n");
    };
    const Make fifo = [](const std::string& path, const std::string&) { return ::mkfifo(path.c_str(), 0600) == 0; };
    const Make directory = [](const std::string& path, const std::string&) {
        return ::mkdir(path.c_str(), 0700) == 0;
    };
    const Make link = [](const std::string& path, const std::string& outside) {
        return ::symlink(outside.c_str(), path.c_str()) == 0;
    };
    const std::string folder = TROVAN_INTERFACE_CLASS;
    const std::string device = folder + "/VQADevice0";
    struct Case {
        const char* what;
        std::string name;  // in the device directory
        Make make;         // false when the system refuses it (the case is skipped)
        const char* reason;
    };
    const Case cases[] = {
        {"interface folder: a symbolic link to a private folder", folder, link, "a symbolic link, not a directory"},
        {"interface folder: a file", folder, file, "not a directory"},
        {"interface folder: another user's",
         folder,
         [](const std::string& path, const std::string&) {
             return ::geteuid() == 0 && ::mkdir(path.c_str(), 0700) == 0 && ::chown(path.c_str(), 65534, 65534) == 0;
         },
         "owned by another user (uid 65534)"},
        {"interface folder: open to other users", folder,
         [](const std::string& path, const std::string&) {
             return ::mkdir(path.c_str(), 0700) == 0 && ::chmod(path.c_str(), 0777) == 0;
         },
         "mode 0777 lets other users enter or write it; give a directory of your own (mode 0700)"},
        {"control: a file", "control", file, "exists and is not a socket"},
        {"control: a FIFO", "control", fifo, "exists and is not a socket"},
        {"control: a directory", "control", directory, "exists and is not a socket"},
        {"control: a symbolic link", "control", link, "exists and is not a socket"},
        {"device socket: a file", device, file, "exists and is not a socket"},
        {"device socket: a FIFO", device, fifo, "exists and is not a socket"},
        {"device socket: a directory", device, directory, "exists and is not a socket"},
        {"device socket: a device",
         device,
         [](const std::string& path, const std::string&) {
             return ::mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
         },
         "exists and is not a socket"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scratch scratch;
        const std::string dir = scratch.Root() + "/devices";
        const std::string path = dir + "/" + c.name;
        const std::string outside = scratch.Root() + "/outside";  // a private folder with nothing in it
        ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
        ASSERT_EQ(::mkdir(outside.c_str(), 0700), 0);
        if (c.name == device) {
            ASSERT_EQ(::mkdir((dir + "/" + folder).c_str(), 0700), 0);
        }
        if (!c.make(path, outside)) {
            std::printf("[ skipped  ] %s: %s\n", c.what,
                        ::geteuid() != 0 ? "only root may make it here" : std::strerror(errno));
            continue;
        }
        struct stat before;
        ASSERT_EQ(::lstat(path.c_str(), &before), 0);
        const Outcome outcome = RunHost(dir);
        EXPECT_FALSE(outcome.ready);
        EXPECT_TRUE(ExitedWith(outcome.status, 1)) << outcome.status << ": " << outcome.said;
        EXPECT_EQ(outcome.said, "trovan-host: " + path + ": " + c.reason + "\n");
        EXPECT_TRUE(LeftAsItWas(path, before));
        if (S_ISREG(before.st_mode)) {
            EXPECT_EQ(Content(path), "someone else's\n");
        }
        if (S_ISDIR(before.st_mode)) {
            EXPECT_TRUE(Names(path).empty());
        }
        EXPECT_TRUE(Names(outside).empty());
        EXPECT_EQ(Names(dir), std::vector<std::string>{c.name.substr(0, c.name.find('/'))});
        if (c.name == device) {
            EXPECT_EQ(Names(dir + "/" + folder), std::vector<std::string>{"VQADevice0"});
        }
    }
}

// A device directory whose socket paths do not fit a Unix socket's address (107
// bytes at most) is refused with the path that does not fit, exit 1, and the host
// leaves nothing behind. The control socket's path is the shorter, so a directory
// can fit it and not the device's; one that fits both starts.
TEST(HostFilesTest, ADeviceDirectoryTooLongForItsSocketsIsRefusedAndLeavesNothing) {
    const std::string device = std::string("/") + TROVAN_INTERFACE_CLASS + "/VQADevice0";
    const size_t most = sizeof(sockaddr_un{}.sun_path) - 1;
    struct Case {
        const char* what;
        std::string socket;  // after the device directory
        size_t length;       // of the socket's path
        bool refused;
    } cases[] = {
        {"the control socket's path one byte too long", "/control", most + 1, true},
        {"the device socket's path one byte too long", device, most + 1, true},
        {"the device socket's path at the bound", device, most, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scratch scratch;
        const size_t dirLength = c.length - c.socket.size();
        ASSERT_GT(dirLength, scratch.Root().size() + 1);
        const std::string dir = scratch.Root() + "/" + std::string(dirLength - scratch.Root().size() - 1, 'd');
        const std::string socket = dir + c.socket;
        ASSERT_EQ(socket.size(), c.length);
        const Outcome outcome = RunHost(dir);
        EXPECT_EQ(outcome.ready, !c.refused) << outcome.said;
        EXPECT_TRUE(ExitedWith(outcome.status, c.refused ? 1 : 0)) << outcome.status << ": " << outcome.said;
        EXPECT_EQ(outcome.said, c.refused ? "trovan-host: " + socket + ": path too long for a socket\n" : "");
        EXPECT_TRUE(Names(scratch.Root()).empty()) << "left: " << Names(scratch.Root()).front();
    }
}

// A lock file of the user's own left by a host that was killed is taken over as
// before, and removed at the stop.
TEST(LockFileTest, LeftoverLockFileOfOursIsTakenOver) {
    Scratch scratch;
    const std::string dir = scratch.Root() + "/devices";
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    std::ofstream(dir + "/host.lock") << ".\n";
    const Outcome outcome = RunHost(dir);
    EXPECT_TRUE(outcome.ready) << outcome.said;
    EXPECT_TRUE(ExitedWith(outcome.status, 0)) << outcome.status << ": " << outcome.said;
    EXPECT_FALSE(Exists(dir)) << "the directory that the killed host had made was left";
}

// A file put in the place of the lock file or of a socket while the host runs is not
// the host's: the stop removes only what the host made, and leaves that file as it is.
TEST(LockFileTest, WhatTookTheNameOfAHostFileIsLeftAtTheStop) {
    for (const std::string& name : {std::string("host.lock"), std::string("control"),
                                     std::string(TROVAN_INTERFACE_CLASS) + "/VQADevice0"}) {
        SCOPED_TRACE(name);
        Scratch scratch;
        const std::string dir = scratch.Root() + "/devices";
        host::Host host(testdrv::CreateTestDriver, dir);
        std::string error;
        ASSERT_TRUE(host.Start(error)) << error;
        host::Board board;
        board.bus = testdrv::MakeStubBus();
        ASSERT_EQ(host.AddBoard(board, error), 0) << error;
        const std::string path = dir + "/" + name;
        const std::string other = scratch.Root() + "/other";
        ASSERT_TRUE(Exists(path));
        std::ofstream(other) << "someone else's\n";
        ASSERT_EQ(::rename(other.c_str(), path.c_str()), 0);
        host.Shutdown();
        EXPECT_EQ(Content(path), "someone else's\n");
    }
}

// A stale socket of another user where the host binds one is not replaced: the start
// is refused with the reason, and the socket stays.
TEST(LockFileTest, StaleSocketOfAnotherUserIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a socket to another user";
    Scratch scratch;
    const std::string dir = scratch.Root() + "/devices";
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    const std::string control = dir + "/control";
    const int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", control.c_str());
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(sock);
    ASSERT_EQ(::lchown(control.c_str(), 65534, 65534), 0);
    host::Host host(testdrv::CreateTestDriver, dir);
    std::string error;
    EXPECT_FALSE(host.Start(error));
    EXPECT_EQ(error, control + ": exists and is another user's socket (uid 65534)");
    host.Shutdown();
    struct stat st;
    ASSERT_EQ(::lstat(control.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_uid, 65534u);
}

// On a device directory with no free blocks the lock file cannot note what the host
// makes: the start fails with that reason, and nothing is left behind.
TEST(LockFileTest, FullDiskFailsTheStartWithItsReason) {
    Scratch scratch;
    const std::string fs = scratch.Root() + "/fs";
    ASSERT_EQ(::mkdir(fs.c_str(), 0700), 0);
    const auto answer = testdrv::AnswerFromChild([&]() -> std::string {
        if (!testdrv::MountSmallFileSystem(fs)) return "refused";
        if (testdrv::FillFileSystem(fs) != ENOSPC) return "not filled";
        const Outcome outcome = RunHost(fs + "/devices");
        return std::string(outcome.ready ? "ready" : "not ready") + "; " +
               (ExitedWith(outcome.status, 1) ? "exit 1" : "status " + std::to_string(outcome.status)) + "; " +
               (Exists(fs + "/devices") ? "left" : "nothing left") + "; " + outcome.said;
    });
    ASSERT_TRUE(answer.has_value());
    if (*answer == "refused") GTEST_SKIP() << "no mount namespace of the test's own here";
    EXPECT_EQ(*answer, "not ready; exit 1; nothing left; trovan-host: " + fs +
                           "/devices/host.lock: cannot record what the host makes: No space left on device\n");
}

}  // namespace

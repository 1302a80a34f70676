// The host in-process with the test driver: the device directory's rules, the order
// in which published devices enumerate, the control socket's commands and what a
// stopped device does to its clients.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <thread>

#include "board/board.h"
#include "host/host.h"
#include "host_process.h"
#include "platform/device_io.h"
#include "platform/errors.h"
#include "raw_client.h"
#include "test_driver.h"
#include "tied_child.h"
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
    // `devices` boards without knobs, then `knobBoards` whose knobs are those of a
    // simulated board (its firmware is not started: knobs need no thread).
    void StartHost(int devices, int knobBoards = 0) {
        host_ = std::make_unique<host::Host>(testdrv::CreateTestDriver, tmp_.Dir());
        std::string error;
        ASSERT_TRUE(host_->Start(error)) << error;
        for (int i = 0; i < devices + knobBoards; ++i) {
            host::Board board;
            board.bus = testdrv::MakeStubBus();
            if (i >= devices) {
                std::shared_ptr<board::SimBoard> sim = board::SimBoard::MakeDefault();
                sims_.push_back(sim);
                board.setKnob = [sim](const std::string& key, const std::string& value, std::string& error) {
                    return sim->SetKnob(key, value, error);
                };
                board.getKnob = [sim](const std::string& key, std::string& value, std::string& error) {
                    return sim->GetKnob(key, value, error);
                };
                board.queryKnob = board::IsQueryKnob;
            }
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
    std::vector<std::shared_ptr<board::SimBoard>> sims_;
    std::unique_ptr<host::Host> host_;
};

bool Exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// A missing directory is made private, and removed with everything in it at exit.
TEST_F(HostTest, DirectoryIsPrivate) {
    StartHost(1);
    const std::string folder = tmp_.Dir() + "/" + TROVAN_INTERFACE_CLASS;
    for (const std::string& path : {tmp_.Dir(), folder}) {
        struct stat st;
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u) << path;
    }
    host_->Shutdown();
    EXPECT_FALSE(Exists(tmp_.Dir()));
}

// An existing directory is used only when it is the user's own and no other user
// can enter or write it. Its mode is never changed, and what the host did not make
// stays; what it made (the interface folder, its sockets, the lock file) goes.
TEST_F(HostTest, ExistingDirectoryIsCheckedAndLeftAsItWas) {
    struct Case {
        mode_t mode;
        const char* refusal;  // nullptr: taken
    } cases[] = {
        {01777, "mode 1777 lets other users enter or write it"},
        {0750, "mode 0750 lets other users enter or write it"},
        {0702, "mode 0702 lets other users enter or write it"},
        {0744, nullptr},
        {0700, nullptr},
    };
    const std::string dir = tmp_.Dir();
    const std::string theirs = dir + "/theirs";
    for (const Case& c : cases) {
        ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
        ASSERT_EQ(::chmod(dir.c_str(), c.mode), 0);
        ASSERT_EQ(::close(::open(theirs.c_str(), O_CREAT | O_WRONLY, 0600)), 0);
        {
            host::Host host(testdrv::CreateTestDriver, dir);
            std::string error;
            EXPECT_EQ(host.Start(error), c.refusal == nullptr) << std::oct << c.mode << ": " << error;
            if (c.refusal) {
                EXPECT_EQ(error.rfind(dir + ": " + c.refusal, 0), 0u) << error;
            } else {
                EXPECT_TRUE(Exists(dir + "/control"));
            }
        }
        struct stat st;
        ASSERT_EQ(::stat(dir.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.mode) << std::oct << c.mode;
        EXPECT_TRUE(Exists(theirs));
        for (const char* made : {"control", "host.lock", TROVAN_INTERFACE_CLASS})
            EXPECT_FALSE(Exists(dir + "/" + made)) << std::oct << c.mode << " " << made;
        ASSERT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0);
    }
}

// One host per device directory: a second one is refused and leaves the first
// serving; the directory of a host that was killed is taken over.
TEST_F(HostTest, SecondHostOnTheDirectoryIsRefused) {
    StartHost(2);
    {
        host::Host second(testdrv::CreateTestDriver, tmp_.Dir());
        std::string error;
        EXPECT_FALSE(second.Start(error));
        EXPECT_EQ(error, tmp_.Dir() + ": another trovan-host serves this device directory");
    }
    EXPECT_EQ(Published().size(), 2u);
    EXPECT_EQ(Control("list"), "0 VQADevice0 started\n1 VQADevice1 started\nok");
}

// The host that takes over the directory of a killed one serves in its place, drops
// the sockets of the devices it does not publish again, and at its exit removes what
// the killed host made there.
TEST(HostProcessTest, DirectoryOfAKilledHostIsTakenOver) {
    testdrv::HostProcess killed(TROVAN_TEST_HOST, 2);
    ASSERT_TRUE(killed.Ready());
    killed.Kill();
    host::Host host(testdrv::CreateTestDriver, killed.DeviceDir());
    std::string error;
    ASSERT_TRUE(host.Start(error)) << error;
    host::Board board;
    board.bus = testdrv::MakeStubBus();
    ASSERT_EQ(host.AddBoard(board, error), 0) << error;
    EXPECT_EQ(killed.Control("list"), "0 VQADevice0 started\nok");
    std::vector<std::string> paths;
    EXPECT_TRUE(plat::EnumerateDeviceInterfaces(TROVAN_INTERFACE_CLASS, paths));
    EXPECT_EQ(paths.size(), 1u);
    host.Shutdown();
    EXPECT_FALSE(Exists(killed.DeviceDir()));
}

// A host killed after it had made many folders leaves a lock file longer than one
// read: the host that takes over reads all of it, drops the stale sockets of every
// folder named and removes them all at its exit.
TEST_F(HostTest, LongLockFileOfAKilledHostIsTakenOverWhole) {
    const std::string dir = tmp_.Dir();
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    std::string names = ".\n";
    for (int i = 0; names.size() <= 2 * 4096; ++i) {
        const std::string name = "leftover-" + std::to_string(i) + std::string(200, 'x');
        ASSERT_EQ(::mkdir((dir + "/" + name).c_str(), 0700), 0);
        names += name + "\n";
    }
    const std::string last = "last";  // with a socket in it, so a short name
    ASSERT_EQ(::mkdir((dir + "/" + last).c_str(), 0700), 0);
    std::ofstream(dir + "/host.lock") << names << last << "\n";
    const std::string stale = dir + "/" + last + "/VQADevice0";
    const int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    ASSERT_LT(stale.size(), sizeof addr.sun_path);
    std::memcpy(addr.sun_path, stale.c_str(), stale.size() + 1);
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(sock);

    host::Host host(testdrv::CreateTestDriver, dir);
    std::string error;
    ASSERT_TRUE(host.Start(error)) << error;
    EXPECT_FALSE(Exists(stale));
    host.Shutdown();
    EXPECT_FALSE(Exists(dir + "/" + last));
    EXPECT_FALSE(Exists(dir));
}

// A device directory given as a link is the link's target, under the target's checks;
// the target that was there stays at exit, empty.
TEST_F(HostTest, DirectoryGivenAsALinkIsItsTarget) {
    const std::string link = tmp_.Dir();
    const std::string target = link + ".target";
    struct Case {
        int mode;             // the target's; -1: no target
        std::string refusal;  // empty: taken
    } cases[] = {
        {0700, ""},
        {0755, target + ": mode 0755 lets other users enter or write it"},
        {-1, link + ": a link to nothing usable: No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        if (c.mode >= 0) {
            ASSERT_EQ(::mkdir(target.c_str(), 0700), 0);
            ASSERT_EQ(::chmod(target.c_str(), static_cast<mode_t>(c.mode)), 0);
        }
        ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
        {
            host::Host host(testdrv::CreateTestDriver, link);
            std::string error;
            ASSERT_EQ(host.Start(error), c.refusal.empty()) << error;
            if (c.refusal.empty()) {
                host::Board board;
                board.bus = testdrv::MakeStubBus();
                ASSERT_EQ(host.AddBoard(board, error), 0) << error;
                EXPECT_EQ(Control("list"), "0 VQADevice0 started\nok");
                EXPECT_EQ(Published().size(), 1u);
            } else {
                EXPECT_EQ(error.rfind(c.refusal, 0), 0u) << error;
            }
        }
        if (c.mode >= 0) {
            EXPECT_EQ(::rmdir(target.c_str()), 0);  // there, and empty
        }
        ASSERT_EQ(::unlink(link.c_str()), 0);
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

// Every command of the control socket, in order, with its answer. Device 2's board
// has the knobs of a simulated board: each knob takes the value forms docs/board-files.md
// documents, as in a board file, and reads back; a bad value names the key and the
// form it expects.
TEST_F(HostTest, ControlCommands) {
    StartHost(2, 1);
    struct Case {
        const char* command;
        const char* answer;
    } cases[] = {
        {"list", "0 VQADevice0 started\n1 VQADevice1 started\n2 VQADevice2 started\nok"},
        {"knob 2 ignore_doorbell 1", "ok"},
        {"knob 2 ignore_doorbell", "1\nok"},
        {"knob 2 ignore_doorbell 0", "ok"},
        {"knob 2 queue_full 3", "ok"},
        {"knob 2 queue_full", "3\nok"},
        {"knob 2 withhold_delayed_reply 1", "ok"},
        {"knob 2 withhold_delayed_reply", "1\nok"},
        {"knob 2 hold_region 4 0", "ok"},
        {"knob 2 hold_region", "0x4 0\nok"},
        {"knob 2 hold_region 0x40 250", "ok"},
        {"knob 2 hold_region", "0x40 250\nok"},
        {"knob 2 hold_region 0", "ok"},
        {"knob 2 ack_delay_ms 70", "ok"},
        {"knob 2 ack_delay_ms", "70\nok"},
        {"knob 2 raise_alarm 0x1 0", "ok"},
        {"knob 2 raise_alarm", "0x1 0\nok"},
        {"knob 2 raise_alarm 0x3 -7", "ok"},
        {"knob 2 raise_alarm", "0x3 -7\nok"},
        {"knob 2 raise_alarm 4", "ok"},
        {"knob 2 raise_alarm", "0x4 1\nok"},
        {"knob 2 not_ready 0x80000000", "ok"},
        {"knob 2 not_ready", "0x80000000\nok"},
        {"knob 2 servo_on_cycles 0", "ok"},
        {"knob 2 servo_on_cycles", "0\nok"},
        {"knob 2 motion_speedup 250", "ok"},
        {"knob 2 motion_speedup", "250\nok"},
        {"knob 2 input 4 33 1", "ok"},
        {"knob 2 input 4 40 1", "ok"},
        {"knob 2 input", "4 33 1, 4 40 1\nok"},
        {"knob 2 input clear", "ok"},
        {"knob 2 input", "\nok"},
        {"knob 2 loopback 4 0 4 32", "ok"},
        {"knob 2 loopback", "4 0 4 32\nok"},
        {"knob 2 loopback clear", "ok"},
        {"knob 2 loopback", "\nok"},
        {"knob 2 ai 4 1 4387", "ok"},
        {"knob 2 ai", "4 1 4387\nok"},
        {"knob 2 pm_alarm 5 0x3", "ok"},
        {"knob 2 pm_alarm", "5 0x3\nok"},
        // Read-only: the analogue outputs, queried with or without a channel.
        {"knob 2 ao 4 1", "0\nok"},
        {"knob 2 ao", "\nok"},
        // Bad values: the key and the form it takes; nothing changes.
        {"knob 2 hold_region 4 0 9",
         "error bad value '4 0 9' for 'hold_region': expected MASK [MS]: MASK 0 to 0xFFFF, MS 0 to 3600000"},
        {"knob 2 raise_alarm 0x1 200", "error bad value '0x1 200' for 'raise_alarm': expected MASK [ERROR]: ERROR -128 to 127"},
        {"knob 2 input 4 288 1",
         "error bad value '4 288 1' for 'input': expected NODE CHANNEL LEVEL (node 0 to 31, channel 0 to 287, level 0 or "
         "1), or clear"},
        // A node or channel the board does not have (node 4: DO 32, DI 32, DIO 16,
        // AI 4, AO 4; node 5: PM 2, DI 32).
        {"knob 2 input 9 0 1", "error bad value '9 0 1' for 'input': node 9 is not an io node"},
        {"knob 2 input 4 80 1", "error bad value '4 80 1' for 'input': node 4 has 80 digital channels"},
        {"knob 2 input 4 3 1", "error bad value '4 3 1' for 'input': channel 3 of node 4 is a DO channel, not an input"},
        {"knob 2 loopback 4 0 2 0", "error bad value '4 0 2 0' for 'loopback': node 2 is not an io node"},
        {"knob 2 ai 4 4 100", "error bad value '4 4 100' for 'ai': node 4 has 4 analogue inputs"},
        {"knob 2 ao_to_ai 5 0 4 0", "error bad value '5 0 4 0' for 'ao_to_ai': node 5 has no analogue outputs"},
        {"knob 2 pm_alarm 5 0x4", "error bad value '5 0x4' for 'pm_alarm': node 5 has 2 pulse-module channels"},
        {"knob 2 pm_latch 4 0x1", "error bad value '4 0x1' for 'pm_latch': node 4 has no pulse-module channels"},
        {"knob 2 input", "\nok"},
        {"knob 2 loopback", "\nok"},
        {"knob 2 pm_alarm", "5 0x3\nok"},
        {"knob 2 queue_full lots", "error bad value 'lots' for 'queue_full': expected a count, 0 to 1000000"},
        {"knob 2 ignore_doorbell maybe", "error bad value 'maybe' for 'ignore_doorbell': expected 0 or 1"},
        {"knob 2 motion_speedup 0", "error bad value '0' for 'motion_speedup': expected 1 to 1000000"},
        {"knob 2 motion_speedup", "250\nok"},
        {"knob 2 colour red", "error unknown key 'colour'"},
        {"knob 2 colour", "error unknown key 'colour'"},
        // A query is refused as a set is: a bad form, an output the board does not have.
        {"knob 2 ao 4 3", "0\nok"},
        {"knob 2 ao foo", "error bad value 'foo' for 'ao': expected NODE CHANNEL (node 0 to 31, channel 0 to 71)"},
        {"knob 2 ao 99 99", "error bad value '99 99' for 'ao': expected NODE CHANNEL (node 0 to 31, channel 0 to 71)"},
        {"knob 2 ao 4 1 2", "error bad value '4 1 2' for 'ao': expected NODE CHANNEL (node 0 to 31, channel 0 to 71)"},
        {"knob 2 ao 9 0", "error bad value '9 0' for 'ao': node 9 is not an io node"},
        {"knob 2 ao 4 4", "error bad value '4 4' for 'ao': node 4 has 4 analogue outputs"},
        {"knob 2 ao 5 0", "error bad value '5 0' for 'ao': node 5 has no analogue outputs"},
        {"knob 7 queue_full 1", "error no device 7"},
        // Plug and Play.
        {"stop 1", "ok"},
        {"stop 1", "error VQADevice1 is not started"},
        {"list", "0 VQADevice0 started\n1 VQADevice1 stopped\n2 VQADevice2 started\nok"},
        {"start 1", "ok"},
        {"remove 0", "ok"},
        {"start 0", "error VQADevice0 is removed"},
        {"list", "0 VQADevice0 removed\n1 VQADevice1 started\n2 VQADevice2 started\nok"},
        {"knob 1 ignore_doorbell", "error VQADevice1 has no knobs"},
        {"knob 1 ignore_doorbell 1", "error VQADevice1 has no knobs"},
        {"remove 2", "ok"},
        {"knob 2 queue_full 1", "error VQADevice2 has no knobs"},
        {"stop 7", "error no device 7"},
        {"stop x", "error unknown command: stop x"},
        {"knob", "error unknown command: knob"},
        {"knob x queue_full 1", "error unknown command: knob x queue_full 1"},
        {"reboot", "error unknown command: reboot"},
    };
    for (const Case& c : cases) EXPECT_EQ(Control(c.command), c.answer) << c.command;
    EXPECT_EQ(Published().size(), 1u);
}

// What the control socket answers to the bytes a client sends before it ends its
// side: every line, the last one without its newline too; a line over the limit is
// answered and ends the session.
TEST_F(HostTest, ControlLines) {
    StartHost(1);
    const std::string listed = "0 VQADevice0 started\nok\n";
    struct Case {
        std::string sent;
        std::string answer;
    } cases[] = {
        {"list", listed},
        {"list\nlist", listed + listed},
        {"list\r\n", listed},
        {std::string(5000, 'x') + "\nlist\n", "error line too long\n"},
        {"list\n" + std::string(4097, 'x'), listed + "error line too long\n"},
        {"knob 0 " + std::string(4089, 'x'), "error VQADevice0 has no knobs\n"},  // 4096 bytes
    };
    for (const Case& c : cases) {
        int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", (tmp_.Dir() + "/control").c_str());
        ASSERT_EQ(::connect(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ASSERT_EQ(::send(sock, c.sent.data(), c.sent.size(), MSG_NOSIGNAL), static_cast<ssize_t>(c.sent.size()));
        ::shutdown(sock, SHUT_WR);
        std::string answer;
        char buf[256];
        for (ssize_t n; (n = ::read(sock, buf, sizeof buf)) > 0;) answer.append(buf, static_cast<size_t>(n));
        ::close(sock);
        EXPECT_EQ(answer, c.answer) << c.sent.substr(0, 40);
    }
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

// What trovan-host prints, on both outputs, and its exit status.
int RunHostBinary(const std::string& args, std::string& out) {
    FILE* pipe = ::popen((std::string(TROVAN_HOST) + " " + args + " 2>&1").c_str(), "r");
    if (!pipe) return -1;
    out.clear();
    char buf[256];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
    const int status = ::pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// trovan-host's --help (or -h) says what each option and environment variable does,
// their defaults and the exit statuses (exit 0), whatever else the line holds.
TEST(HostProcessTest, HelpNamesEveryOptionAndVariable) {
    for (const char* args : {"--help", "--device-dir /nonexistent/dir --help", "-h"}) {
        std::string out;
        EXPECT_EQ(RunHostBinary(args, out), 0) << args;
        EXPECT_EQ(out.rfind("usage: trovan-host [--device-dir DIR] [--board FILE]...\n", 0), 0u) << out;
        for (const char* named : {"--device-dir DIR", "--board FILE", "--help, -h", "TROVAN_DEVICE_DIR", "XDG_RUNTIME_DIR",
                                  "/tmp/trovan-<uid>", "TROVAN_KERNEL_TRACE", "SIGHUP", "Exit status:",
                                  "  0  stopped by SIGTERM, SIGINT or SIGHUP", "  1  a refusal or a failed start",
                                  "  2  a wrong option"})
            EXPECT_NE(out.find(named), std::string::npos) << named;
    }
}

// A bad command line is named with the usage (exit 2), also beside --help; a board that cannot be run
// is refused with its reason before the host starts (exit 1). The device directory
// cannot be made, so a host that got past the checks ends at once: also one that
// took an empty --device-dir for the default, which $TROVAN_DEVICE_DIR names.
TEST(HostProcessTest, BadOptionsAndBoardsAreNamed) {
    char made[] = "/tmp/trovan-host-options-XXXXXX";
    ASSERT_NE(::mkdtemp(made), nullptr);
    const std::string dir = made;
    auto file = [&](const std::string& name, const std::string& text) {
        std::ofstream(dir + "/" + name) << text;
        return dir + "/" + name;
    };
    const std::string three = file("three.board", "board_id = 3\n");
    const std::string again = file("again.board", "board_id = 3\n[node 0]\nkind = servo\n");
    const std::string other = file("other.board", "board_id = 4\n");
    const std::string absent = file("absent.board", "loopback = 4 0 9 32\n[node 4]\nkind = io\nmodule = DO\n");
    const std::string usage = "usage: trovan-host [--device-dir DIR] [--board FILE]...\n"
                              "Run 'trovan-host --help' for the options, the environment and the exit codes.\n";
    const std::string unmade = dir + "/no/such/dir";
    struct Case {
        std::string args;
        int status;
        std::string out;
    } cases[] = {
        {"--bogus", 2, "trovan-host: unknown option --bogus\n" + usage},
        {"--help extra", 2, "trovan-host: unknown option extra\n" + usage},
        {"--help --bogus", 2, "trovan-host: unknown option --bogus\n" + usage},
        {"--help --board", 2, "trovan-host: --board needs a value\n" + usage},
        {"--board", 2, "trovan-host: --board needs a value\n" + usage},
        {"--device-dir ''", 2, "trovan-host: --device-dir needs a value\n" + usage},
        {"--board ''", 2, "trovan-host: --board needs a value\n" + usage},
        {"--board " + dir + "/missing.board", 1,
         "trovan-host: " + dir + "/missing.board: cannot be read: No such file or directory\n"},
        {"--board " + dir, 1, "trovan-host: " + dir + ": cannot be read: Is a directory\n"},
        {"--board " + three + " --board " + other + " --board " + again, 1,
         "trovan-host: " + again + ": board_id 3 is also that of " + three + "; each board needs its own\n"},
        {"--board " + absent, 1,
         "trovan-host: " + absent + ":1: bad value '4 0 9 32' for 'loopback': node 9 is not an io node\n"},
        {"--board " + three + " --board " + other, 1, "trovan-host: " + unmade + ": No such file or directory\n"},
    };
    const char* const given = std::getenv("TROVAN_DEVICE_DIR");
    const std::string before = given ? given : "";
    ::setenv("TROVAN_DEVICE_DIR", unmade.c_str(), 1);
    for (const Case& c : cases) {
        std::string out;
        EXPECT_EQ(RunHostBinary("--device-dir " + unmade + " " + c.args, out), c.status) << c.args;
        EXPECT_EQ(out, c.out) << c.args;
    }
    if (given)
        ::setenv("TROVAN_DEVICE_DIR", before.c_str(), 1);
    else
        ::unsetenv("TROVAN_DEVICE_DIR");
    ASSERT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0);
}

// A stop or a removal is asked of the driver before the device is withdrawn, so that
// a request the driver holds for the device lets go at once; the withdrawal, which
// waits for the requests in flight, would otherwise wait for the driver's time-out.
TEST_F(HostTest, StopAndRemovalAreAskedBeforeTheWithdrawal) {
    StartHost(1);
    const std::string path = Published().at(0);
    for (const char* command : {"stop 0", "remove 0"}) {
        SCOPED_TRACE(command);
        plat::DeviceHandle probe = plat::OpenDevice(path);
        ASSERT_NE(probe, plat::kInvalidHandle);
        auto executed = [&] {
            uint32_t count = 0;
            DF_SLOT record[DF_REQUEST_SLOTS] = {testdrv::kExecuted, reinterpret_cast<DF_SLOT>(&count)};
            int32_t out = 0;
            uint32_t bytes = 0;
            EXPECT_TRUE(plat::DeviceIoControl(probe, IOCTL_VEXAKORD_REQUEST, record, DF_REQUEST_SIZE, &out, 4, &bytes,
                                              nullptr));
            return count;
        };
        const uint32_t before = executed();
        const uint32_t released = testdrv::ReleasedByStopQueries();
        plat::DeviceHandle h = plat::OpenDevice(path);
        ASSERT_NE(h, plat::kInvalidHandle);
        std::thread held([h] {
            DF_SLOT record[DF_REQUEST_SLOTS] = {testdrv::kUntilStopAsked};
            int32_t out = 0;
            uint32_t bytes = 0;
            plat::DeviceIoControl(h, IOCTL_VEXAKORD_REQUEST, record, DF_REQUEST_SIZE, &out, 4, &bytes, nullptr);
        });
        EXPECT_TRUE(testdrv::WaitFor([&] { return executed() > before; }, std::chrono::seconds(30)));
        plat::CloseDevice(probe);
        EXPECT_EQ(Control(command), "ok");
        held.join();
        plat::CloseDevice(h);
        EXPECT_EQ(testdrv::ReleasedByStopQueries(), released + 1);
        if (std::string(command) == "stop 0") {
            ASSERT_EQ(Control("start 0"), "ok");
        }
    }
}

// Each stop signal (SIGHUP: the terminal went away) ends the host as it should end,
// with nothing of it left in the device directory.
TEST(HostProcessTest, StopSignalStopsTheHostCleanly) {
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        testdrv::HostProcess host(TROVAN_TEST_HOST, 2);
        ASSERT_TRUE(host.Ready());
        int status = host.Terminate(signal);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_FALSE(Exists(host.DeviceDir()));
    }
}

// A service manager may start the host with its standard descriptors closed: they
// are /dev/null then, so that none of its sockets, files and driver blocks gets a
// number that its own output ("ready") would be written to.
TEST(HostProcessTest, StandardDescriptorsClosedAtStartAreOpenedOnDevNull) {
    TempDir tmp;
    const pid_t pid = testdrv::ForkTiedChild([&] {
        for (int fd = 0; fd <= 2; ++fd) ::close(fd);
        ::execl(TROVAN_HOST, TROVAN_HOST, "--device-dir", tmp.Dir().c_str(), static_cast<char*>(nullptr));
    });
    ASSERT_GT(pid, 0);
    const std::string device = tmp.Dir() + "/" + TROVAN_INTERFACE_CLASS + "/VQADevice0";
    struct stat st;
    EXPECT_TRUE(testdrv::WaitFor([&] { return ::lstat(device.c_str(), &st) == 0; }, std::chrono::seconds(30)));
    for (int fd = 0; fd <= 2; ++fd) {
        char target[64] = {};
        const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
        EXPECT_GT(::readlink(link.c_str(), target, sizeof target - 1), 0) << fd;
        EXPECT_STREQ(target, "/dev/null") << fd;
    }
    ::kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace

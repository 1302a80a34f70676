// A process forks while another of its threads is inside a section that one of the
// library's locks guards: the child, whose only thread is the one that forked,
// loads its own boards and calls the exports of that family, and they return. A
// lock held only for a moment is taken by the fork (which may wait for the holder
// to leave); a lock held across a wait for another process (the host, the log
// server, a file being read) is not waited for: the fork returns while the holder
// still waits, and the child has it free.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "axes_fixture.h"
#include "core/ss_log.h"
#include "fork_parts.h"
#include "motion/ix_mgr.h"
#include "platform/console.h"
#include "platform/file_lock.h"
#include "platform/pipe.h"
#include "platform/ui.h"
#include "proc_entries.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kDeadline = std::chrono::seconds(30);

// What the fork does with a lock that the holder is inside.
enum class ForkTakes {
    kLock,     // waits for the holder to leave (held only for a moment)
    kNothing,  // returns while the holder still waits (held across a wait)
};

// A thread of the parent inside a guarded section until it is let go.
class Holder {
public:
    // A holder that takes a lock: `enter` takes it and `leave` lets it go, both on
    // the holder's thread.
    static Holder Taking(std::function<void()> enter, std::function<void()> leave) {
        return Holder(std::move(enter), std::move(leave), nullptr);
    }
    // A holder that waits inside the section in the kernel: `enter` goes in and waits
    // there until `leave` (called on another thread) ends the wait. It is inside once
    // it sleeps, in system call `call` when that is not -1.
    static Holder Waiting(std::function<void()> enter, std::function<void()> leave, long call = -1) {
        return Holder(std::move(enter), std::move(leave), std::make_unique<long>(call));
    }
    Holder(Holder&&) = default;
    ~Holder() { LetGo(); }

    bool Inside() {
        return Eventually([&] {
            if (!state_->entered || state_->left) return false;
            if (!waitingIn_) return true;
            const pid_t tid = state_->tid.load();
            return testdrv::ThreadAsleep(tid) && (*waitingIn_ == -1 || testdrv::SystemCallOf(tid) == *waitingIn_);
        });
    }
    bool Left() const { return state_->left; }
    void LetGo() {
        if (!thread_.joinable()) return;
        if (waitingIn_) leave_();
        state_->letGo = true;
        thread_.join();
    }

private:
    struct State {
        std::atomic<pid_t> tid{0};
        std::atomic<bool> entered{false}, left{false}, letGo{false};
    };

    Holder(std::function<void()> enter, std::function<void()> leave, std::unique_ptr<long> waitingIn)
        : leave_(std::move(leave)), waitingIn_(std::move(waitingIn)), state_(std::make_unique<State>()) {
        const bool waits = waitingIn_ != nullptr;
        thread_ = std::thread([state = state_.get(), enter = std::move(enter), leave = leave_, waits] {
            state->tid = ::gettid();
            state->entered = true;
            enter();
            if (!waits) {
                while (!state->letGo) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                leave();
            }
            state->left = true;
        });
    }

    std::function<void()> leave_;
    std::unique_ptr<long> waitingIn_;
    std::unique_ptr<State> state_;
    std::thread thread_;
};

// A child forked on a thread of its own, which runs `call` once told to and says
// what it returned. It first closes `closeAtFork`, the test's own descriptors that
// the parent's threads wait on (the child's copy would keep them open).
class ForkedChild {
public:
    explicit ForkedChild(std::function<int()> call, std::vector<int> closeAtFork = {}) {
        if (::pipe(go_) != 0 || ::pipe(answer_) != 0) return;
        forker_ = std::thread([this, call = std::move(call), closeAtFork = std::move(closeAtFork)] {
            const pid_t pid = ::fork();
            if (pid == 0) {
                for (int fd : closeAtFork)
                    if (fd >= 0) ::close(fd);
                ::alarm(120);  // ends a child that hangs even if the test cannot end it
                plat::SetDebugOutputCapture(nullptr);  // the fixture's capture is the parent's
                char go = 0;
                if (::read(go_[0], &go, 1) != 1) ::_exit(1);
                const int result = call();
                (void)!::write(answer_[1], &result, sizeof result);
                ::_exit(0);
            }
            pid_ = pid;
            forked_ = true;
        });
    }
    ~ForkedChild() {
        if (forker_.joinable()) forker_.join();
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        for (int fd : {go_[0], go_[1], answer_[0], answer_[1]})
            if (fd >= 0) ::close(fd);
    }

    // Whether the fork returned within `wait`.
    bool Forked(std::chrono::milliseconds wait) {
        const auto end = Clock::now() + wait;
        while (!forked_ && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return forked_;
    }
    // Tells the child to call and reads its answer; false when none came in time.
    bool Answer(int& result) {
        if (forker_.joinable()) forker_.join();
        if (pid_ <= 0 || ::write(go_[1], "g", 1) != 1) return false;
        pollfd in{answer_[0], POLLIN, 0};
        if (::poll(&in, 1, static_cast<int>(std::chrono::milliseconds(kDeadline).count())) != 1) return false;
        return ::read(answer_[0], &result, sizeof result) == static_cast<ssize_t>(sizeof result);
    }

private:
    int go_[2] = {-1, -1}, answer_[2] = {-1, -1};
    std::thread forker_;
    std::atomic<bool> forked_{false};
    pid_t pid_ = -1;
};

// A log server that takes connections into its backlog and never reads them: a
// client's writes fill the socket and then wait.
class DeafLogServer {
public:
    DeafLogServer() {
        const std::string path = plat::PipePath(kSSLogDefaultServerName);
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        ::unlink(path.c_str());
        ok_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd_, 8) == 0;
        path_ = path;
    }
    ~DeafLogServer() { Close(); }
    bool ok() const { return ok_; }
    int Fd() const { return fd_; }
    // Ends the connections in the backlog: the writes waiting on them fail.
    void Close() {
        if (fd_ < 0) return;
        ::close(fd_);
        fd_ = -1;
        ::unlink(path_.c_str());
    }

private:
    int fd_ = -1;
    bool ok_ = false;
    std::string path_;
};

class ForkLocks : public AxesTest {
protected:
    void SetUp() override {
        AxesTest::SetUp();
        Start();
        paramFile_ = dir_ + "/params.ini";
        std::ofstream(paramFile_) << "[Axis 0]\nUnitDist=1\n";
    }
    void TearDown() override {
        g_Log.SetMode(LOG_MODE_DEBUGGER);
        AxesTest::TearDown();
    }

    // The child's load, its call of the family and its unload; 0 when all gave 0.
    static int InChild(const std::function<int()>& family) {
        const int load = GnLoadDevice(nullptr, nullptr, nullptr);
        if (load != 0) return 1000 + load;
        const int result = family();
        const int unload = GnUnloadDevice();
        return result != 0 ? result : unload;
    }

    // One family: a parent thread held inside it, a fork, the child's call.
    void ForkWhileHeld(ForkTakes takes, Holder& holder, const std::function<int()>& family,
                       std::vector<int> closeAtFork = {}) {
        ASSERT_TRUE(holder.Inside()) << "the parent's thread never got inside";
        ForkedChild child([&] { return InChild(family); }, std::move(closeAtFork));
        if (takes == ForkTakes::kNothing) {
            EXPECT_TRUE(child.Forked(kDeadline)) << "the fork waited for the holder";
            EXPECT_FALSE(holder.Left());
        } else {
            // The fork may wait for the holder to leave; whether it does is not looked at.
            child.Forked(std::chrono::milliseconds(200));
        }
        holder.LetGo();
        ASSERT_TRUE(child.Forked(kDeadline)) << "the fork never returned";
        int result = -1;
        ASSERT_TRUE(child.Answer(result)) << "the child's call never returned";
        EXPECT_EQ(result, 0);
    }

    // A logged call in `mode`: its lines go to that sink.
    static int LoggedIn(int mode) {
        g_Log.SetMode(mode);
        unsigned mask = 0;
        const int result = GnGetAxisMap(kBoard, &mask);
        g_Log.SetMode(LOG_MODE_DEBUGGER);
        return result != 0 ? result : mask == 0xFu ? 0 : 2;
    }

    // The same with the API log file on, in a file of the child's.
    static int LoggedToFile() {
        g_Log.SetFile((std::string(::getenv("XDG_RUNTIME_DIR")) + "/child.log").c_str(), false);
        return LoggedIn(LOG_MODE_FILE);
    }

    std::string paramFile_;
};

// Locks held only for a moment: the holder is a thread that took the lock as the
// fork handler does.
TEST_F(ForkLocks, AChildFindsEachMomentaryLockFreeAndItsStateWhole) {
    using Stage = plat::ForkStage;
    const struct {
        const char* name;
        std::function<void(Stage)> lock;
        std::function<int()> family;
    } cases[] = {
        {"listed-motion bookkeeping", [](Stage s) { g_LmMgr.AcrossFork(s); },
         [] {
             int value = 0;
             if (const int r = LmxSetNextItemParam(kBoard, 0, 1, 77)) return r;
             if (const int r = LmxGetNextItemParam(kBoard, 0, 1, &value)) return r;
             return value == 77 ? 0 : 3;
         }},
        {"interpolation-map registry", [](Stage s) { g_IxMgr.AcrossFork(s); },
         [] { return IxMapAxes(kBoard, 0, 0x3, 0); }},
        {"API log file", [](Stage s) { g_Log.AcrossFork(s); }, LoggedToFile},
        {"debugger output", [](Stage s) { plat::fork::DebugSink(s); }, [] { return LoggedIn(LOG_MODE_DEBUGGER); }},
        {"console", [](Stage s) { plat::fork::Console(s); },
         [] {
             plat::SetConsoleCaptureForTest([](const std::string&) {});
             return LoggedIn(LOG_MODE_CONSOLE);
         }},
        {"logging pipe's sockets", [](Stage s) { plat::fork::PipeSockets(s); },
         [] { return LoggedIn(LOG_MODE_PIPE); }},
        {"lock files", [](Stage s) { plat::fork::LockFiles(s); },
         [] {
             plat::LockFile file(std::string(::getenv("XDG_RUNTIME_DIR")) + "/child.lock", 0);
             return file.Fd() >= 0 && plat::LockWithin(file.Fd(), LOCK_EX) ? 0 : 4;
         }},
        {"ui state", [](Stage s) { plat::fork::Ui(s); },
         [] {
             plat::Beep(750, 300);
             return plat::TakeBeepsForTest().empty() ? 5 : 0;
         }},
        {"device handle table", [](Stage s) { plat::fork::DeviceHandles(s); }, [] { return LoggedIn(LOG_MODE_DEBUGGER); }},
        {"local time of the file lines", [](Stage s) { plat::fork::Clock(s); }, LoggedToFile},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Holder holder = Holder::Taking([&] { c.lock(Stage::kPrepare); }, [&] { c.lock(Stage::kParent); });
        ForkWhileHeld(ForkTakes::kLock, holder, c.family);
    }
}

// Locks held across a wait for another process or a file: the holder waits inside
// the section in the kernel, and the fork does not wait for it.
TEST_F(ForkLocks, AChildHasFreeEveryLockHeldAcrossAWait) {
    const std::string fifo = dir_ + "/params.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    int writer = -1;
    std::thread opener;
    DeafLogServer server;
    ASSERT_TRUE(server.ok());
    const auto withhold = [&] { Knob("withhold_delayed_reply", "1"); };
    const auto release = [&] { Knob("withhold_delayed_reply", "0"); };

    const struct {
        const char* name;
        std::function<void()> before;  // on the test's thread, before the holder starts
        std::function<void()> enter, leave;
        long waitsIn;                  // the system call the holder waits in, or -1
        std::function<void()> inside;  // on the test's thread, once the holder started
        std::function<int()> family;
    } cases[] = {
        {"a query waiting for a reply the DSP withholds", withhold,
         [] {
             int rotary = 0, ppr = 0;
             CfgGetRotateAxisInfo(kBoard, 0, &rotary, &ppr);
         },
         release, -1, nullptr, [] { return LoggedIn(LOG_MODE_DEBUGGER); }},
        {"the load lock, the load waiting for the DSP",
         [&] {
             ASSERT_EQ(GnUnloadDevice(), 0);
             withhold();
         },
         [] { GnLoadDevice(nullptr, nullptr, nullptr); }, release, -1, nullptr,
         [] { return LoggedIn(LOG_MODE_DEBUGGER); }},
        {"the parameter-file loader, reading a file that is being written",
         // The loader opens the file once a writer has it, reads its first line and
         // waits in read() for the next.
         [&] { opener = std::thread([&] { writer = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC); }); },
         [&] { GnInitFromFile(kBoard, fifo.c_str()); },
         [&] {
             ::close(writer);  // the file ends
             writer = -1;
         },
         SYS_read,
         [&] {
             opener.join();
             ASSERT_GE(writer, 0);
             ASSERT_EQ(::write(writer, "[Axis 0]\n", 9), 9);
         },
         [&] { return GnInitFromFile(kBoard, paramFile_.c_str()); }},
        {"the logging pipe's write and location locks, the server not reading", nullptr,
         [] {
             // Until the socket is full and a write waits; then until the writes fail.
             for (int i = 0; i < 100000; ++i) {
                 g_SSLog.SetLocation(__FILE__, __LINE__);
                 if (g_SSLog.Write(SS_FILTER_ENTRY_EXIT, "a line that nobody reads") == SS_WRITE_FAILED) break;
             }
         },
         [&] { server.Close(); }, SYS_sendto, nullptr, [] { return LoggedIn(LOG_MODE_PIPE); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.before) c.before();
        Holder holder = Holder::Waiting(c.enter, c.leave, c.waitsIn);
        if (c.inside) c.inside();
        ForkWhileHeld(ForkTakes::kNothing, holder, c.family, {writer, server.Fd()});
    }
}

// A lock file that a parent's thread holds while the process forks is the parent's
// alone: once the parent lets it go, another opener takes it at once although the
// child lives on (and has run its part of the fork).
TEST_F(ForkLocks, AChildKeepsNoLockFileOfItsParent) {
    const std::string path = dir_ + "/held.lock";
    std::atomic<bool> locked{false}, letGo{false};
    std::thread holder([&] {
        plat::LockFile file(path, 0);
        locked = file.Fd() >= 0 && plat::LockWithin(file.Fd(), LOCK_EX);
        while (!letGo) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    ASSERT_TRUE(Eventually([&] { return locked.load(); }));
    // The child says it runs (its fork handler is done by then) and lives until told.
    int running[2], release[2];
    ASSERT_EQ(::pipe(running), 0);
    ASSERT_EQ(::pipe(release), 0);
    ForkedChild child([&] {
        char byte = 'r';
        (void)!::write(running[1], &byte, 1);
        return ::read(release[0], &byte, 1) == 1 ? 0 : 1;
    });
    const bool forked = child.Forked(kDeadline);
    letGo = true;
    holder.join();
    ASSERT_TRUE(forked);
    int result = -1;
    std::thread answer([&] { child.Answer(result); });
    pollfd in{running[0], POLLIN, 0};
    const bool runs = ::poll(&in, 1, static_cast<int>(std::chrono::milliseconds(kDeadline).count())) == 1;
    const int other = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    const int locks = other >= 0 ? ::flock(other, LOCK_EX | LOCK_NB) : -1;
    const int err = errno;
    (void)!::write(release[1], "g", 1);
    answer.join();
    if (other >= 0) ::close(other);
    for (int fd : {running[0], running[1], release[0], release[1]}) ::close(fd);
    ASSERT_TRUE(runs) << "the child never ran";
    EXPECT_EQ(locks, 0) << "the child holds its parent's lock: " << std::strerror(err);
    EXPECT_EQ(result, 0);
}

}  // namespace

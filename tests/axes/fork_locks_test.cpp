// A process forks while another of its threads is inside a section that one of the
// library's locks guards: the child, whose only thread is the one that forked,
// loads its own boards and calls the exports of that family, and they return. A
// lock held only for a moment is taken by the fork (which may wait for the holder
// to leave); a lock held across a wait for another process (the host, the log
// server, a file being read) is not waited for: the fork returns while the holder
// still waits, and the child has it free.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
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
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "axes_fixture.h"
#include "core/ss_log.h"
#include "fork_parts.h"
#include "full_pipe.h"
#include "given_number.h"
#include "motion/ix_mgr.h"
#include "platform/console.h"
#include "platform/descriptors.h"
#include "platform/device_io.h"
#include "platform/file_lock.h"
#include "platform/line_file.h"
#include "platform/pipe.h"
#include "platform/text_file.h"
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

// Whether thread `tid`, asleep, is inside its section.
using InSection = std::function<bool(pid_t tid)>;

// A thread of the parent inside a guarded section until it is let go.
class Holder {
public:
    // A holder that takes a lock: `enter` takes it and `leave` lets it go, both on
    // the holder's thread.
    static Holder Taking(std::function<void()> enter, std::function<void()> leave) {
        return Holder(std::move(enter), std::move(leave), nullptr);
    }
    // A holder that waits inside the section: `enter` goes in and waits there until
    // `leave` (called on another thread) ends the wait. It is inside once it sleeps
    // and `inside` says it is in the section.
    static Holder Waiting(std::function<void()> enter, std::function<void()> leave, InSection inside) {
        return Holder(std::move(enter), std::move(leave), std::move(inside));
    }
    Holder(Holder&&) = default;
    ~Holder() { LetGo(); }

    bool Inside() {
        return Eventually([&] {
            if (!state_->entered || state_->left) return false;
            if (!inside_) return true;
            const pid_t tid = state_->tid.load();
            return inside_(tid) && testdrv::ThreadAsleep(tid);
        });
    }
    bool Left() const { return state_->left; }
    // Out of the section and of everything after it: done (its thread waits to end
    // until `LetGo`), or asleep on a lock (one that a fork under way holds).
    bool Settled() const {
        if (state_->left) return true;
        const pid_t tid = state_->tid.load();
        return testdrv::SystemCallOf(tid) == SYS_futex && testdrv::ThreadAsleep(tid);
    }
    // Ends the holder's wait or lets it leave its section; its thread ends at `LetGo`.
    void Release() {
        if (!thread_.joinable() || state_->letGo.exchange(true)) return;
        if (inside_) leave_();
    }
    void LetGo() {
        if (!thread_.joinable()) return;
        Release();
        state_->mayEnd = true;
        thread_.join();
    }

private:
    struct State {
        std::atomic<pid_t> tid{0};
        std::atomic<bool> entered{false}, left{false}, letGo{false}, mayEnd{false};
    };

    Holder(std::function<void()> enter, std::function<void()> leave, InSection inside)
        : leave_(std::move(leave)), inside_(std::move(inside)), state_(std::make_unique<State>()) {
        const bool waits = inside_ != nullptr;
        thread_ = std::thread([state = state_.get(), enter = std::move(enter), leave = leave_, waits] {
            state->tid = ::gettid();
            state->entered = true;
            enter();
            if (!waits) {
                while (!state->letGo) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                leave();
            }
            state->left = true;
            // A thread's end hands its allocation caches back, which may meet a fork.
            while (!state->mayEnd) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
    }

    std::function<void()> leave_;
    InSection inside_;
    std::unique_ptr<State> state_;
    std::thread thread_;
};

// AddressSanitizer's allocator (the runtime that GCC 12 ships) takes none of its
// locks around a fork: a thread inside it at the fork leaves its lock held in the
// child, whose first allocation then waits for good. That is the runtime's, not
// the library's, so under it a fork that waited for a holder's lock goes on only
// once the holder is settled (the last fork handler to run before the fork waits
// for it). Plain and ThreadSanitizer builds fork beside the holder's further work.
std::atomic<const Holder*> g_settling{nullptr};

#if defined(__SANITIZE_ADDRESS__)
void WaitUntilSettled() {
    const Holder* holder = g_settling.load();
    const auto end = Clock::now() + kDeadline;
    while (holder && !holder->Settled() && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}
// Registered before the library's handler, so that it runs after it, once the
// library's locks are the fork's.
__attribute__((constructor(101))) void RegisterSettling() { ::pthread_atfork(WaitUntilSettled, nullptr, nullptr); }
#endif

// In system call `call`.
InSection InCall(long call) {
    return [call](pid_t tid) { return testdrv::SystemCallOf(tid) == call; };
}

// A change that a seam stops halfway on the watched thread, with its lock held, until
// it is let go; the seam may note the number that the change is listing.
struct Halfway {
    std::atomic<pid_t> watched{0}, reached{0};
    std::atomic<bool> letGo{false};
    std::atomic<int> fd{-1};
    plat::FileId id;  // what `fd` named, written before `reached`
};
Halfway g_halfway;

void StopHalfway(int fd) {
    if (::gettid() != g_halfway.watched.load()) return;
    g_halfway.fd = fd;
    g_halfway.id = plat::FileId::Of(fd);
    g_halfway.reached = ::gettid();
    while (!g_halfway.letGo) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}
void StopHalfway() { StopHalfway(-1); }

// A holder whose `change` stops halfway at a seam.
Holder StoppedHalfway(std::function<void()> change) {
    g_halfway.watched = 0;
    g_halfway.reached = 0;
    g_halfway.letGo = false;
    g_halfway.fd = -1;
    return Holder::Waiting(
        [change = std::move(change)] {
            g_halfway.watched = ::gettid();
            change();
        },
        [] { g_halfway.letGo = true; }, [](pid_t tid) { return g_halfway.reached.load() == tid; });
}

// In the child: the socket or file that the parent's thread was listing is not open.
bool NotKeptHalfwayListed() { return g_halfway.fd >= 0 && !g_halfway.id.NamedBy(g_halfway.fd); }

// The watched thread waits for the host (a reply, the end of its stream), as the
// device steps say.
struct HostWait {
    std::atomic<pid_t> watched{0};
    std::atomic<bool> waiting{false};
};
HostWait g_hostWait;

void NoteHostWait(plat::DeviceStep step, int) {
    if (::gettid() != g_hostWait.watched.load()) return;
    if (step == plat::DeviceStep::kWait) g_hostWait.waiting = true;
    if (step == plat::DeviceStep::kWaited) g_hostWait.waiting = false;
}

// `enter` on a watched thread, which is inside once it waits for the host.
std::function<void()> WatchedForHostWait(std::function<void()> enter) {
    return [enter = std::move(enter)] {
        g_hostWait.waiting = false;
        g_hostWait.watched = ::gettid();
        enter();
    };
}
bool WaitsForTheHost(pid_t tid) { return g_hostWait.watched.load() == tid && g_hostWait.waiting.load(); }

// Sets a test seam for one scope, and takes it away again.
template <class Hook>
struct Seam {
    Seam(void (*set)(Hook), Hook hook) : set_(set) { set_(hook); }
    ~Seam() { set_(nullptr); }
    void (*set_)(Hook);
};

// The text of a file, empty when it cannot be read.
std::string TextOf(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Closes the test's descriptor and forgets its number.
void CloseOwn(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Sets an environment variable while no other thread runs, and puts it back.
class EnvironmentValue {
public:
    explicit EnvironmentValue(const char* name) : name_(name) {
        const char* was = ::getenv(name);
        if (was) was_ = was;
        had_ = was != nullptr;
    }
    ~EnvironmentValue() {
        if (had_) {
            ::setenv(name_, was_.c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    void Set(const std::string& value) { ::setenv(name_, value.c_str(), 1); }

private:
    const char* name_;
    std::string was_;
    bool had_ = false;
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
    // `first` runs before the load.
    static int InChild(const std::function<int()>& family, const std::function<void()>& first = nullptr) {
        if (first) first();
        const int load = GnLoadDevice(nullptr, nullptr, nullptr);
        if (load != 0) return 1000 + load;
        const int result = family();
        const int unload = GnUnloadDevice();
        return result != 0 ? result : unload;
    }

    // One family: a parent thread held inside it, a fork, the child's call.
    void ForkWhileHeld(ForkTakes takes, Holder& holder, const std::function<int()>& family,
                       std::vector<int> closeAtFork = {}, const std::function<void()>& childFirst = nullptr) {
        ASSERT_TRUE(holder.Inside()) << "the parent's thread never got inside";
        if (takes == ForkTakes::kLock) g_settling = &holder;
        ForkedChild child([&] { return InChild(family, childFirst); }, std::move(closeAtFork));
        if (takes == ForkTakes::kNothing) {
            EXPECT_TRUE(child.Forked(kDeadline)) << "the fork waited for the holder";
            EXPECT_FALSE(holder.Left());
        } else {
            // The fork may wait for the holder to leave; whether it does is not looked at.
            child.Forked(std::chrono::milliseconds(200));
        }
        holder.Release();
        const bool forked = child.Forked(kDeadline);
        g_settling = nullptr;
        holder.LetGo();
        ASSERT_TRUE(forked) << "the fork never returned";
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

// Locks held only for a moment: the holder is a thread halfway through a change of
// what the lock guards, stopped there by a seam, and the child finds the change made
// whole (its check fails on a half-made one). Where nothing that the product changes
// under the lock can be stopped halfway (the console's capture, the ui records, the C
// library's local-time conversion), the holder took the lock as the fork handler does.
TEST_F(ForkLocks, AChildFindsEachMomentaryLockFreeAndItsStateWhole) {
    using Stage = plat::ForkStage;
    constexpr int kDev = kBoardTableSize - 1;  // a device index that no board of the test has
    constexpr int kList = 5, kAxis = 3, kMap = 7, kMapMask = 0x30;
    const std::string oldFile = dir_ + "/old.out", newFile = dir_ + "/new.out";
    EnvironmentValue debugOutput("TROVAN_DEBUG_OUTPUT");
    const auto taking = [](std::function<void(Stage)> lock) {
        return [lock] { return Holder::Taking([lock] { lock(Stage::kPrepare); }, [lock] { lock(Stage::kParent); }); };
    };
    // The child's line went to the file that the parent's thread opened.
    const auto lineIn = [](const std::string& path, const std::function<void(const char*)>& write) {
        return [path, write] {
            write("the child's line");
            return TextOf(path).find("the child's line") != std::string::npos ? 0 : 6;
        };
    };
    Seam<void (*)()> lineFileSeam(plat::SetLineFileHalfwayForTest, StopHalfway);
    // The lock file's step that its holder stops at: the listing, or else the close.
    static std::atomic<bool> lockStopsAtClose{false};
    Seam<void (*)(int)> lockFileSeam(plat::SetLockFileListingForTest, [](int fd) {
        if (!lockStopsAtClose) StopHalfway(fd);
    });
    Seam<void (*)(int)> lockCloseSeam(plat::SetLockFileClosingForTest, [](int fd) {
        if (lockStopsAtClose) StopHalfway(fd);
    });
    // The parent's lock file is not the child's, and the child takes a lock of its own.
    const auto lockFileNotKept = [] {
        if (!NotKeptHalfwayListed()) return 4;
        plat::LockFile file(std::string(::getenv("XDG_RUNTIME_DIR")) + "/child.lock", 0);
        return file.Fd() >= 0 && plat::LockWithin(file.Fd(), LOCK_EX) ? 0 : 4;
    };
    Seam<void (*)(int)> textFileSeam(plat::SetTextFileClosingForTest, StopHalfway);
    // The pipe's step that its holder stops at.
    static std::atomic<plat::PipeStep> pipeStop{plat::PipeStep::kList};
    Seam<void (*)(plat::PipeStep, int)> pipeSeam(plat::SetPipeStepForTest, [](plat::PipeStep step, int fd) {
        if (step == pipeStop.load()) StopHalfway(fd);
    });
    const auto pipeStoppedAt = [](plat::PipeStep step) {
        return [step] {
            pipeStop = step;
            return StoppedHalfway([] { plat::ConnectPipe("ForkLocksNobodyListens"); });
        };
    };
    Seam<void (*)(plat::DeviceStep, int)> deviceSeam(plat::SetDeviceStepForTest, [](plat::DeviceStep step, int fd) {
        if (step == plat::DeviceStep::kList) StopHalfway(fd);
    });

    const struct {
        const char* name;
        std::function<void()> before;  // on the test's thread, before the holder starts
        std::function<Holder()> holder;
        std::function<int()> family;
        std::function<void()> after;
    } cases[] = {
        {"listed-motion bookkeeping: a list's axes set, the list not yet started", nullptr,
         [] { return StoppedHalfway([] { g_LmMgr.StartListHalfwayForTest(kDev, kList, 1 << kAxis, StopHalfway); }); },
         [] {
             int value = 0, list = -1;
             if (const int r = LmxSetNextItemParam(kBoard, 0, 1, 77)) return r;
             if (const int r = LmxGetNextItemParam(kBoard, 0, 1, &value)) return r;
             if (value != 77) return 3;
             return g_LmMgr.GetListOfAxis(kDev, kAxis, &list) && list == kList && g_LmMgr.IsListActive(kDev, kList) ? 0
                                                                                                                : 3;
         },
         [] { g_LmMgr.ResetForTest(); }},
        {"interpolation-map registry: a map listed without its mask yet", nullptr,
         [] { return StoppedHalfway([] { g_IxMgr.RegisterAtomMapHalfwayForTest(kDev, kMap, kMapMask, StopHalfway); }); },
         [] {
             int mask = 0;
             if (const int r = IxMapAxes(kBoard, 0, 0x3, 0)) return r;
             return g_IxMgr.GetMapMask(kDev, kMap, &mask) && mask == kMapMask ? 0 : 3;
         },
         [] { g_IxMgr.ResetForTest(); }},
        {"API log file: another file named, its descriptor not yet kept",
         [&] {
             g_Log.SetFile(oldFile.c_str(), false);
             g_Log.SetMode(LOG_MODE_FILE);
         },
         [&] { return StoppedHalfway([&] { g_Log.SetFile(newFile.c_str(), false); }); },
         lineIn(newFile, [](const char* line) { g_Log.Print(0, "%s", line); }),
         [] { g_Log.SetMode(LOG_MODE_DEBUGGER); }},
        {"debugger output: another file named, the old descriptor still kept",
         [&] {
             debugOutput.Set(oldFile);
             plat::OutputDebugString("the parent's first line");
             debugOutput.Set(newFile);
         },
         [] { return StoppedHalfway([] { plat::OutputDebugString("the parent's line"); }); },
         lineIn(newFile, plat::OutputDebugString), [&] { debugOutput.Set(""); }},
        {"console (its capture)", nullptr, taking([](Stage s) { plat::fork::Console(s); }),
         [] {
             plat::SetConsoleCaptureForTest([](const std::string&) {});
             return LoggedIn(LOG_MODE_CONSOLE);
         },
         nullptr},
        {"logging pipe's sockets: a socket made, not yet listed", nullptr, pipeStoppedAt(plat::PipeStep::kList),
         [] { return NotKeptHalfwayListed() ? LoggedIn(LOG_MODE_PIPE) : 4; }, nullptr},
        {"logging pipe's sockets: a socket being closed, still listed", nullptr,
         pipeStoppedAt(plat::PipeStep::kClose), [] { return NotKeptHalfwayListed() ? LoggedIn(LOG_MODE_PIPE) : 4; },
         [] { pipeStop = plat::PipeStep::kList; }},
        {"text files being read: a file being closed, still listed", nullptr,
         [&] {
             return StoppedHalfway([&] {
                 plat::TextFileReader reader(paramFile_.c_str(), 1 << 20, plat::TextFileReader::Accept::kRegular);
             });
         },
         [] { return NotKeptHalfwayListed() ? 0 : 4; }, nullptr},
        {"lock files: a file opened, halfway into the list", nullptr,
         [&] { return StoppedHalfway([&] { plat::LockFile file(dir_ + "/parent.lock", 0); }); }, lockFileNotKept,
         nullptr},
        {"lock files: a file being closed, still listed", [] { lockStopsAtClose = true; },
         [&] { return StoppedHalfway([&] { plat::LockFile file(dir_ + "/parent.lock", 0); }); }, lockFileNotKept,
         [] { lockStopsAtClose = false; }},
        {"ui state", nullptr, taking([](Stage s) { plat::fork::Ui(s); }),
         [] {
             plat::Beep(750, 300);
             return plat::TakeBeepsForTest().empty() ? 5 : 0;
         },
         nullptr},
        {"device handle table: a connection's socket made, not yet listed", nullptr,
         [&] { return StoppedHalfway([&] { plat::OpenDevice(dir_ + "/no-device"); }); },
         [] { return NotKeptHalfwayListed() ? LoggedIn(LOG_MODE_DEBUGGER) : 4; }, nullptr},
        {"local time of the file lines", nullptr, taking([](Stage s) { plat::fork::Clock(s); }), LoggedToFile,
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.before) c.before();
        {
            Holder holder = c.holder();
            ForkWhileHeld(ForkTakes::kLock, holder, c.family);
        }
        if (c.after) c.after();
    }
}

// Locks held across a wait for another process or a file: the holder waits inside
// the section in the kernel, and the fork does not wait for it. The waits for the
// host are told by the device steps; the others by the system call they wait in.
TEST_F(ForkLocks, AChildHasFreeEveryLockHeldAcrossAWait) {
    const std::string fifo = dir_ + "/params.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    int writer = -1;
    std::thread opener;
    DeafLogServer server;
    ASSERT_TRUE(server.ok());
    // A write to the server waits until the test ends it, not for the pipe's short wait.
    struct LongWait {
        LongWait() { plat::SetPipeWaitForTest(600000); }
        ~LongWait() { plat::SetPipeWaitForTest(-1); }
    } longWait;
    const auto withhold = [&] { Knob("withhold_delayed_reply", "1"); };
    const auto release = [&] { Knob("withhold_delayed_reply", "0"); };
    Seam<void (*)(plat::DeviceStep, int)> hostWait(plat::SetDeviceStepForTest, NoteHostWait);
    // Standard error a pipe that nobody reads, and FIFOs whose reader does not read.
    EnvironmentValue debugOutput("TROVAN_DEBUG_OUTPUT");
    const std::string debugFifo = dir_ + "/debug.fifo", logFifo = dir_ + "/log.fifo";
    ASSERT_EQ(::mkfifo(debugFifo.c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(logFifo.c_str(), 0600), 0);
    int full[2] = {-1, -1}, standardError = -1, reader = -1;
    const std::string childFile = dir_ + "/child.out";
    const auto childWritesToAFile = [childFile] { ::setenv("TROVAN_DEBUG_OUTPUT", childFile.c_str(), 1); };

    const struct {
        const char* name;
        std::function<void()> before;  // on the test's thread, before the holder starts
        std::function<void()> enter, leave;
        InSection inside;                   // the holder is in its section
        std::function<void()> started;      // on the test's thread, once the holder started
        std::function<int()> family;
        std::function<void()> childFirst;   // in the child, before its load
        std::function<void()> after;        // on the test's thread, once the holder left
    } cases[] = {
        {"a query waiting for a reply the DSP withholds", withhold, WatchedForHostWait([] {
             int rotary = 0, ppr = 0;
             CfgGetRotateAxisInfo(kBoard, 0, &rotary, &ppr);
         }),
         release, WaitsForTheHost, nullptr, [] { return LoggedIn(LOG_MODE_DEBUGGER); }, nullptr, nullptr},
        {"the load lock, the load waiting for the DSP",
         [&] {
             ASSERT_EQ(GnUnloadDevice(), 0);
             withhold();
         },
         WatchedForHostWait([] { GnLoadDevice(nullptr, nullptr, nullptr); }), release, WaitsForTheHost, nullptr,
         [] { return LoggedIn(LOG_MODE_DEBUGGER); }, nullptr, nullptr},
        {"the parameter-file loader, reading a file that is being written",
         // The loader opens the file once a writer has it, reads its first line and
         // waits in read() for the next.
         [&] { opener = std::thread([&] { writer = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC); }); },
         [&] { GnInitFromFile(kBoard, fifo.c_str()); },
         [&] {
             ::close(writer);  // the file ends
             writer = -1;
         },
         InCall(SYS_read),
         [&] {
             opener.join();
             ASSERT_GE(writer, 0);
             ASSERT_EQ(::write(writer, "[Axis 0]\n", 9), 9);
         },
         [&] { return GnInitFromFile(kBoard, paramFile_.c_str()); }, nullptr, nullptr},
        {"the logging pipe's write and location locks, the server not reading", nullptr,
         [] {
             // Until the socket is full and a write waits; then until the writes fail.
             for (int i = 0; i < 100000; ++i) {
                 g_SSLog.SetLocation(__FILE__, __LINE__);
                 if (g_SSLog.Write(SS_FILTER_ENTRY_EXIT, "a line that nobody reads") == SS_WRITE_FAILED) break;
             }
         },
         [&] { server.Close(); }, InCall(SYS_sendto), nullptr, [] { return LoggedIn(LOG_MODE_PIPE); }, nullptr,
         nullptr},
        {"the debugger output's write to standard error, a pipe that nobody reads",
         [&] {
             ASSERT_EQ(::pipe2(full, O_CLOEXEC), 0);
             standardError = ::dup(STDERR_FILENO);
             ASSERT_EQ(::dup2(full[1], STDERR_FILENO), STDERR_FILENO);
             testdrv::FillPipe(full[1]);
             debugOutput.Set("stderr");
         },
         [] { plat::OutputDebugString("a line for a full pipe"); }, [&] { testdrv::DrainPipe(full[0]); },
         InCall(SYS_write), nullptr, [] { return LoggedIn(LOG_MODE_DEBUGGER); }, childWritesToAFile,
         [&] {
             debugOutput.Set("");
             ::dup2(standardError, STDERR_FILENO);
             for (int* fd : {&standardError, &full[0], &full[1]}) CloseOwn(*fd);
         }},
        {"the debugger output's open of a FIFO that nobody reads", [&] { debugOutput.Set(debugFifo); },
         [] { plat::OutputDebugString("a line for a FIFO"); },
         // The open waits on a thread that the library starts for it.
         [&] { reader = ::open(debugFifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); },
         [](pid_t) { return testdrv::SomeThreadIn(SYS_openat); }, nullptr,
         [] { return LoggedIn(LOG_MODE_DEBUGGER); }, childWritesToAFile,
         [&] {
             // The file stays open until another is named: a line for it goes to another file.
             debugOutput.Set(childFile);
             plat::OutputDebugString("a line for another file");
             debugOutput.Set("");
             CloseOwn(reader);
         }},
        {"the API log file's write to a FIFO whose reader does not read",
         [&] {
             reader = ::open(logFifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
             g_Log.SetFile(logFifo.c_str(), false);
             g_Log.SetMode(LOG_MODE_FILE);
             const int filler = ::open(logFifo.c_str(), O_WRONLY | O_CLOEXEC);
             testdrv::FillPipe(filler);
             ::close(filler);
         },
         [] { g_Log.Print(0, "a line for a full FIFO"); }, [&] { testdrv::DrainPipe(reader); },
         InCall(SYS_write), nullptr,
         [] { return LoggedIn(LOG_MODE_FILE); },
         [childFile] { g_Log.SetFile(childFile.c_str(), false); },
         [&] {
             g_Log.SetMode(LOG_MODE_DEBUGGER);
             CloseOwn(reader);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.before) c.before();
        {
            Holder holder = Holder::Waiting(c.enter, c.leave, c.inside);
            if (c.started) c.started();
            ForkWhileHeld(ForkTakes::kNothing, holder, c.family, {writer, server.Fd(), full[0], full[1], reader},
                          c.childFirst);
        }
        if (c.after) c.after();
    }
}

// The open of a log file that a seam holds once it returned, before the file is
// kept: the watched path's opener waits there until let go.
struct HeldOpen {
    std::string path;  // set while no opener runs
    std::atomic<bool> reached{false}, letGo{false};
};
HeldOpen g_heldOpen;

void HoldTheOpen(const char* path) {
    if (g_heldOpen.path != path) return;
    g_heldOpen.reached = true;
    while (!g_heldOpen.letGo) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// A log file that a parent's thread is opening while the process forks (its open
// has returned, and its number is not kept yet): the child has no copy of it, so the
// reader of a FIFO sees its end once the parent has closed it, while the child lives.
TEST_F(ForkLocks, AChildHasNoCopyOfALogFileThatItsParentIsOpening) {
    EnvironmentValue debugOutput("TROVAN_DEBUG_OUTPUT");
    const std::string fifo = dir_ + "/opened.fifo", other = dir_ + "/other.out";
    const struct {
        const char* name;
        std::function<void()> open, close;
    } cases[] = {
        {"the API log file",
         [&] {
             g_Log.SetFile(fifo.c_str(), false);
             g_Log.SetMode(LOG_MODE_FILE);
         },
         [] { g_Log.SetMode(LOG_MODE_DEBUGGER); }},
        {"the debugger output",
         [&] {
             debugOutput.Set(fifo);
             plat::OutputDebugString("a line for the FIFO");
         },
         [&] {
             // Closed when another file is named and takes a line.
             debugOutput.Set(other);
             plat::OutputDebugString("a line for another file");
             debugOutput.Set("");
         }},
    };
    Seam<void (*)(const char*)> seam(plat::SetLineFileOpenedForTest, HoldTheOpen);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(fifo.c_str());
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        g_heldOpen.path = fifo;
        g_heldOpen.reached = false;
        g_heldOpen.letGo = false;
        bool ended = false;
        {
            Holder holder = Holder::Waiting(c.open, [] { g_heldOpen.letGo = true; },
                                            [](pid_t) { return g_heldOpen.reached.load(); });
            ASSERT_TRUE(holder.Inside()) << "the open never reached the seam";
            ForkedChild child([] { return 0; }, {reader});
            ASSERT_TRUE(child.Forked(kDeadline)) << "the fork waited for the open";
            holder.LetGo();
            c.close();
            // The child lives (it waits to be told to call): no writer is left.
            char buf[4096];
            ssize_t n;
            while ((n = ::read(reader, buf, sizeof buf)) > 0) {
            }
            ended = n == 0;
            int result = -1;
            EXPECT_TRUE(child.Answer(result));
        }
        g_heldOpen.path.clear();
        CloseOwn(reader);
        EXPECT_TRUE(ended) << "the child keeps a copy of the file its parent was opening";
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

// A lock file that a parent's thread holds while the application closes its number
// and gives it to a file of its own (a daemon's sweep, then a socket it makes): the
// child closes its copy of a lock file only while the number still names it, so the
// application's file stays open in the child, and so it does in the parent once the
// holder lets its lock file go.
TEST_F(ForkLocks, AChildLeavesTheApplicationsFileOnALockFilesNumber) {
    const std::string path = dir_ + "/swept.lock";
    std::atomic<int> number{-2};
    std::atomic<bool> letGo{false};
    std::thread holder([&] {
        plat::LockFile file(path, 0);
        number = file.Fd();
        while (!letGo) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    ASSERT_TRUE(Eventually([&] { return number.load() != -2; }));
    int app[2] = {-1, -1};
    const bool given = number >= 0 && testdrv::GiveTheNumberAway(number, app);
    const plat::FileId applications = plat::FileId::Of(number);
    ForkedChild child([&] { return applications.NamedBy(number) ? 0 : 1; });
    const bool forked = child.Forked(kDeadline);
    letGo = true;
    holder.join();
    ASSERT_TRUE(given);
    ASSERT_TRUE(forked);
    int result = -1;
    ASSERT_TRUE(child.Answer(result)) << "the child never answered";
    EXPECT_EQ(result, 0) << "the child closed the application's file";
    EXPECT_TRUE(applications.NamedBy(number)) << "the parent closed the application's file";
    for (int fd : app) ::close(fd);
}

// A parameter file that a parent's thread is reading while the process forks (a
// FIFO whose writer has more to come) is the parent's alone: the child has no number
// that names it, so the writer sees the end of its reader once the parent's goes.
TEST_F(ForkLocks, AChildKeepsNoCopyOfAParameterFileBeingRead) {
    const std::string fifo = dir_ + "/read.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    int writer = -1;
    std::thread opener([&] { writer = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC); });
    Holder holder = Holder::Waiting([&] { GnInitFromFile(kBoard, fifo.c_str()); },
                                    [&] {
                                        ::close(writer);  // the file ends
                                        writer = -1;
                                    },
                                    InCall(SYS_read));
    opener.join();
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::write(writer, "0:AXIS=0\n", 9), 9);
    ASSERT_TRUE(holder.Inside()) << "the loader never waited in its read";
    struct stat named {};
    ASSERT_EQ(::stat(fifo.c_str(), &named), 0);
    ForkedChild child(
        [named] {
            // Any number of the child's that names the FIFO (its write end is closed at the fork).
            DIR* dir = ::opendir("/proc/self/fd");
            if (dir == nullptr) return 2;
            int kept = 0;
            while (const dirent* entry = ::readdir(dir)) {
                struct stat st {};
                const int fd = std::atoi(entry->d_name);
                if (entry->d_name[0] != '.' && ::fstat(fd, &st) == 0 && st.st_dev == named.st_dev &&
                    st.st_ino == named.st_ino)
                    kept = 1;
            }
            ::closedir(dir);
            return kept;
        },
        {writer});
    ASSERT_TRUE(child.Forked(kDeadline));
    int result = -1;
    ASSERT_TRUE(child.Answer(result)) << "the child never answered";
    EXPECT_EQ(result, 0) << "the child kept its parent's parameter file";
    holder.LetGo();
}

}  // namespace

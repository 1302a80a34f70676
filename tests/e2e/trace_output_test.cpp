// The driver's trace beside a host that serves: an output whose reader does not
// read, a reader that goes, a file at the size limit. No request waits for the trace,
// no write ends the host, and a stop signal ends it with its files removed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/wdm_mgr.h"
#include "trovan/protocol.h"
#include "full_pipe.h"
#include "host_process.h"
#include "tied_child.h"
#include "scratch.h"
#include "wait_for.h"

namespace {

using namespace std::chrono_literals;

// A folder of the test's own.
class Scratch : public testdrv::Scratch {
public:
    Scratch() : testdrv::Scratch("trovan-trace") {}
};

std::string FileText(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

size_t Occurrences(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
    return count;
}

// trovan-host with its trace set to `trace` ("" none), its standard error on `errFd`, and
// `inChild` run in the child before the exec; started once it said "ready".
class TracedHost {
public:
    // `readOut` false: the read end of its standard output is closed at once.
    TracedHost(const std::string& root, const std::string& trace, int errFd, const std::function<void()>& inChild = {},
               bool readOut = true)
        : dir_(root + "/devices") {
        ::setenv("TROVAN_DEVICE_DIR", dir_.c_str(), 1);
        const std::string env = "TROVAN_KERNEL_TRACE=" + trace;
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return;
        pid_ = testdrv::ForkTiedChild([&] {
            ::dup2(out[1], STDOUT_FILENO);
            ::dup2(errFd, STDERR_FILENO);
            if (inChild) inChild();
            if (!trace.empty()) ::putenv(const_cast<char*>(env.c_str()));
            ::execl(TROVAN_HOST, TROVAN_HOST, "--device-dir", dir_.c_str(), static_cast<char*>(nullptr));
        });
        ::close(out[1]);
        if (!readOut) {
            // Nobody reads its standard output: ready once its board has started.
            ::close(out[0]);
            ready_ = testdrv::WaitFor(
                [&] {
                    return !Running() ||
                           testdrv::ControlCommand(dir_ + "/control", "list").find(" started\n") != std::string::npos;
                },
                30s) && Running();
            return;
        }
        std::string line;
        char c;
        while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
        ::close(out[0]);
        ready_ = line == "ready";
    }
    ~TracedHost() {
        if (pid_ > 0 && !ended_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    bool Ready() const { return ready_; }
    // Whether it still runs; once it has ended, Stop() gives its status.
    bool Running() {
        if (pid_ > 0 && !ended_ && ::waitpid(pid_, &status_, WNOHANG) == pid_) ended_ = true;
        return pid_ > 0 && !ended_;
    }
    bool FilesLeft() const {
        struct stat st;
        return ::lstat(dir_.c_str(), &st) == 0;
    }

    // SIGTERM, and its exit status as waitpid gives it; -1 when it did not end
    // within a generous bound (it is then killed).
    int Stop() {
        if (!Running()) {
            pid_ = -1;
            return ended_ ? status_ : -1;
        }
        ::kill(pid_, SIGTERM);
        int status = -1;
        const bool ended = testdrv::WaitFor([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, 30s);
        if (!ended) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            status = -1;
        }
        pid_ = -1;
        return status;
    }
    void Kill() {
        if (ended_) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    std::string dir_;
    pid_t pid_ = -1;
    bool ready_ = false;
    bool ended_ = false;
    int status_ = 0;
};

// "exit N" or "signal N", as a shell tells it.
std::string Told(int status) {
    if (status == -1) return "still running";
    return WIFEXITED(status) ? "exit " + std::to_string(WEXITSTATUS(status)) : "signal " + std::to_string(WTERMSIG(status));
}

// Opens the device and sends it `count` reads of its DPRAM (each writes two lines of
// the driver's trace); how many were answered. A host that answers none for 30 s is
// held by its trace: it is killed, which ends the requests.
int Requests(TracedHost& host, int count) {
    std::atomic<int> answered{0};
    std::atomic<bool> done{false};
    std::thread requests([&] {
        g_WdmMgr.CloseDevices();
        int lastError = 0, found = 0;
        try {
            if (g_WdmMgr.OpenDevices(0, &lastError, &found) && found == 1) {
                uint8_t bytes[4];
                for (int i = 0; i < count; ++i) answered += g_WdmMgr.SendRequest(0, DF_DPRAM_READ, 0u, 4u, bytes) == 0;
            }
        } catch (...) {
            // a host that went ends the request so
        }
        g_WdmMgr.CloseDevices();
        done = true;
    });
    for (int seen = -1; !done && seen != answered;) {
        seen = answered;
        testdrv::WaitFor([&] { return done || answered != seen; }, 30s);
    }
    if (!done) host.Kill();
    requests.join();
    return answered;
}

constexpr const char* kDropped = "lines dropped";

// A FIFO whose reader opens it and never reads: the host goes on serving, the lines
// that find the queue full are dropped, and their count is said once the reader
// reads; a stop signal ends the host with its files removed while the reader again
// does not read, and what it dropped then is said too.
TEST(TraceOutputTest, AReaderThatDoesNotReadHoldsNoRequestAndNoStop) {
    Scratch scratch;
    const std::string fifo = scratch.Root() + "/trace", errors = scratch.Root() + "/stderr";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    const int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    ASSERT_GE(err, 0);
    TracedHost host(scratch.Root(), fifo, err);
    ::close(err);
    ASSERT_TRUE(host.Ready());
    // More than the pipe and the queue take (two lines of some 50 bytes each).
    const int rounds = 15000;
    EXPECT_EQ(Requests(host, rounds), rounds);
    ASSERT_TRUE(host.Running());
    // The reader reads: the lines go again, with the count of those dropped.
    size_t said = 0;
    EXPECT_TRUE(testdrv::WaitFor(
        [&] {
            testdrv::DrainPipe(reader);
            return (said = Occurrences(FileText(errors), kDropped)) > 0;
        },
        30s))
        << FileText(errors);
    // The pipe full again (the queue need not be), and the stop comes: the host ends,
    // its files removed, and says what it dropped at the end (the stop's own lines).
    EXPECT_EQ(Requests(host, 2000), 2000);
    EXPECT_EQ(Told(host.Stop()), "exit 0");
    EXPECT_FALSE(host.FilesLeft());
    EXPECT_GT(Occurrences(FileText(errors), kDropped), said) << FileText(errors);
    ::close(reader);
}

// Outputs that fail their writes for good: the host lives, goes on serving, stops
// cleanly on SIGTERM with its files removed, and says what it says once.
TEST(TraceOutputTest, AFailedOutputNeitherEndsNorHoldsTheHost) {
    struct Case {
        const char* what;
        bool toStderr;      // the trace is standard error, into a pipe whose reader goes
        bool outGone;       // nobody reads standard output, where the host says "ready"
        off_t present;      // bytes of whole lines already in the trace file
        rlim_t sizeLimit;   // RLIMIT_FSIZE, or RLIM_INFINITY
        const char* said;   // said once on standard error ("" nothing)
    } cases[] = {
        {"stderr into a pipe whose reader goes", true, false, 0, RLIM_INFINITY, ""},
        {"a file at the size limit", false, false, 65536, 65536, "cannot be written: File too large"},
        {"a new file under umask 022", false, false, 0, RLIM_INFINITY, ""},
        {"standard output whose reader went", false, true, 0, RLIM_INFINITY, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scratch scratch;
        const std::string trace = scratch.Root() + "/trace.txt", errors = scratch.Root() + "/stderr";
        if (c.present > 0) {
            std::ofstream file(trace);
            const std::string line(63, 'x');
            for (off_t i = 0; i < c.present / 64; ++i) file << line << '\n';
        }
        int pipeFds[2] = {-1, -1};
        int err;
        if (c.toStderr) {
            ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
            err = pipeFds[1];
        } else {
            err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
            ASSERT_GE(err, 0);
        }
        TracedHost host(scratch.Root(), c.toStderr ? "stderr" : trace, err, [&] {
            ::umask(022);
            const rlimit limit{c.sizeLimit, c.sizeLimit};
            if (c.sizeLimit != RLIM_INFINITY) ::setrlimit(RLIMIT_FSIZE, &limit);
        }, !c.outGone);
        ::close(err);
        if (!host.Ready()) {
            ADD_FAILURE() << "not ready: " << Told(host.Stop());
            continue;
        }
        if (c.toStderr) {
            // As `| head -c 100`: the reader takes 100 bytes and goes.
            char taken[100];
            size_t got = 0;
            for (ssize_t n; got < sizeof taken && (n = ::read(pipeFds[0], taken + got, sizeof taken - got)) > 0;)
                got += static_cast<size_t>(n);
            ::close(pipeFds[0]);
        }
        EXPECT_EQ(Requests(host, 200), 200);
        EXPECT_TRUE(host.Running());
        const int status = host.Stop();
        EXPECT_EQ(Told(status), "exit 0");
        EXPECT_FALSE(host.FilesLeft());
        if (!c.toStderr) {
            const std::string said = FileText(errors);
            if (*c.said != '\0') EXPECT_EQ(Occurrences(said, c.said), 1u) << said;
            else EXPECT_EQ(said, "");
            struct stat st {};
            ASSERT_EQ(::stat(trace.c_str(), &st), 0);
            if (c.present == 0) {
                EXPECT_EQ(st.st_mode & 0777, 0600u);
            }
            if (c.sizeLimit != RLIM_INFINITY) {
                EXPECT_EQ(st.st_size, c.present);
            }
            const std::string text = FileText(trace);
            EXPECT_TRUE(!text.empty() && text.back() == '\n');
        }
    }
}

}  // namespace

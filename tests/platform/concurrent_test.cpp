// Platform services used from several threads.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../support/full_pipe.h"
#include "../support/proc_entries.h"
#include "../support/tied_child.h"
#include "../support/timer_signal.h"
#include "platform/errors.h"
#include "platform/event.h"
#include "platform/line_file.h"
#include "platform/registry.h"

namespace {

TEST(ConcurrentErrors, LastErrorBelongsToEachThread) {
    plat::SetLastError(6);
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (uint32_t code = 100; code < 108; ++code) {
        threads.emplace_back([code, &wrong] {
            if (plat::GetLastError() != 0) ++wrong;  // a new thread starts with no error
            for (int i = 0; i < 1000; ++i) {
                plat::SetLastError(code);
                if (plat::GetLastError() != code) ++wrong;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(plat::GetLastError(), 6u);
}

TEST(ConcurrentEvent, SetReleasesWaitersOfAnotherThread) {
    plat::Event manual(true, false);
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i)
        waiters.emplace_back([&] {
            if (manual.Wait() == plat::kWaitObject0) ++released;
        });
    manual.Set();
    for (auto& t : waiters) t.join();
    EXPECT_EQ(released.load(), 4);

    // An auto-reset event releases exactly one waiter per Set.
    plat::Event autoReset(false, false);
    std::atomic<int> woken{0};
    std::thread a([&] { autoReset.Wait(), ++woken; });
    std::thread b([&] { autoReset.Wait(), ++woken; });
    autoReset.Set();
    while (woken.load() < 1) std::this_thread::yield();
    EXPECT_EQ(autoReset.Wait(0), plat::kWaitTimeout) << "the one Set was consumed";
    autoReset.Set();
    a.join();
    b.join();
    EXPECT_EQ(woken.load(), 2);
}

// A registry write that waits for the writers' lock (held by another writer) under a
// timer signal without SA_RESTART: the wait is interrupted again and again, and the
// write still goes through once the lock is let go.
TEST(ConcurrentRegistry, AWriteWaitsForTheLockThroughATimerSignal) {
    char tmpl[] = "/tmp/trovan-registry-signal-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl, store = dir + "/registry";
    ::setenv("TROVAN_REGISTRY_FILE", store.c_str(), 1);
    // Another writer's hold: an open of its own, so the lock is not shared with ours.
    const int other = ::open((store + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX), 0);

    const testdrv::AlarmWithoutRestart alarms;
    ASSERT_TRUE(alarms.ok());
    std::atomic<pid_t> tid{0};
    std::atomic<bool> done{false};
    bool written = false, timer = false;
    std::thread writer([&] {
        const testdrv::TimerSignal signal;
        timer = signal.ok();
        tid = ::gettid();
        written = plat::RegistrySetDword("HKEY_CURRENT_USER\\Software\\Signal", "Value", 7);
        done = true;
    });
    // Once the writer sleeps in its wait, 50 signals more; then it may go on.
    testdrv::WaitThroughSignals(tid, done);
    const bool doneWhileHeld = done;
    ::close(other);
    writer.join();

    EXPECT_TRUE(timer);
    EXPECT_FALSE(doneWhileHeld) << "the write ended while the lock was held";
    EXPECT_TRUE(written);
    uint32_t value = 0;
    EXPECT_TRUE(plat::RegistryGetDword("HKEY_CURRENT_USER\\Software\\Signal", "Value", value));
    EXPECT_EQ(value, 7u);
    ::unsetenv("TROVAN_REGISTRY_FILE");
    std::filesystem::remove_all(dir);
}

// Writers in several processes at once, each changing keys of its own: every change
// is made to the store as it stands under the writers' lock, so none is lost. A
// change made to the store as it was read before the lock was taken puts back what
// another writer replaced meanwhile.
TEST(ConcurrentRegistry, WritersInManyProcessesLoseNoValue) {
    constexpr int kWriters = 8, kValues = 40;
    char tmpl[] = "/tmp/trovan-registry-writers-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    ::setenv("TROVAN_REGISTRY_FILE", (dir + "/registry").c_str(), 1);
    const auto key = [](int writer) { return "HKEY_CURRENT_USER\\Software\\Writer" + std::to_string(writer); };
    int start[2];
    ASSERT_EQ(::pipe2(start, O_CLOEXEC), 0);
    std::vector<pid_t> writers;
    for (int w = 0; w < kWriters; ++w) {
        const pid_t pid = testdrv::ForkTiedChild([&] {
            ::close(start[1]);
            char go;
            if (::read(start[0], &go, 1) != 0) ::_exit(2);  // all start when the pipe is closed
            for (int v = 0; v < kValues; ++v)
                if (!plat::RegistrySetDword(key(w), "Value" + std::to_string(v), static_cast<uint32_t>(w * 100 + v)))
                    ::_exit(3);
            ::_exit(0);
        });
        ASSERT_GT(pid, 0);
        writers.push_back(pid);
    }
    ::close(start[0]);
    ::close(start[1]);
    for (const pid_t pid : writers) {
        int status = -1;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer's write failed: " << status;
    }
    int lost = 0;
    for (int w = 0; w < kWriters; ++w) {
        for (int v = 0; v < kValues; ++v) {
            uint32_t value = 0;
            if (!plat::RegistryGetDword(key(w), "Value" + std::to_string(v), value) ||
                value != static_cast<uint32_t>(w * 100 + v))
                ++lost;
        }
    }
    EXPECT_EQ(lost, 0) << "of " << kWriters * kValues << " values";
    ::unsetenv("TROVAN_REGISTRY_FILE");
    std::filesystem::remove_all(dir);
}

// A line file's open of a FIFO that waits for its reader, and its write to a full
// FIFO that waits for room, go on through a timer signal whose handler restarts
// nothing: the open opens, the line is written whole, once.
TEST(ConcurrentLineFile, AnOpenAndAWriteThatWaitGoOnThroughATimerSignal) {
    char tmpl[] = "/tmp/trovan-line-signal-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    const testdrv::AlarmWithoutRestart alarms;
    ASSERT_TRUE(alarms.ok());
    const std::string line = "a line through the signals\n";
    const struct {
        const char* name;
        bool fillFirst;  // the reader is there and the FIFO full: the write waits
    } cases[] = {{"the open waits for a reader", false}, {"the write waits for room", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string fifo = dir + "/lines.fifo";
        ::unlink(fifo.c_str());
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        plat::LineFile file;
        int reader = -1;
        if (c.fillFirst) {
            reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            ASSERT_GE(reader, 0);
            const plat::LineFile::Turn turn = file.TakeTurn();
            ASSERT_TRUE(file.Open(fifo));
            const int filler = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            ASSERT_GE(filler, 0);
            testdrv::FillPipe(filler);
            ::close(filler);
        }
        std::atomic<pid_t> tid{0};
        std::atomic<bool> done{false};
        bool opened = c.fillFirst, timer = false;
        ssize_t written = -2;
        std::thread writer([&] {
            const testdrv::TimerSignal signal;
            timer = signal.ok();
            tid = ::gettid();
            const plat::LineFile::Turn turn = file.TakeTurn();
            if (!c.fillFirst) opened = file.Open(fifo);
            if (opened) written = file.Write(line.data(), line.size());
            done = true;
        });
        // Once the writer sleeps in its wait, 50 signals more; then it may go on.
        testdrv::WaitThroughSignals(tid, done);
        const bool doneWhileWaiting = done;
        // The reader comes, or takes what fills the FIFO; then it reads the line.
        std::string text;
        if (reader < 0) reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        char buf[65536];
        const auto readUntil = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < readUntil &&
               !(done && text.size() >= line.size() && text.compare(text.size() - line.size(), line.size(), line) == 0)) {
            const ssize_t n = ::read(reader, buf, sizeof buf);
            if (n > 0) {
                text.append(buf, static_cast<size_t>(n));
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        writer.join();
        ::close(reader);
        EXPECT_TRUE(timer);
        EXPECT_FALSE(doneWhileWaiting) << "the call ended while it had to wait";
        EXPECT_TRUE(opened) << "the open gave up";
        EXPECT_EQ(written, static_cast<ssize_t>(line.size())) << "the write gave up";
        const std::string unfilled = text.substr(text.find_first_not_of('x') == std::string::npos
                                                     ? text.size()
                                                     : text.find_first_not_of('x'));
        EXPECT_EQ(unfilled, line);
    }
    std::filesystem::remove_all(dir);
}

}  // namespace

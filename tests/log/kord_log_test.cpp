// The API log: levels, sinks, the file line and the file name.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <vector>
#include <thread>
#include <set>
#include <atomic>
#include <filesystem>
#include <string>

#include "../support/child_answer.h"
#include "core/kord_log.h"
#include "log_test_util.h"
#include "platform/clock.h"
#include "platform/console.h"

namespace {

using logtest::ListDir;
using logtest::ReadFile;

class KordLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_Log.SetMode(0);
        g_Log.MapLevelMemory();
        sysDir_ = logtest::MakeTempDir();
        setenv("TROVAN_SYSTEM_DIR", sysDir_.c_str(), 1);
        sinks_.Clear();
    }
    void TearDown() override {
        g_Log.SetMode(0);
        g_Log.MapLevelMemory();
        unsetenv("TROVAN_DEBUG_OUTPUT");  // a case that shows the debugger output's stream sets it
    }

    // Opens a new log file with `mode` and returns its path.
    std::string StartFile(int mode) {
        const std::string name = KORDLog::NewFileName();
        g_Log.SetFile(name.c_str(), true);
        g_Log.SetMode(mode);
        return name;
    }

    // The program closes the number of the log file at `path` and opens a file of
    // its own (`appFile_`) that gets it; returns the number.
    int ReuseTheFilesNumber(const std::string& path) {
        int fd = -1;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            std::error_code error;
            if (std::filesystem::read_symlink(entry.path(), error) == path)
                fd = std::atoi(entry.path().filename().c_str());
        }
        EXPECT_GE(fd, 3);
        if (fd < 3) return -1;
        ::close(fd);
        appFile_ = sysDir_ + "/app";
        int app = ::open(appFile_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (app != fd) {
            EXPECT_EQ(::dup2(app, fd), fd);
            ::close(app);
        }
        return fd;
    }
    // The program's file is still open at `app` and nothing was written to it.
    static void ExpectTheProgramsFileUntouched(int app) {
        EXPECT_NE(::fcntl(app, F_GETFD), -1) << "the program's file was closed";
        struct stat st {};
        EXPECT_EQ(::fstat(app, &st), 0);
        EXPECT_EQ(st.st_size, 0);
    }

    std::string sysDir_;
    std::string appFile_;
    logtest::SinkCapture sinks_;
};

// The number under which this process holds `path` open, or -1.
int NumberOf(const std::string& path) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        if (std::filesystem::read_symlink(entry.path(), error) == path) return std::atoi(entry.path().filename().c_str());
    }
    return -1;
}

TEST_F(KordLogTest, LineIsWrittenWhenItsLevelIsAtMostTheGlobalLevel) {
    g_Log.SetMode(LOG_MODE_DEBUGGER);
    for (int global = 0; global <= 4; ++global) {
        g_Log.SetLevel(global);
        for (int level = -1; level <= 5; ++level) {
            sinks_.Clear();
            g_Log.Print(level, "line %d", level);
            const bool expected = level <= global;
            EXPECT_EQ(sinks_.Debug().size(), expected ? 1u : 0u) << "global " << global << " level " << level;
            if (expected && !sinks_.Debug().empty()) {
                EXPECT_EQ(sinks_.Debug()[0], "line " + std::to_string(level) + "\n");
            }
        }
    }
}

TEST_F(KordLogTest, FunctionLevelsResetToTheBuiltInTableAndStoreMinusOne) {
    struct Case {
        int index, builtIn;
    } cases[] = {{0, 2}, {2, 3}, {11, 3}, {13, 4}, {40, 2}, {47, 4}, {121, 4}, {133, 4},
                 {134, 3}, {278, 2}, {272, 4}, {335, 3}, {599, 3}};
    for (const Case& c : cases) {
        EXPECT_EQ(g_Log.GetFuncLevel(c.index), c.builtIn) << c.index;
        g_Log.SetFuncLevel(c.index, -1);
        EXPECT_EQ(g_Log.GetFuncLevel(c.index), -1) << c.index;
        g_Log.RestoreFuncLevel(c.index);
        EXPECT_EQ(g_Log.GetFuncLevel(c.index), c.builtIn) << c.index;
    }
    g_Log.SetLevel(3);
    g_Log.MapLevelMemory();
    EXPECT_EQ(g_Log.GetLevel(), 0);
}

TEST_F(KordLogTest, FileLineHasTheTimeStampAndCarriageReturn) {
    // Modes 3, 6 and 7: the file line carries the text as the debugger and console
    // sinks left it, each with its line feed.
    struct Case {
        int mode;
        const char* tail;
    } cases[] = {{LOG_MODE_FILE, "\r\n"},
                 {LOG_MODE_FILE | LOG_MODE_DEBUGGER, "\n\r\n"},
                 {LOG_MODE_FILE | LOG_MODE_CONSOLE, "\n\r\n"},
                 {LOG_MODE_FILE | LOG_MODE_CONSOLE | LOG_MODE_DEBUGGER, "\n\n\r\n"}};
    for (const Case& c : cases) {
        const std::string path = StartFile(c.mode);
        g_Log.Print(0, "hello %d", 7);
        g_Log.SetMode(0);

        char tid[32];
        std::snprintf(tid, sizeof tid, "%05d", static_cast<int>(gettid()));
        EXPECT_TRUE(logtest::MatchesShape(path, sysDir_ + "/SDK-(" + tid + ")[####-##-##-##-##-##-####].log"))
            << path;
        const std::string text = ReadFile(path);
        EXPECT_TRUE(logtest::MatchesShape(text, std::string(logtest::kFileStampShape) + "hello 7" + c.tail))
            << text;
        std::remove(path.c_str());
    }
}

TEST_F(KordLogTest, NewFileNameStartsANewFileAndKeepsTheOldOne) {
    const std::string first = StartFile(LOG_MODE_FILE);
    g_Log.Print(0, "first");
    // The name carries milliseconds: wait for the clock to give another name.
    while (KORDLog::NewFileName() == first) {
    }
    const std::string second = StartFile(LOG_MODE_FILE);
    g_Log.Print(0, "second");
    g_Log.SetMode(0);

    ASSERT_NE(first, second);
    EXPECT_EQ(ListDir(sysDir_).size(), 2u);
    EXPECT_NE(ReadFile(first).find("] first\r\n"), std::string::npos);
    EXPECT_EQ(ReadFile(first).find("second"), std::string::npos);
    EXPECT_NE(ReadFile(second).find("] second\r\n"), std::string::npos);
}

// The log file is the user's alone (mode 0600, as the library's other files),
// whatever umask the program runs with; its folder is made with mode 0700.
TEST_F(KordLogTest, TheFileIsMadeForItsOwnerOnly) {
    ASSERT_EQ(::rmdir(sysDir_.c_str()), 0);
    const mode_t umaskBefore = ::umask(0);
    const std::string path = StartFile(LOG_MODE_FILE);
    g_Log.Print(0, "line");
    g_Log.SetMode(0);
    ::umask(umaskBefore);
    struct stat file {}, folder {};
    ASSERT_EQ(::stat(path.c_str(), &file), 0) << path;
    EXPECT_EQ(file.st_mode & 07777, 0600u) << std::oct << (file.st_mode & 07777);
    ASSERT_EQ(::stat(sysDir_.c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 07777, 0700u) << std::oct << (folder.st_mode & 07777);
    std::remove(path.c_str());
}

// A program that closes descriptors it does not own may give the log file's number
// to a file of its own: the log file is opened again for the next line, and the
// program's file is neither written nor closed.
TEST_F(KordLogTest, AFileNumberTheProgramReusedIsLeftToIt) {
    const std::string path = StartFile(LOG_MODE_FILE);
    g_Log.Print(0, "before");
    const int app = ReuseTheFilesNumber(path);
    ASSERT_GE(app, 3);
    g_Log.Print(0, "after");
    g_Log.SetMode(0);
    ExpectTheProgramsFileUntouched(app);
    ::close(app);
    const std::string text = ReadFile(path);
    EXPECT_NE(text.find("] before\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("] after\r\n"), std::string::npos) << text;
    std::remove(path.c_str());
    std::remove(appFile_.c_str());
}

// The same reuse with the file output switched off before any line: closing the log
// file leaves the program's file at the number open.
TEST_F(KordLogTest, SwitchingTheFileOffLeavesAReusedNumberToTheProgram) {
    const std::string path = StartFile(LOG_MODE_FILE);
    const int app = ReuseTheFilesNumber(path);
    ASSERT_GE(app, 3);
    g_Log.SetMode(0);
    ExpectTheProgramsFileUntouched(app);
    ::close(app);
    std::remove(path.c_str());
    std::remove(appFile_.c_str());
}

TEST_F(KordLogTest, FileThatCannotBeOpenedTurnsOnDebuggerOutput) {
    const std::string blocker = sysDir_ + "/not-a-dir";
    fclose(fopen(blocker.c_str(), "w"));
    const std::string name = blocker + "/x.log";
    g_Log.SetFile(name.c_str(), true);
    g_Log.SetMode(LOG_MODE_FILE);

    EXPECT_EQ(g_Log.GetMode(), LOG_MODE_FILE);
    ASSERT_EQ(sinks_.Debug().size(), 1u);
    EXPECT_EQ(sinks_.Debug()[0], "Error opening log file " + name + "\n\n");
    sinks_.Clear();
    g_Log.Print(0, "next");
    EXPECT_EQ(sinks_.Debug(), std::vector<std::string>{"next\n"});
}

// A log file whose number the program closed, and that cannot be opened again (a
// directory took its name): its lines go to the debugger output instead, the first
// of them saying so, as when the first open fails. The line that found the file gone
// follows it there, or stands before it when the debugger output had it already; on
// a stream each message is one line.
TEST_F(KordLogTest, FileThatCannotBeOpenedAgainTurnsOnDebuggerOutput) {
    for (const int mode : {int(LOG_MODE_FILE), LOG_MODE_FILE | LOG_MODE_DEBUGGER}) {
        SCOPED_TRACE(mode);
        const std::string stream = sysDir_ + "/debug-" + std::to_string(mode) + ".out";
        setenv("TROVAN_DEBUG_OUTPUT", stream.c_str(), 1);
        const std::string path = StartFile(mode);
        g_Log.Print(0, "before");
        const int fd = NumberOf(path);
        ASSERT_GE(fd, 3);
        ::close(fd);
        ASSERT_EQ(std::remove(path.c_str()), 0);
        ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
        sinks_.Clear();
        g_Log.Print(0, "found the file gone");
        const std::string message = "Error opening log file " + path;
        const bool hadIt = (mode & LOG_MODE_DEBUGGER) != 0;
        EXPECT_EQ(sinks_.Debug(), hadIt ? (std::vector<std::string>{"found the file gone\n", message + "\n\n"})
                                        : (std::vector<std::string>{message + "\n\n", "found the file gone\n"}));
        sinks_.Clear();
        g_Log.Print(0, "next");
        EXPECT_EQ(sinks_.Debug(), std::vector<std::string>{"next\n"});
        EXPECT_EQ(g_Log.GetMode(), mode);
        EXPECT_EQ(ReadFile(stream), (hadIt ? "before\nfound the file gone\n" + message : message + "\nfound the file gone") +
                                        "\nnext\n");
        ::rmdir(path.c_str());
    }
}

// Threads log while the file's number is closed and its name taken by a directory:
// the threads that waited for the file while one of them failed to open it again
// send their lines to the debugger output too. Every line is in the file or there.
TEST_F(KordLogTest, NoLineIsLostWhileAnotherThreadFindsTheFileGone) {
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        g_Log.SetMode(0);  // the last round turned the debugger output on
        const std::string path = sysDir_ + "/race-" + std::to_string(round) + ".log";
        g_Log.SetFile(path.c_str(), true);
        g_Log.SetMode(LOG_MODE_FILE);
        sinks_.Clear();
        constexpr int kThreads = 8, kLines = 200;
        std::atomic<int> started{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                for (int n = 0; n < kLines; ++n) {
                    g_Log.Print(0, "line %d %d", t, n);
                    if (n == 10) ++started;
                }
            });
        while (started < kThreads) std::this_thread::yield();
        const int fd = NumberOf(path);
        const std::string old = path + ".old";  // what went into the file stays here
        const bool gone = fd >= 3 && std::rename(path.c_str(), old.c_str()) == 0 &&
                          ::mkdir(path.c_str(), 0700) == 0 && ::close(fd) == 0;
        for (std::thread& t : threads) t.join();
        ::rmdir(path.c_str());
        ASSERT_TRUE(gone) << "the file's number " << fd;

        const std::string file = ReadFile(old);
        std::set<std::string> debug;
        for (const std::string& line : sinks_.Debug()) debug.insert(line.substr(0, line.find('\n')));
        int lost = 0;
        std::string first;
        for (int t = 0; t < kThreads; ++t)
            for (int n = 0; n < kLines; ++n) {
                const std::string line = "line " + std::to_string(t) + " " + std::to_string(n);
                if (debug.count(line) || file.find("] " + line + "\r\n") != std::string::npos) continue;
                if (lost++ == 0) first = line;
            }
        EXPECT_EQ(lost, 0) << "lines neither in the file nor in the debugger output, the first: " << first;
    }
}

// A line that fills the 512-byte buffer keeps its whole text in every sink, and
// the line feeds the sinks add fit after it.
TEST_F(KordLogTest, LongestLineGetsItsLineFeedsInEverySink) {
    const std::string path = StartFile(LOG_MODE_DEBUGGER | LOG_MODE_CONSOLE | LOG_MODE_FILE);
    const std::string longText(700, 'x');
    g_Log.Print(0, "%s", longText.c_str());
    g_Log.SetMode(0);

    const std::string kept(kLogLineSize - 1, 'x');
    EXPECT_EQ(sinks_.Debug(), std::vector<std::string>{kept + "\n"});
    EXPECT_EQ(sinks_.Console(), std::vector<std::string>{kept + "\n\n"});
    const std::string file = ReadFile(path);
    ASSERT_GT(file.size(), kept.size());
    EXPECT_EQ(file.substr(file.find("] ") + 2), kept + "\n\n\r\n");
}

TEST_F(KordLogTest, TextIsNeverReadAsAFormat) {
    const std::string path = StartFile(LOG_MODE_DEBUGGER | LOG_MODE_CONSOLE | LOG_MODE_FILE);
    const char* text = "100% %s %n %x";
    g_Log.Output(0, text);
    g_Log.SetMode(0);
    EXPECT_EQ(sinks_.Debug(), std::vector<std::string>{std::string(text) + "\n"});
    EXPECT_EQ(sinks_.Console(), std::vector<std::string>{std::string(text) + "\n\n"});
    EXPECT_NE(ReadFile(path).find(std::string("] ") + text + "\n\n\r\n"), std::string::npos);
}

// A message's control characters are written escaped in every sink, so that it
// stays one line and never reads as a line of its own: a line feed, a carriage
// return, a tab, any other control character, and the backslash that starts an
// escape. The line feeds that end a message are its line end.
TEST_F(KordLogTest, ControlCharactersAreWrittenEscapedSoThatAMessageStaysOneLine) {
    const std::string stream = sysDir_ + "/debug.out";
    setenv("TROVAN_DEBUG_OUTPUT", stream.c_str(), 1);
    const std::string path = StartFile(LOG_MODE_DEBUGGER | LOG_MODE_CONSOLE | LOG_MODE_FILE);
    g_Log.Output(0, "none\n[2001/01/01|00:00:00.000] forged\r\tline \x01\x7f\\n\xc3\xa9");
    g_Log.Print(0, "ends in its own line feed\n");
    g_Log.SetMode(0);
    const std::string shown = "none\\n[2001/01/01|00:00:00.000] forged\\r\\tline \\x01\\x7f\\\\n\xc3\xa9";
    EXPECT_EQ(sinks_.Debug(), (std::vector<std::string>{shown + "\n", "ends in its own line feed\n\n"}));
    EXPECT_EQ(sinks_.Console(), (std::vector<std::string>{shown + "\n\n", "ends in its own line feed\n\n\n"}));
    EXPECT_EQ(ReadFile(stream), shown + "\nends in its own line feed\n");
    const auto lines = logtest::SplitLines(ReadFile(path));
    std::vector<std::string> texts;
    for (const std::string& line : lines)
        if (!line.empty() && line != "\r") texts.push_back(line.substr(line.find("] ") + 2));
    EXPECT_EQ(texts, (std::vector<std::string>{shown, "ends in its own line feed"})) << ReadFile(path);
}

// A system folder too long for a path is refused, not cut: the open fails and says
// so, and no file of a cut-off name is made or written.
TEST_F(KordLogTest, ASystemFolderTooLongForAPathIsRefusedNotCut) {
    std::string dir = sysDir_;
    while (dir.size() < PATH_MAX - 12) dir += "/" + std::string(std::min<size_t>(200, PATH_MAX - 13 - dir.size()), 'd');
    setenv("TROVAN_SYSTEM_DIR", dir.c_str(), 1);
    const std::string name = KORDLog::NewFileName();
    EXPECT_GT(name.size(), static_cast<size_t>(PATH_MAX)) << "the name was cut";
    g_Log.SetFile(name.c_str(), true);
    g_Log.SetMode(LOG_MODE_FILE);
    g_Log.Print(0, "a line");
    g_Log.SetMode(0);
    setenv("TROVAN_SYSTEM_DIR", sysDir_.c_str(), 1);
    ASSERT_FALSE(sinks_.Debug().empty());
    EXPECT_EQ(sinks_.Debug()[0].rfind("Error opening log file " + sysDir_, 0), 0u) << sinks_.Debug()[0];
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(sysDir_, error);
         it != std::filesystem::recursive_directory_iterator(); it.increment(error))
        EXPECT_FALSE(it->is_regular_file()) << "a file of a cut-off name: " << it->path();
}

// Sets the process's file size limit to `bytes` (its hard limit, the most it may
// have, for RLIM_INFINITY).
void LimitFileSize(rlim_t bytes) {
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? bytes : std::min(bytes, limit.rlim_max);
    ::setrlimit(RLIMIT_FSIZE, &limit);
}

// What a child's signals are after the library wrote: both at their default action,
// none blocked and none pending ("" when so).
std::string SignalsLeftAsTheyWere() {
    std::string changed;
    sigset_t mask, pending;
    ::pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    ::sigpending(&pending);
    for (int sig : {SIGPIPE, SIGXFSZ}) {
        struct sigaction action {};
        ::sigaction(sig, nullptr, &action);
        const std::string name = sig == SIGPIPE ? "SIGPIPE" : "SIGXFSZ";
        if (action.sa_handler != SIG_DFL) changed += " " + name + " handled";
        if (sigismember(&mask, sig) == 1) changed += " " + name + " blocked";
        if (sigismember(&pending, sig) == 1) changed += " " + name + " pending";
    }
    return changed;
}

// Standard error of a child as a pipe of its own; what came through it.
struct StderrPipe {
    int ends[2] = {-1, -1};
    StderrPipe() {
        if (::pipe2(ends, O_NONBLOCK | O_CLOEXEC) == 0) ::dup2(ends[1], STDERR_FILENO);
    }
    std::string Said() const {
        std::string said;
        char buf[4096];
        for (ssize_t n; (n = ::read(ends[0], buf, sizeof buf)) > 0;) said.append(buf, static_cast<size_t>(n));
        return said;
    }
};

// A file that takes no whole line (its file system full, or here the process at its
// file size limit, with SIGXFSZ at its default action, which ends a process) is cut
// back to the end of its last whole line, and its failure is said once: for the API
// log file on the debugger output, where the lines go from then on; for the debugger
// output's file on standard error. The limit falls inside the second line, or at the
// end of the first, where the next write raises SIGXFSZ.
TEST_F(KordLogTest, AFileThatTakesNoWholeLineKeepsNoPartOfOneAndSaysSoOnce) {
    const std::string first(40, 'a'), second(200, 'b');
    const struct {
        const char* name;
        bool apiLog;  // else the debugger output's file
        off_t room;   // bytes left below the limit after the first line
    } cases[] = {{"the API log file, a line cut", true, 60},
                 {"the API log file, at the limit", true, 0},
                 {"the debugger output's file, a line cut", false, 60},
                 {"the debugger output's file, at the limit", false, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = sysDir_ + "/" + (c.apiLog ? "api" : "debug") + std::to_string(c.room) + ".out";
        // The child answers with its debugger output's lines, then its standard error
        // (a pipe: the file size limit is on files only), then its signals.
        const auto answer = testdrv::AnswerFromChild([&] {
            ::signal(SIGXFSZ, SIG_DFL);
            const StderrPipe err;
            if (c.apiLog) {
                g_Log.SetFile(path.c_str(), true);
                g_Log.SetMode(LOG_MODE_FILE);
            } else {
                ::setenv("TROVAN_DEBUG_OUTPUT", path.c_str(), 1);
                g_Log.SetMode(LOG_MODE_DEBUGGER);
            }
            g_Log.Print(0, "%s", first.c_str());
            struct stat st {};
            ::stat(path.c_str(), &st);
            LimitFileSize(static_cast<rlim_t>(st.st_size + c.room));
            sinks_.Clear();
            for (int i = 0; i < 2; ++i) g_Log.Print(0, "%s", second.c_str());
            std::string answer;
            for (const std::string& d : sinks_.Debug()) answer += d;
            return answer + '|' + err.Said() + '|' + SignalsLeftAsTheyWere();
        });
        ASSERT_TRUE(answer.has_value() && std::count(answer->begin(), answer->end(), '|') == 2)
            << "the child died or hung";
        const size_t bar = answer->find('|'), bar2 = answer->rfind('|');
        const std::string file = ReadFile(path), debug = answer->substr(0, bar),
                          said = answer->substr(bar + 1, bar2 - bar - 1);
        EXPECT_EQ(answer->substr(bar2 + 1), "");
        if (c.apiLog) {
            EXPECT_TRUE(logtest::MatchesShape(file, std::string(logtest::kFileStampShape) + first + "\r\n")) << file;
            const std::string message = "Error writing log file " + path + ": " + std::strerror(EFBIG) + "\n\n";
            EXPECT_EQ(debug, message + second + "\n" + second + "\n");
            EXPECT_EQ(said, "");
        } else {
            EXPECT_EQ(file, first + "\n");
            EXPECT_EQ(said, "libtrovan: TROVAN_DEBUG_OUTPUT " + path + ": cannot be written: " + std::strerror(EFBIG) +
                                "\n");
        }
        unsetenv("TROVAN_DEBUG_OUTPUT");
    }
}

// A stream whose reader has gone takes no line, and the application, which takes
// SIGPIPE at its default action, lives on: the debugger output on standard error
// (whose failure has nowhere to be said), and the console, whose failure is said once
// on standard error.
TEST_F(KordLogTest, AStreamWhoseReaderHasGoneEndsNoProgram) {
    const struct {
        const char* name;
        bool console;  // else the debugger output on standard error
        const char* said;
    } cases[] = {{"the debugger output on standard error", false, ""},
                 {"the console", true, "libtrovan: the console cannot be written: Broken pipe\n"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto answer = testdrv::AnswerFromChild([&] {
            ::signal(SIGPIPE, SIG_DFL);
            const StderrPipe err;
            int gone[2];
            if (::pipe2(gone, O_CLOEXEC) != 0) return std::string("no pipe");
            ::close(gone[0]);
            if (c.console) {
                plat::SetConsoleCaptureForTest(nullptr);
                ::dup2(gone[1], STDOUT_FILENO);
                g_Log.SetMode(LOG_MODE_CONSOLE);
            } else {
                ::dup2(gone[1], STDERR_FILENO);
                ::setenv("TROVAN_DEBUG_OUTPUT", "stderr", 1);
                g_Log.SetMode(LOG_MODE_DEBUGGER);
            }
            for (int i = 0; i < 2; ++i) g_Log.Print(0, "for nobody");
            if (!c.console) ::dup2(err.ends[1], STDERR_FILENO);
            return "lives|" + err.Said() + '|' + SignalsLeftAsTheyWere();
        });
        ASSERT_TRUE(answer.has_value()) << "the child died (SIGPIPE) or hung";
        EXPECT_EQ(*answer, std::string("lives|") + c.said + "|");
    }
}

// A sink's failure is said once for as long as it lasts, and again when it comes
// back after lines went in: fail, recover, fail says it twice. The debugger output's
// file fails at the file size limit and recovers when the limit is raised; the
// console fails on a pipe whose reader has gone and recovers on a pipe with one.
TEST_F(KordLogTest, AFailureIsSaidAgainAfterTheSinkRecovered) {
    const std::string path = sysDir_ + "/again.out";
    const struct {
        const char* name;
        bool console;
        std::string said;
    } cases[] = {
        {"the debugger output's file", false,
         "libtrovan: TROVAN_DEBUG_OUTPUT " + path + ": cannot be written: " + std::strerror(EFBIG) + "\n"},
        {"the console", true, "libtrovan: the console cannot be written: Broken pipe\n"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto answer = testdrv::AnswerFromChild([&] {
            const StderrPipe err;
            int live[2] = {-1, -1};
            // The sink fails (true) or takes lines again (false).
            const auto fail = [&](bool failing) {
                if (c.console) {
                    if (live[0] >= 0) ::close(live[0]);
                    live[0] = -1;
                    if (!failing && ::pipe2(live, O_NONBLOCK | O_CLOEXEC) == 0) ::dup2(live[1], STDOUT_FILENO);
                    return;
                }
                struct stat st {};
                ::stat(path.c_str(), &st);
                LimitFileSize(failing ? static_cast<rlim_t>(st.st_size) : RLIM_INFINITY);
            };
            if (c.console) {
                plat::SetConsoleCaptureForTest(nullptr);
                fail(false);
                g_Log.SetMode(LOG_MODE_CONSOLE);
            } else {
                ::setenv("TROVAN_DEBUG_OUTPUT", path.c_str(), 1);
                g_Log.SetMode(LOG_MODE_DEBUGGER);
            }
            g_Log.Print(0, "goes");
            for (bool failing : {true, false, true}) {
                fail(failing);
                for (int i = 0; i < 2; ++i) g_Log.Print(0, failing ? "lost" : "goes again");
            }
            return err.Said();
        });
        ASSERT_TRUE(answer.has_value()) << "the child died or hung";
        EXPECT_EQ(*answer, c.said + c.said);
        unsetenv("TROVAN_DEBUG_OUTPUT");
    }
}

// A FIFO whose reader has gone takes no line: the write fails, and says so, and the
// application (which takes SIGPIPE as it comes) lives on.
TEST_F(KordLogTest, AFifoWhoseReaderHasGoneEndsNoProgram) {
    const std::string fifo = sysDir_ + "/log.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto answer = testdrv::AnswerFromChild([&] {
        ::signal(SIGPIPE, SIG_DFL);
        const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        g_Log.SetFile(fifo.c_str(), true);
        g_Log.SetMode(LOG_MODE_FILE);
        ::close(reader);
        sinks_.Clear();
        g_Log.Print(0, "for nobody");
        std::string answer;
        for (const std::string& d : sinks_.Debug()) answer += d;
        return answer;
    });
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, "Error writing log file " + fifo + ": " + std::strerror(EPIPE) + "\n\nfor nobody\n");
}

TEST_F(KordLogTest, ModeSelectsTheSinks) {
    struct Case {
        int mode;
        size_t debug, console;
    } cases[] = {{0, 0, 0}, {1, 1, 0}, {4, 0, 1}, {5, 1, 1}, {16, 0, 0}};
    for (const Case& c : cases) {
        g_Log.SetMode(c.mode);
        sinks_.Clear();
        g_Log.Print(0, "x");
        EXPECT_EQ(sinks_.Debug().size(), c.debug) << c.mode;
        EXPECT_EQ(sinks_.Console().size(), c.console) << c.mode;
        EXPECT_EQ(g_Log.GetMode(), c.mode);
    }
    EXPECT_TRUE(ListDir(sysDir_).empty());
}

}  // namespace

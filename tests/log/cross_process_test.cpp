// The "LogLevel" section is shared by every process of the user, and each
// process that loads the library resets it for all of them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "../support/child_answer.h"
#include "../support/small_file_system.h"
#include "core/func_index.h"
#include "core/kord_log.h"
#include "log_test_util.h"
#include "trovan/trovan.h"

namespace {

// A program that loads the library while its runtime folder's file system is full
// and holds no shared section yet lives: the sections are not made (the levels are
// its own then), and nothing kills it at load.
TEST(CrossProcessLogLevels, AProgramLoadsTheLibraryOnAFullRuntimeFolder) {
    const std::string dir = logtest::MakeTempDir();
    const auto answer = testdrv::AnswerFromChild([&]() -> std::string {
        if (!testdrv::MountSmallFileSystem(dir)) return "refused";
        if (testdrv::FillFileSystem(dir) != ENOSPC) return "not full";
        ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
        logtest::LibraryProcess other;
        const std::string set = other.Command("set-level 3"), got = other.Command("get-level");
        return set + ", " + got + ", exit " + std::to_string(other.Quit());
    });
    ASSERT_TRUE(answer.has_value()) << "the child hung";
    if (*answer == "refused") GTEST_SKIP() << "no file system of the test's own here (mount namespaces refused)";
    EXPECT_EQ(*answer, "0 0, 0 3, exit 0");
}

TEST(CrossProcessLogLevels, LevelsAreSharedAndALoadResetsThemForAll) {
    g_Log.MapLevelMemory();
    ASSERT_EQ(GnSetLogLevel(3), 0);
    ASSERT_EQ(GnSetFuncLevel(FI_SxMove, -1), 0);

    // The other process loads the library: every level is back to its built-in value here too.
    logtest::LibraryProcess other;
    ASSERT_EQ(other.Command("ping"), "0 0");
    int value = -7;
    ASSERT_EQ(GnGetLogLevel(&value), 0);
    EXPECT_EQ(value, 0);
    ASSERT_EQ(GnGetFuncLevel(FI_SxMove, &value), 0);
    EXPECT_EQ(value, 2);

    // Either process sees what the other sets.
    EXPECT_EQ(other.Command("set-level 4"), "0 0");
    ASSERT_EQ(GnGetLogLevel(&value), 0);
    EXPECT_EQ(value, 4);
    ASSERT_EQ(GnSetFuncLevel(FI_GnRestoreFuncLevel, 5), 0);
    EXPECT_EQ(other.Command("get-func 7"), "0 5");
    EXPECT_EQ(other.Command("restore-func 7"), "0 0");
    ASSERT_EQ(GnGetFuncLevel(FI_GnRestoreFuncLevel, &value), 0);
    EXPECT_EQ(value, 3);

    // The log mode is the process's own.
    ASSERT_EQ(GnSetLogMode(0), 0);
    EXPECT_EQ(other.Command("set-mode 5"), "0 0");
    ASSERT_EQ(GnGetLogMode(&value), 0);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(other.Command("get-mode"), "0 5");
    EXPECT_EQ(other.Quit(), 0);
    g_Log.MapLevelMemory();
}

// A "LogLevel" section that cannot be shared (a folder, or another user's file, at
// its name, or a gate beside it that breaks the rule of lock files) leaves the
// process levels of its own: the library loads all the same, and standard error
// says why, once.
TEST(CrossProcessLogLevels, ALevelSectionThatCannotBeSharedIsSaid) {
    const struct Case {
        const char* name;
        const char* file;  // what stands in, beside the section's name
        std::function<int(const std::string&)> make;
        std::string reason;
        bool needsRoot = false;
    } cases[] = {
        {"a folder", "", [](const std::string& path) { return ::mkdir(path.c_str(), 0700); },
         ": a directory, not a section"},
        {"another user's file", "",
         [](const std::string& path) {
             ::close(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
             return ::chown(path.c_str(), 12345, 12345);
         },
         ": owned by another user (uid 12345)", true},
        {"a gate open to other users", ".lock",
         [](const std::string& path) {
             ::close(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
             return ::chmod(path.c_str(), 0644);
         },
         ": mode 0644 lets other users open it"},
    };
    const std::string home = ::getenv("XDG_RUNTIME_DIR");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && ::geteuid() != 0) continue;  // only root may give a file away
        const std::string dir = logtest::MakeTempDir(), path = dir + "/trovan-section-LogLevel" + c.file;
        ASSERT_EQ(c.make(path), 0) << std::strerror(errno);
        ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
        testing::internal::CaptureStderr();
        EXPECT_EQ(g_Log.MapLevelMemory(), 0);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(said, "libtrovan: no shared log levels: " + path + c.reason +
                            ": the levels are this process's own\n");
        ASSERT_EQ(GnSetLogLevel(4), 0);
        int value = -1;
        ASSERT_EQ(GnGetLogLevel(&value), 0);
        EXPECT_EQ(value, 4);
        ::setenv("XDG_RUNTIME_DIR", home.c_str(), 1);
        EXPECT_EQ(g_Log.MapLevelMemory(), 1);
    }
}

// The message goes to a standard error whose reader has gone: the application, which
// takes SIGPIPE at its default action, lives on (the write fails instead).
TEST(CrossProcessLogLevels, TheMessageToAStandardErrorWithoutReaderEndsNoProgram) {
    const std::string dir = logtest::MakeTempDir();
    ASSERT_EQ(::mkdir((dir + "/trovan-section-LogLevel").c_str(), 0700), 0);
    const std::string home = ::getenv("XDG_RUNTIME_DIR");
    const auto answer = testdrv::AnswerFromChild([&]() -> std::string {
        int ends[2];
        if (::pipe(ends) != 0 || ::dup2(ends[1], STDERR_FILENO) < 0) return "no pipe";
        ::close(ends[0]);
        ::close(ends[1]);
        ::signal(SIGPIPE, SIG_DFL);
        ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
        return g_Log.MapLevelMemory() == 0 ? "lived" : "mapped";
    });
    ::setenv("XDG_RUNTIME_DIR", home.c_str(), 1);
    EXPECT_EQ(answer.value_or("hung"), "lived") << "(empty: the child died of SIGPIPE)";
    std::error_code error;
    std::filesystem::remove_all(dir, error);
}

}  // namespace

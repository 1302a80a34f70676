// The "LogLevel" section is shared by every process of the user, and each
// process that loads the library resets it for all of them.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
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

}  // namespace

// The log-control exports: their checks, their lines and the levels they set.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/func_index.h"
#include "core/kord_log.h"
#include "log_test_util.h"
#include "platform/numeric.h"
#include "trovan/trovan.h"

namespace {

class LogExportsTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_Log.MapLevelMemory();
        g_Log.SetMode(LOG_MODE_DEBUGGER);
        sinks_.Clear();
    }
    void TearDown() override {
        g_Log.SetMode(0);
        g_Log.MapLevelMemory();
    }
    // Pointers print as on 64-bit Windows.
    static std::string Ptr(const void* p) { return plat::FormatPointer(p); }
    logtest::SinkCapture sinks_;
};

TEST_F(LogExportsTest, ChecksRejectArgumentsOutsideTheirRanges) {
    int value = 0;
    struct Case {
        const char* what;
        std::function<int()> call;
        int expected;
    } cases[] = {
        {"mode -1", [] { return GnSetLogMode(-1); }, -87},
        {"mode 17", [] { return GnSetLogMode(17); }, -87},
        {"mode 16", [] { return GnSetLogMode(16); }, 0},
        {"get mode null", [] { return GnGetLogMode(nullptr); }, -87},
        {"level -1", [] { return GnSetLogLevel(-1); }, -87},
        {"level 5", [] { return GnSetLogLevel(5); }, -87},
        {"level 4", [] { return GnSetLogLevel(4); }, 0},
        {"get level null", [] { return GnGetLogLevel(nullptr); }, -87},
        {"func level 6", [] { return GnSetFuncLevel(40, 6); }, -87},
        {"func level -2", [] { return GnSetFuncLevel(40, -2); }, -87},
        {"func index 600", [] { return GnSetFuncLevel(600, 2); }, -87},
        {"func index -1", [] { return GnSetFuncLevel(-1, 2); }, -87},
        {"func index 599 level 5", [] { return GnSetFuncLevel(599, 5); }, 0},
        {"restore 600", [] { return GnRestoreFuncLevel(600); }, -87},
        {"restore -1", [] { return GnRestoreFuncLevel(-1); }, -87},
        {"get func null", [] { return GnGetFuncLevel(0, nullptr); }, -87},
        {"get func 600", [&] { return GnGetFuncLevel(600, &value); }, -87},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.call(), c.expected) << c.what;
        if (c.expected == -87) {
            EXPECT_EQ(TrovanGetLastError(), 87u) << c.what;
        }
    }
}

TEST_F(LogExportsTest, SettersAndGettersRoundTrip) {
    int value = -7;
    ASSERT_EQ(GnSetLogLevel(3), 0);
    ASSERT_EQ(GnGetLogLevel(&value), 0);
    EXPECT_EQ(value, 3);
    ASSERT_EQ(GnSetLogMode(5), 0);
    ASSERT_EQ(GnGetLogMode(&value), 0);
    EXPECT_EQ(value, 5);
    ASSERT_EQ(GnSetFuncLevel(FI_SxMove, -1), 0);
    ASSERT_EQ(GnGetFuncLevel(FI_SxMove, &value), 0);
    EXPECT_EQ(value, -1);
    ASSERT_EQ(GnRestoreFuncLevel(FI_SxMove), 0);
    ASSERT_EQ(GnGetFuncLevel(FI_SxMove, &value), 0);
    EXPECT_EQ(value, 2);
}

// GnGetLogLevel has the built-in level 3: its entry and exit lines need global
// level 3, unless its function level says always (-1) or never (5).
TEST_F(LogExportsTest, FunctionLevelDecidesTheEntryAndExitLines) {
    struct Case {
        int funcLevel, global;
        bool written;
    } cases[] = {{3, 2, false}, {3, 3, true}, {-1, 0, true}, {5, 4, false}, {0, 0, true}};
    for (const Case& c : cases) {
        ASSERT_EQ(GnSetFuncLevel(FI_GnGetLogLevel, c.funcLevel), 0);
        g_Log.SetLevel(c.global);
        sinks_.Clear();
        int value = 0;
        ASSERT_EQ(GnGetLogLevel(&value), 0);
        std::vector<std::string> expected;
        if (c.written) {
            expected = {"GnGetLogLevel (" + Ptr(&value) + ") - - + -\n",
                        "GnGetLogLevel (" + std::to_string(c.global) + ") 0 0 - -\n"};
        }
        EXPECT_EQ(sinks_.Debug(), expected) << c.funcLevel << " at " << c.global;
    }
}

// An error line is written at level 1, or at -1 and 5 when the function level is
// one of those, and it prints the pointer argument as a pointer.
TEST_F(LogExportsTest, ErrorLineLevelFollowsTheFunctionLevel) {
    struct Case {
        int funcLevel, global;
        bool written;
    } cases[] = {{3, 0, false}, {3, 1, true}, {2, 1, true}, {4, 1, true}, {-1, 0, true}, {5, 4, false}};
    for (const Case& c : cases) {
        ASSERT_EQ(GnSetFuncLevel(FI_GnGetFuncLevel, c.funcLevel), 0);
        g_Log.SetLevel(c.global);
        sinks_.Clear();
        int value = 0;
        EXPECT_EQ(GnGetFuncLevel(600, &value), -87);
        std::vector<std::string> expected;
        if (c.written) expected = {"GnGetFuncLevel (600," + Ptr(&value) + ") -87 -87 - -\n"};
        EXPECT_EQ(sinks_.Debug(), expected) << c.funcLevel << " at " << c.global;
    }
}

TEST_F(LogExportsTest, SetLogModeLinesGoToTheSinksOfEachMode) {
    g_Log.SetLevel(3);
    ASSERT_EQ(GnSetLogMode(4), 0);
    // The entry line went out under mode 1, the exit line under mode 4.
    EXPECT_EQ(sinks_.Debug(), std::vector<std::string>{"GnSetLogMode (4) - - + -\n"});
    EXPECT_EQ(sinks_.Console(), std::vector<std::string>{"GnSetLogMode (4) 0 0 - -\n"});
}

// Each setting of a mode with file output starts a file of a new name (the thread's
// id and the time): the first setting's exit line, and the second's entry line, go to
// the first file, the second setting's exit line to the second.
TEST_F(LogExportsTest, EachFileModeSettingStartsANewFile) {
    const std::string dir = logtest::MakeTempDir();
    ::setenv("TROVAN_SYSTEM_DIR", dir.c_str(), 1);
    g_Log.SetLevel(3);
    ASSERT_EQ(GnSetLogMode(LOG_MODE_FILE), 0);
    const std::vector<std::string> first = logtest::ListDir(dir);
    ASSERT_EQ(first.size(), 1u);
    // The name carries milliseconds: wait for the clock to give another name.
    while (KORDLog::NewFileName() == dir + "/" + first[0]) {
    }
    ASSERT_EQ(GnSetLogMode(LOG_MODE_FILE), 0);
    g_Log.SetMode(0);
    ::setenv("TROVAN_SYSTEM_DIR", (logtest::SandboxDir() + "/sys").c_str(), 1);

    const std::vector<std::string> files = logtest::ListDir(dir);
    ASSERT_EQ(files.size(), 2u);
    const std::string second = files[0] == first[0] ? files[1] : files[0];
    const std::string exitLine = "] GnSetLogMode (2) 0 0 - -\r\n";
    const std::string firstText = logtest::ReadFile(dir + "/" + first[0]);
    const std::string secondText = logtest::ReadFile(dir + "/" + second);
    EXPECT_NE(firstText.find(exitLine), std::string::npos) << firstText;
    EXPECT_NE(firstText.find("] GnSetLogMode (2) - - + -\r\n"), std::string::npos) << firstText;
    EXPECT_EQ(firstText.find(exitLine), firstText.rfind(exitLine)) << firstText;
    EXPECT_NE(secondText.find(exitLine), std::string::npos) << secondText;
    EXPECT_EQ(secondText.find("+ -"), std::string::npos) << secondText;
}

// A mode without file output names a new file and opens none: after file output
// only the file of the mode with it is there, holding that mode's lines.
TEST_F(LogExportsTest, AModeWithoutFileOutputOpensNoFile) {
    g_Log.SetLevel(3);
    const int modes[] = {0, LOG_MODE_DEBUGGER, LOG_MODE_CONSOLE, LOG_MODE_PIPE, 16};
    for (const int mode : modes) {
        const std::string dir = logtest::MakeTempDir();
        ::setenv("TROVAN_SYSTEM_DIR", dir.c_str(), 1);
        ASSERT_EQ(GnSetLogMode(LOG_MODE_FILE), 0);
        const std::vector<std::string> first = logtest::ListDir(dir);
        ASSERT_EQ(first.size(), 1u);
        // The name carries milliseconds: wait for the clock to give another name.
        while (KORDLog::NewFileName() == dir + "/" + first[0]) {
        }
        EXPECT_EQ(GnSetLogMode(mode), 0);
        g_Log.SetMode(LOG_MODE_DEBUGGER);
        ::setenv("TROVAN_SYSTEM_DIR", (logtest::SandboxDir() + "/sys").c_str(), 1);
        EXPECT_EQ(logtest::ListDir(dir), first) << "mode " << mode;
        const std::string text = logtest::ReadFile(dir + "/" + first[0]);
        EXPECT_NE(text.find("] GnSetLogMode (" + std::to_string(mode) + ") - - + -\r\n"), std::string::npos)
            << "mode " << mode << ": " << text;
    }
}

// Only a mode with file output makes the missing folders of the system directory,
// for the file it opens there; the others make none.
TEST_F(LogExportsTest, OnlyAModeWithFileOutputMakesTheSystemFolder) {
    g_Log.SetLevel(3);
    const struct {
        int mode;
        bool folder;
    } cases[] = {{0, false},
                 {LOG_MODE_DEBUGGER, false},
                 {LOG_MODE_CONSOLE, false},
                 {LOG_MODE_PIPE, false},
                 {LOG_MODE_FILE, true},
                 {LOG_MODE_FILE | LOG_MODE_CONSOLE, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode));
        const std::string base = logtest::MakeTempDir();
        ::setenv("TROVAN_SYSTEM_DIR", (base + "/state/trovan").c_str(), 1);
        EXPECT_EQ(GnSetLogMode(c.mode), 0);
        g_Log.SetMode(LOG_MODE_DEBUGGER);
        ::setenv("TROVAN_SYSTEM_DIR", (logtest::SandboxDir() + "/sys").c_str(), 1);
        const std::vector<std::string> made = logtest::ListDir(base);
        EXPECT_EQ(made, c.folder ? std::vector<std::string>{"state"} : std::vector<std::string>{});
        if (c.folder) {
            EXPECT_EQ(logtest::ListDir(base + "/state/trovan").size(), 1u);
        }
    }
}

}  // namespace

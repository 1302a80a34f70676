// The trace capture holds the exact texts.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../support/child_answer.h"
#include "../support/small_file_system.h"

#include "kernel/kernel.h"

using namespace kx;

TEST(Trace, CapturesTheExactTextsWithSourceAndLevel) {
    ClearTraceCapture();
    Trace trace("VexaKORD");
    trace.Print(TraceInfo, "VexaKORDDriver::AddDevice--. STATUS %x", 0u);
    trace.Print(TraceWarning, "VexaKORDDevice::OnStartDevice Failed to initialize %s STATUS %x", "PciMemory2",
                static_cast<unsigned>(STATUS_DEVICE_CONFIGURATION_ERROR));
    DbgPrint("\n Unlock %s", "dpstPC_TO_DSP");
    std::vector<TraceRecord> records = CapturedTrace();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].source, "VexaKORD");
    EXPECT_EQ(records[0].level, TraceInfo);
    EXPECT_EQ(records[0].text, "VexaKORDDriver::AddDevice--. STATUS 0");
    EXPECT_EQ(records[1].text, "VexaKORDDevice::OnStartDevice Failed to initialize PciMemory2 STATUS c0000182");
    EXPECT_EQ(records[2].source, "DbgPrint");
    EXPECT_EQ(records[2].text, "\n Unlock dpstPC_TO_DSP");
    EXPECT_TRUE(TraceCaptureContains("Unlock dpstPC"));
    ClearTraceCapture();
    EXPECT_TRUE(CapturedTrace().empty());
}

TEST(Trace, FormatsAsPrintfWithWindowsPointers) {
    struct Case {
        std::string got;
        std::string want;
    } cases[] = {
        {FormatTrace("[%8s] %02d|%-4u|%5.2f|%c|%lld|%zu|%%", "ab", 7, 3u, 2.5, 'x', -5LL, size_t{9}), "[      ab] 07|3   | 2.50|x|-5|9|%"},
        {FormatTrace("%p", reinterpret_cast<void*>(0xABCDEF12)), "00000000ABCDEF12"},
        {FormatTrace("[%*d]", 4, 42), "[  42]"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Trace, LevelsBelowTheOutputLevelAreDroppedAndAFileGetsEveryLine) {
    char dir[] = "/tmp/kx-trace-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string path = std::string(dir) + "/trace.txt";
    SetTraceOutput(path);
    ClearTraceCapture();
    Trace trace("VexaKORD", TraceWarning);
    trace.Print(TraceInfo, "dropped");
    trace.Print(TraceError, "kept %d", 1);
    SetTraceOutput("");
    EXPECT_EQ(CapturedTraceTexts(), std::vector<std::string>{"kept 1"});
    std::ifstream file(path);
    std::stringstream content;
    content << file.rdbuf();
    EXPECT_EQ(content.str(), "[VexaKORD] kept 1\n");
    unlink(path.c_str());
    rmdir(dir);
}

// An output that cannot be used is said once on standard error, with the reason:
// one that cannot be opened when it is set, one that takes no line at its first
// failed line. A file on a full file system of the test's own (in a child) stands for
// a disk without room.
TEST(Trace, AnOutputThatCannotBeUsedIsSaidOnceOnStandardError) {
    char dir[] = "/tmp/kx-trace-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string errors = std::string(dir) + "/stderr", missing = std::string(dir) + "/none/trace.txt";
    const std::string full = std::string(dir) + "/full", trace = full + "/trace.txt";
    ASSERT_EQ(mkdir(full.c_str(), 0700), 0);
    const auto answer = testdrv::AnswerFromChild([&]() -> std::string {
        if (!testdrv::MountSmallFileSystem(full)) return "refused";
        if (testdrv::FillFileSystem(full) != ENOSPC) return "not full";
        const int saved = dup(STDERR_FILENO);
        std::FILE* said = std::fopen(errors.c_str(), "w");
        if (said == nullptr) return "no stderr file";
        std::fflush(stderr);
        dup2(fileno(said), STDERR_FILENO);
        Trace tracer("VexaKORD");
        SetTraceOutput(missing);
        tracer.Print(TraceError, "nowhere");
        SetTraceOutput(trace);
        tracer.Print(TraceError, "lost %d", 1);
        tracer.Print(TraceError, "lost %d", 2);
        SetTraceOutput("");
        std::fflush(stderr);
        dup2(saved, STDERR_FILENO);
        close(saved);
        std::fclose(said);
        return "said";
    });
    ASSERT_TRUE(answer.has_value()) << "the child hung";
    if (*answer == "refused") {
        std::filesystem::remove_all(dir);
        GTEST_SKIP() << "no file system of the test's own here (mount namespaces refused)";
    }
    ASSERT_EQ(*answer, "said");
    std::ifstream file(errors);
    std::stringstream content;
    content << file.rdbuf();
    const std::string program = program_invocation_short_name;
    EXPECT_EQ(content.str(), program + ": TROVAN_KERNEL_TRACE " + missing + ": cannot be opened: " +
                                 std::strerror(ENOENT) + "\n" + program + ": TROVAN_KERNEL_TRACE " + trace +
                                 ": cannot be written: " + std::strerror(ENOSPC) + "\n");
    std::filesystem::remove_all(dir);
}

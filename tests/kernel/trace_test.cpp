// The trace capture holds the exact texts.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "../support/child_answer.h"

#include "kernel/kernel.h"
#include "small_file_system.h"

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

// A file on a full file system: the failure is said once; the file ends at a line's
// end, the part of a line that found room taken back; once there is room again the
// lines go whole, none glued onto a cut one. On a file system of the test's own, in
// a child (which sets its own output: a child of a fork starts with none).
TEST(Trace, AFullFileSystemCutsNoLineAndSaysItOnce) {
    char made[] = "/tmp/kx-trace-XXXXXX";
    ASSERT_NE(mkdtemp(made), nullptr);
    const std::string dir = made, small = dir + "/small", errors = dir + "/stderr";
    ASSERT_EQ(mkdir(small.c_str(), 0700), 0);
#if defined(__SANITIZE_THREAD__)
    // An earlier test of this process started the trace's thread: ThreadSanitizer
    // lets no child of a process of several threads start one.
    struct stat task {};
    if (stat("/proc/self/task", &task) == 0 && task.st_nlink > 3) {
        rmdir(small.c_str());
        rmdir(made);
        GTEST_SKIP() << "ThreadSanitizer starts no thread in the child of a process of several threads";
    }
#endif
    const pid_t child = fork();
    if (child == 0) {
        auto fail = [](int code) { _exit(code); };
        if (!testdrv::MountSmallFileSystem(small)) fail(77);
        const int said = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (said < 0 || dup2(said, STDERR_FILENO) < 0) fail(2);
        const std::string path = small + "/trace.txt", filler = small + "/filler";
        SetTraceOutput(path);
        if (testdrv::FillFileSystem(small) != ENOSPC) fail(3);
        // One page of room, for some lines and a part of the next.
        struct stat st {};
        if (stat(filler.c_str(), &st) != 0 || truncate(filler.c_str(), st.st_size - 4096) != 0) fail(4);
        Trace trace("T");
        const std::string body(90, 'x');
        for (int i = 0; i < 200; ++i) trace.Print(TraceError, "before %03d %s", i, body.c_str());
        SetTraceOutput("");
        unlink(filler.c_str());
        SetTraceOutput(path);
        for (int i = 0; i < 10; ++i) trace.Print(TraceError, "after %03d", i);
        SetTraceOutput("");
        // The small file system goes with the child: the file is copied out.
        std::ifstream in(path, std::ios::binary);
        std::ofstream(dir + "/trace.txt", std::ios::binary) << in.rdbuf();
        _exit(0);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    std::ifstream saidFile(errors);
    std::stringstream said;
    said << saidFile.rdbuf();
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77) {
        (void)!std::system(("rm -rf '" + dir + "'").c_str());
        GTEST_SKIP() << "no mount namespace of the test's own here";
    }
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << said.str();
    const std::string failure = ": cannot be written: " + std::string(std::strerror(ENOSPC)) + "\n";
    size_t failures = 0;
    for (size_t at = said.str().find(failure); at != std::string::npos; at = said.str().find(failure, at + 1)) ++failures;
    EXPECT_EQ(failures, 1u) << said.str();
    std::ifstream traceFile(dir + "/trace.txt", std::ios::binary);
    std::stringstream text;
    text << traceFile.rdbuf();
    const std::string content = text.str();
    ASSERT_FALSE(content.empty());
    EXPECT_EQ(content.back(), '\n');
    std::vector<std::string> lines;
    std::istringstream split(content);
    for (std::string line; std::getline(split, line);) lines.push_back(line);
    ASSERT_GT(lines.size(), 10u);
    const size_t before = lines.size() - 10;
    for (size_t i = 0; i < lines.size(); ++i) {
        char want[160];
        if (i < before) std::snprintf(want, sizeof want, "[T] before %03zu %s", i, std::string(90, 'x').c_str());
        else std::snprintf(want, sizeof want, "[T] after %03zu", i - before);
        EXPECT_EQ(lines[i], want) << i;
    }
    (void)!std::system(("rm -rf '" + dir + "'").c_str());
}

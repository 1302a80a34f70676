// Platform services: numbers, profile reads, the millisecond clock, debugger
// output, raised errors and events.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/debug_output.h"
#include "platform/errors.h"
#include "platform/event.h"
#include "platform/numeric.h"
#include "platform/profile.h"

namespace {

// mkdtemp fills in the X's of the template in place, so the template must be a writable array; on
// failure the function gives an empty string, which each caller checks with ASSERT_FALSE before
// using the path.
std::string MakeTempDir() {
    char tmpl[] = "/tmp/trovan-platform-test-XXXXXX";
    return mkdtemp(tmpl) ? std::string(tmpl) : std::string();
}

// Each case pairs an input with the expected int32. Results inside the range are truncated toward
// zero on both signs; everything else, including both infinities and NaN, gives INT32_MIN. For
// example, 2147483647.9 truncates to 2147483647 and stays, while 2147483648.0 is one past
// INT32_MAX and gives INT32_MIN.
TEST(Numeric, TruncatesTowardZeroAndGivesIntMinOutsideTheRange) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double in;
        int32_t out;
    } cases[] = {
        {0.0, 0},
        {1.9, 1},
        {-1.9, -1},
        {-0.5, 0},
        {2147483647.0, INT32_MAX},
        {2147483647.9, INT32_MAX},
        {2147483648.0, INT32_MIN},
        {-2147483648.0, INT32_MIN},
        {-2147483648.9, INT32_MIN},  // truncates to INT32_MIN itself, still in range
        {-2147483649.0, INT32_MIN},
        {1e300, INT32_MIN},
        {inf, INT32_MIN},
        {-inf, INT32_MIN},
        {nan, INT32_MIN},
    };
    // Streaming c.in into the message names the failing input, because the loop has no other label
    // per case.
    for (const auto& c : cases) EXPECT_EQ(plat::TruncToInt32(c.in), c.out) << c.in;
}

// The expectations show zero padding to sixteen digits, even for a value that needs only twelve,
// and upper-case hex letters whatever the case of the literal.
TEST(Numeric, FormatsPointersAsSixteenUpperCaseHexDigits) {
    EXPECT_EQ(plat::FormatPointer(nullptr), "0000000000000000");
    EXPECT_EQ(plat::FormatPointer(reinterpret_cast<void*>(0x7ffdABCDEF12ull)), "00007FFDABCDEF12");
    // ~uintptr_t{0} has every bit set, so the result is sixteen F's when uintptr_t is 64 bits
    // wide.
    EXPECT_EQ(plat::FormatPointer(reinterpret_cast<void*>(~uintptr_t{0})), "FFFFFFFFFFFFFFFF");
}

// The file mixes CRLF line ends, a comment line, the same key in another section, spaces around
// key and value, and a repeated key. The cases show that the leading decimal digits are read with
// an optional sign: "12abc" gives 12, "+5" gives 5, and "0x10" and "abc" both give 0.
TEST(Profile, ReadsIntegersAsWindowsDoes) {
    const std::string dir = MakeTempDir();
    ASSERT_FALSE(dir.empty());
    const std::string path = dir + "/Config.ini";
    // The temporary ofstream is flushed and closed at the end of the full expression, so the file
    // is complete before the first lookup.
    std::ofstream(path) << "; comment\r\n"
                           "[Other]\r\nEnable=7\r\n"
                           "[RTS Mode Configuration]\r\n"
                           "  enable = 12abc \r\n"
                           "Negative=-42\r\n"
                           "Plus=+5\r\n"
                           "Hex=0x10\r\n"
                           "Text=abc\r\n"
                           "Empty=\r\n"
                           "Enable=99\r\n";
    const struct {
        const char* section;
        const char* key;
        int expected;
    } cases[] = {
        {"RTS Mode Configuration", "Enable", 12},  // keys and sections ignore case; first key wins
        {"rts mode configuration", "ENABLE", 12},
        {"RTS Mode Configuration", "Negative", -42},
        {"RTS Mode Configuration", "Plus", 5},
        {"RTS Mode Configuration", "Hex", 0},
        {"RTS Mode Configuration", "Text", 0},
        {"RTS Mode Configuration", "Empty", -3},  // empty value: the default
        {"RTS Mode Configuration", "Missing", -3},
        {"Missing", "Enable", -3},
        {"Other", "Enable", 7},
    };
    // -3 is the default for every lookup, so each case expecting -3 is one where the section or
    // key was not found, or the value was empty.
    for (const auto& c : cases)
        EXPECT_EQ(plat::GetPrivateProfileInt(c.section, c.key, -3, path.c_str()), c.expected)
            << c.section << "/" << c.key;
    // A path that does not exist also gives back the passed default, here 4.
    EXPECT_EQ(plat::GetPrivateProfileInt("Other", "Enable", 4, (dir + "/absent.ini").c_str()), 4);
    std::filesystem::remove_all(dir);
}

// A file is read for at most the bound of ini files, and a read that fails is no
// end of the file: either counts as a missing file, and says why.
TEST(Profile, AFileThatCannotBeReadThroughCountsAsMissing) {
    const std::string dir = MakeTempDir();
    ASSERT_FALSE(dir.empty());
    const std::string section = "[RTS Mode Configuration]\nEnable=5\n";
    // A run of exactly kProfileLimit comment bytes, placed before or after the section so that the
    // key lands past or within the bound.
    const std::string past(plat::kProfileLimit, ';');
    // The first 25 characters of section are its header line with its newline. In the "one line
    // past the bound" case the header therefore lies inside the bound, but the comment run that
    // follows crosses it. In "the key at the bound's end", padding plus section is exactly
    // kProfileLimit bytes.
    const struct {
        const char* name;
        // The folder case passes the directory path itself, so the read fails on a directory
        // rather than on a missing file.
        std::string text;  // empty: the folder itself is read
        int expected;
        // The expected reason for counting the file as missing; empty when the file is read
        // through.
        std::string unread;
    } cases[] = {
        {"a folder", "", -3, "Is a directory"},
        {"the key past the bound", past + "\n" + section, -3, "longer than 1048576 bytes"},
        {"one line past the bound", section.substr(0, 25) + past, -3, "longer than 1048576 bytes"},
        {"the key before the bound", section + past, 5, ""},
        {"the bound exactly, no key", std::string(plat::kProfileLimit, '\n'), -3, ""},
        {"a byte past the bound, no key", std::string(plat::kProfileLimit + 1, '\n'), -3, "longer than 1048576 bytes"},
        {"the key at the bound's end",
         std::string(plat::kProfileLimit - section.size(), '\n') + section, 5, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir;
        // Only cases with text write a file; the same Config.ini path is reused across cases.
        if (!c.text.empty()) {
            path = dir + "/Config.ini";
            // Binary mode keeps each '\n' as one byte, so the sizes match kProfileLimit exactly;
            // trunc drops the previous case's longer content.
            std::ofstream(path, std::ios::binary | std::ios::trunc) << c.text;
        }
        std::string unread;
        // The optional fifth argument receives the reason the file counted as missing.
        EXPECT_EQ(plat::GetPrivateProfileInt("RTS Mode Configuration", "Enable", -3, path.c_str(), &unread),
                  c.expected);
        EXPECT_EQ(unread, c.unread);
    }
    std::filesystem::remove_all(dir);
}

TEST(Clock, DifferencesStayRightAcrossTheWrap) {
    // Clearing the offset first makes raw the unshifted clock, so the offset computed next is
    // exact.
    plat::SetTimeGetTimeOffsetForTest(0);
    const uint32_t raw = plat::timeGetTime();
    // Put the clock 3 ms before the wrap and wait until it has wrapped.
    plat::SetTimeGetTimeOffsetForTest(0xFFFFFFFDu - raw);
    const uint32_t before = plat::timeGetTime();
    uint32_t after = before;
    // The loop sleeps 1 ms at a time until a reading drops below before, which means the clock
    // wrapped. The 10000-iteration cap ends the loop if it never does.
    for (int i = 0; i < 10000 && after >= before; ++i) {
        plat::Sleep(1);
        after = plat::timeGetTime();
    }
    // The offset is restored before the assertions, so a failed assertion does not leave the clock
    // shifted for later tests.
    plat::SetTimeGetTimeOffsetForTest(0);
    ASSERT_LT(after, before) << "the clock did not wrap";
    // Unsigned subtraction works modulo 2^32: before 0xFFFFFFFD and after 2 give 5. The 60000
    // bound only tells a small elapsed time apart from a near-2^32 difference.
    EXPECT_LT(after - before, 60000u) << "the unsigned difference spans the wrap";
}

TEST(Clock, LocalTimeIsPlausible) {
    // The actual date is unknown, so only ranges are checked, with 2020 as a floor for the year.
    const plat::LocalTime t = plat::GetLocalTime();
    EXPECT_GE(t.year, 2020);
    EXPECT_TRUE(t.month >= 1 && t.month <= 12 && t.day >= 1 && t.day <= 31);
    EXPECT_TRUE(t.milliseconds >= 0 && t.milliseconds < 1000);
}

TEST(DebugOutput, CapturesTextAndAppendsToTheFileNamedByTheEnvironment) {
    std::vector<std::string> seen;
    // The lambda holds seen by reference; the capture is cleared before seen goes out of scope.
    plat::SetDebugOutputCapture([&](const std::string& s) { seen.push_back(s); });
    const std::string dir = MakeTempDir();
    const std::string file = dir + "/trace.txt";
    // The variable is looked up on each call, as the later unsetenv shows: it stops file output
    // without stopping capture.
    setenv("TROVAN_DEBUG_OUTPUT", file.c_str(), 1);
    // The '%' here checks that plain output passes the text through unformatted.
    plat::OutputDebugString("100% data\n");
    // DebugTrace formats printf-style, so the capture receives the text with 122 filled in.
    plat::DebugTrace("Error: couldn't get interface detail, (%d)", 122);
    plat::OutputDebugString("next");
    plat::OutputDebugString("ends its line twice\n\n");
    unsetenv("TROVAN_DEBUG_OUTPUT");
    // The capture still receives this message, but no file gets it.
    plat::OutputDebugString("discarded");
    plat::SetDebugOutputCapture(nullptr);
    // With the capture cleared and no variable set, this message is seen nowhere.
    plat::OutputDebugString("not captured");

    EXPECT_EQ(seen, (std::vector<std::string>{"100% data\n", "Error: couldn't get interface detail, (122)", "next",
                                              "ends its line twice\n\n", "discarded"}));
    // In the file each message is a line: one without a line end gets it, one with
    // it gets no second, and one with two has no empty line after it.
    std::stringstream content;
    // Streaming rdbuf into the stringstream reads the whole file at once.
    content << std::ifstream(file).rdbuf();
    EXPECT_EQ(content.str(), "100% data\nError: couldn't get interface detail, (122)\nnext\nends its line twice\n");
    std::filesystem::remove_all(dir);
}

TEST(Errors, RaiseCarriesTheCodeAndLastErrorIsKept) {
    plat::SetLastError(plat::kErrorNotFound);
    // SetLastError stores the code and GetLastError returns it unchanged.
    EXPECT_EQ(plat::GetLastError(), 1168u);
    try {
        plat::RaiseError(plat::kErrorDeviceNotAvailable);
        // Reached only if RaiseError returns instead of throwing.
        FAIL() << "RaiseError returned";
    } catch (const plat::RaisedError& e) {
        EXPECT_EQ(e.code, 4319u);
    }
    // The code carried by the thrown error is not stored as the last error.
    EXPECT_EQ(plat::GetLastError(), 1168u) << "raising does not set the last error";
}

TEST(Event, ManualResetStaysSignalledAutoResetReleasesOnce) {
    // By the names and the waits below, the first argument selects manual reset and the second the
    // initial signalled state.
    plat::Event manual(true, false);
    // A wait of 0 polls without blocking.
    EXPECT_EQ(manual.Wait(0), plat::kWaitTimeout);
    manual.Set();
    EXPECT_EQ(manual.Wait(0), plat::kWaitObject0);
    // A manual-reset event stays set after the previous wait, so even an infinite wait returns at
    // once.
    EXPECT_EQ(manual.Wait(plat::kInfinite), plat::kWaitObject0);
    manual.Reset();
    // After Reset, a 1 ms wait times out.
    EXPECT_EQ(manual.Wait(1), plat::kWaitTimeout);

    plat::Event autoReset(false, true);
    // Created signalled: the first wait consumes the signal, so the second times out.
    EXPECT_EQ(autoReset.Wait(0), plat::kWaitObject0);
    EXPECT_EQ(autoReset.Wait(0), plat::kWaitTimeout);
}

}  // namespace

// The export frame: status mapping, the common handler and the three lines.
#include <locale.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <new>
#include <thread>
#include <stdexcept>

#include "core/api_frame.h"
#include "core/board_table.h"
#include "library_sandbox.h"
#include "platform/errors.h"
#include "platform/numeric.h"
#include "trovan/trovan.h"

namespace {

constexpr int kTestIndex = 599;  // belongs to no export

enum class Outcome { kOk, kRaise87, kRaiseMinus10, kRaise1223, kNoMemory, kOther, kDriverError };

// An export built with the frame, in the usual shape.
int TestExport(int a, int* result, Outcome outcome) {
    api::Frame f("TestExport", kTestIndex);
    return f.Run(
        [&] {
            f.Entry("(%d,%p)", a, static_cast<void*>(result));
            switch (outcome) {
                case Outcome::kRaise87:
                    plat::RaiseError(plat::kErrorInvalidParameter);
                case Outcome::kRaiseMinus10:
                    plat::RaiseError(static_cast<uint32_t>(-10));
                case Outcome::kRaise1223:
                    plat::RaiseError(plat::kErrorCancelled);
                case Outcome::kNoMemory:
                    throw std::bad_alloc();
                case Outcome::kOther:
                    throw std::runtime_error("unexpected");
                case Outcome::kDriverError:
                    if (f.Map(DF_ERR_PARAM_RANGE)) return f.nError;
                    break;
                case Outcome::kOk:
                    break;
            }
            *result = 42;
            f.Exit("(%d,%d)", a, *result);
            return f.nLastError;
        },
        "(%d,%p)", a, static_cast<void*>(result));
}

TEST(ConvertDriverStatus, MapsTheDspStatusesAndPassesTheRest) {
    const struct {
        int in, out;
    } cases[] = {
        {0, 0},
        {DSP_IMD_REPLY_OK, 0},
        {DSP_IMD_REPLY_TIMEOUT, -5},
        {DSP_QUE_FULL, -6},
        {DF_ERR_PARAM_RANGE, -1011},
        {-60, -60},
        {7, 7},
        {0x50000004, 0x50000004},
    };
    for (const auto& c : cases) EXPECT_EQ(api::ConvertDriverStatus(c.in), c.out) << c.in;
}

TEST(ErrorLogLevel, MinusOneAndFiveStayEveryOtherLevelIsOne) {
    const struct {
        int funcLevel, errorLevel;
    } cases[] = {{-1, -1}, {0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 5}};
    for (const auto& c : cases) EXPECT_EQ(api::ErrorLogLevelOf(c.funcLevel), c.errorLevel) << c.funcLevel;
}

using FrameTest = LibrarySandbox;

TEST_F(FrameTest, ExceptionFilterSetsTheLastErrorAndNegatesTheCode) {
    int nLastError = 0;
    EXPECT_EQ(api::ApiExceptionFilter(plat::kErrorNotFound, &nLastError), 1);
    EXPECT_EQ(nLastError, -1168);
    EXPECT_EQ(plat::GetLastError(), 1168u);
    EXPECT_TRUE(TakeLines().empty());

    EXPECT_EQ(api::ApiExceptionFilter(plat::kErrorCancelled, &nLastError), 1);
    EXPECT_EQ(nLastError, -1223);
    EXPECT_EQ(TakeLines(), (std::vector<std::string>{"VexaKORDDLL:ERROR_CANCELLED\n"}));

    api::ApiExceptionFilter(0xFFFFFFF6u, &nLastError);  // the code -10
    EXPECT_EQ(nLastError, 10);
}

// A failure is negative: a system exception code, whose negation would be positive
// and read as success, is returned as it is; the library's own codes are negated.
TEST_F(FrameTest, ExceptionFilterReturnsASystemExceptionCodeAsItIs) {
    const struct {
        uint32_t code;
        int result;
    } cases[] = {
        {api::kExceptionAccessViolation, static_cast<int>(0xC0000005u)},
        {api::kExceptionInPageError, static_cast<int>(0xC0000006u)},
        {api::kExceptionIllegalInstruction, static_cast<int>(0xC000001Du)},
        {api::kExceptionFltInvalid, static_cast<int>(0xC0000090u)},
        {api::kExceptionIntDivideByZero, static_cast<int>(0xC0000094u)},
        {api::kExceptionIntOverflow, static_cast<int>(0xC0000095u)},
        {0x80000001u, static_cast<int>(0x80000001u)},  // a warning-severity exception
        {0xFFFFFFF6u, 10},                             // the code -10, customer bit set
        {0x20000000u, -0x20000000},                    // a customer code below the top bit
        {87, -87},
    };
    for (const auto& c : cases) {
        int nLastError = 0;
        api::ApiExceptionFilter(c.code, &nLastError);
        EXPECT_EQ(nLastError, c.result) << std::hex << c.code;
        EXPECT_EQ(plat::GetLastError(), c.code);
    }
}

TEST_F(FrameTest, ExportReturnsMinusCodeForEveryKindOfException) {
    const struct {
        Outcome outcome;
        int result;
        uint32_t lastError;
    } cases[] = {
        {Outcome::kRaise87, -87, 87},
        {Outcome::kRaiseMinus10, 10, 0xFFFFFFF6u},
        {Outcome::kRaise1223, -1223, 1223},
        {Outcome::kNoMemory, -8, 8},
        {Outcome::kOther, -1359, 1359},
    };
    for (const auto& c : cases) {
        int value = 0;
        plat::SetLastError(0);
        EXPECT_EQ(TestExport(1, &value, c.outcome), c.result);
        EXPECT_EQ(plat::GetLastError(), c.lastError);
        EXPECT_EQ(value, 0) << "the body stopped at the raise";
    }
    int value = 0;
    EXPECT_EQ(TestExport(1, &value, Outcome::kDriverError), -1011) << "a mapped status is returned at once";
    EXPECT_EQ(TestExport(1, &value, Outcome::kOk), 0);
    EXPECT_EQ(value, 42);
}

TEST_F(FrameTest, WritesEntryExitAndErrorLinesInTheirShapes) {
    g_Log.SetFuncLevel(kTestIndex, -1);  // written whatever the global level
    int value = 0;
    const std::string ptr = plat::FormatPointer(&value);
    TestExport(3, &value, Outcome::kOk);
    EXPECT_EQ(TakeLines(), (std::vector<std::string>{"TestExport (3," + ptr + ") - - + -\n",
                                                     "TestExport (3,42) 0 0 - -\n"}));
    TestExport(3, &value, Outcome::kRaise87);
    EXPECT_EQ(TakeLines(), (std::vector<std::string>{"TestExport (3," + ptr + ") - - + -\n",
                                                     "TestExport (3," + ptr + ") -87 -87 - -\n"}));
    TestExport(3, &value, Outcome::kDriverError);
    EXPECT_EQ(TakeLines().size(), 1u) << "no exit line after a failed request";
}

TEST_F(FrameTest, ErrorLineFollowsTheErrorLevelRule) {
    int value = 0;
    // Function level 3 at global level 0: nothing, not even the error line (level 1).
    g_Log.SetFuncLevel(kTestIndex, 3);
    g_Log.SetLevel(0);
    TestExport(3, &value, Outcome::kRaise87);
    EXPECT_TRUE(TakeLines().empty());
    // Global level 1: the error line only.
    g_Log.SetLevel(1);
    EXPECT_EQ(api::GetErrorLogLevel(kTestIndex), 1);
    TestExport(3, &value, Outcome::kRaise87);
    auto lines = TakeLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(" -87 -87 - -"), std::string::npos);
    // Function level 5: never written, also at the highest global level.
    g_Log.SetFuncLevel(kTestIndex, 5);
    g_Log.SetLevel(4);
    EXPECT_EQ(api::GetErrorLogLevel(kTestIndex), 5);
    TestExport(3, &value, Outcome::kRaise87);
    EXPECT_TRUE(TakeLines().empty());
}

TEST_F(FrameTest, BoardLookupRaisesNotFoundUntilABoardTableIsInstalled) {
    api::Frame f("Probe", kTestIndex);
    EXPECT_EQ(f.Run([&] { return f.Board(0); }, "()"), -1168);
    api::SetBoardLookup([](int board) { return board == 3 ? 1 : (plat::RaiseError(1168), 0); });
    EXPECT_EQ(f.Run([&] { return f.Board(3); }, "()"), 1);
    api::SetBoardLookup(nullptr);
    EXPECT_EQ(f.Run([&] { return f.Board(3); }, "()"), -1168);
}

// An export whose body writes (or reads) a caller variable itself.
int WritingExport(int* result, bool read) {
    api::Frame f("WritingExport", kTestIndex);
    return f.Run(
        [&] {
            f.Entry("(%p)", static_cast<void*>(result));
            if (read) return *static_cast<volatile int*>(result) - *static_cast<volatile int*>(result);
            *static_cast<volatile int*>(result) = 42;
            f.Exit("(%d)", *result);
            return f.nLastError;
        },
        "(%p)", static_cast<void*>(result));
}

// An export that calls another framed export whose body faults.
int OuterExport(int* inner, int* mine) {
    api::Frame f("OuterExport", kTestIndex);
    return f.Run(
        [&] {
            const int innerResult = WritingExport(inner, false);
            *mine = 7;
            return innerResult;
        },
        "(%p,%p)", static_cast<void*>(inner), static_cast<void*>(mine));
}

constexpr int kAccessViolation = static_cast<int>(api::kExceptionAccessViolation);

// A fault in a framed export's body is one more raised exception: last error
// 0xC0000005, the return value the same code (negative), the error line written.
TEST_F(FrameTest, AnAccessViolationInTheBodyIsHandledAsARaisedException) {
    void* unmapped = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    void* readOnly = ::mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(unmapped, MAP_FAILED);
    ASSERT_NE(readOnly, MAP_FAILED);
    g_Log.SetFuncLevel(kTestIndex, -1);
    for (void* bad : {reinterpret_cast<void*>(0x10), unmapped, readOnly}) {
        plat::SetLastError(0);
        TakeLines();
        EXPECT_EQ(WritingExport(static_cast<int*>(bad), false), kAccessViolation) << bad;
        EXPECT_EQ(plat::GetLastError(), api::kExceptionAccessViolation);
        const auto lines = TakeLines();
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[1], "WritingExport (" + plat::FormatPointer(bad) + ") " + std::to_string(kAccessViolation) +
                                " " + std::to_string(kAccessViolation) + " - -\n");
    }
    EXPECT_EQ(WritingExport(static_cast<int*>(unmapped), true), kAccessViolation) << "a read faults too";
    EXPECT_EQ(WritingExport(static_cast<int*>(readOnly), true), 0) << "a read-only page can be read";
    // A nested export catches its own fault; the outer one goes on.
    int mine = 0;
    EXPECT_EQ(OuterExport(static_cast<int*>(unmapped), &mine), kAccessViolation);
    EXPECT_EQ(mine, 7);
    // And the frame works as before afterwards, on this thread and on others.
    int value = 0;
    EXPECT_EQ(WritingExport(&value, false), 0);
    EXPECT_EQ(value, 42);
    std::thread other([&] { EXPECT_EQ(WritingExport(static_cast<int*>(unmapped), false), kAccessViolation); });
    other.join();
    ::munmap(unmapped, 4096);
    ::munmap(readOnly, 4096);
}

// The processor's own division, not the sanitizer's report of it.
__attribute__((noinline, no_sanitize("undefined"))) int Divide(int a, const volatile int* b) { return a / *b; }

TEST_F(FrameTest, AnIntegerDivisionByZeroIsItsOwnException) {
    api::Frame f("Divide", kTestIndex);
    volatile int zero = 0;
    EXPECT_EQ(f.Run([&] { return Divide(10, &zero); }, "()"), static_cast<int>(api::kExceptionIntDivideByZero));
    EXPECT_EQ(plat::GetLastError(), api::kExceptionIntDivideByZero);
}

// Outside every framed export a fault is the application's, as if the library were
// not loaded: here the default action ends the process.
TEST(FrameDeathTest, AFaultOutsideAnyExportIsNotCaught) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            int value = 0;
            WritingExport(&value, false);
            volatile int* volatile bad = reinterpret_cast<int*>(0x10);
            *bad = 1;
        },
        "");
}

// The C locale of a line is the export's own business: a thread that chose a locale
// of its own with uselocale still has that one after an export that wrote lines.
TEST_F(FrameTest, AThreadsOwnLocaleOutlivesAnExportThatWritesNumbers) {
    g_Log.SetFuncLevel(kTestIndex, -1);
    const locale_t own = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    ASSERT_NE(own, static_cast<locale_t>(nullptr));
    locale_t after = nullptr;
    int result = -1;
    std::thread caller([&] {
        ::uselocale(own);
        int value = 0;
        result = TestExport(5, &value, Outcome::kOk);
        after = ::uselocale(static_cast<locale_t>(nullptr));
        ::uselocale(LC_GLOBAL_LOCALE);
    });
    caller.join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(TakeLines().size(), 2u) << "the export wrote its lines";
    EXPECT_EQ(after, own) << (after == LC_GLOBAL_LOCALE ? "the global locale came back" : "another locale came back");
    ::freelocale(own);
}

// An export whose body stays in until it is let go.
int HeldExport(std::atomic<bool>& in, std::atomic<bool>& letGo) {
    api::Frame f("HeldExport", kTestIndex);
    return f.Run(
        [&] {
            in = true;
            while (!letGo.load()) std::this_thread::yield();
            return f.nLastError;
        },
        "()");
}

// An unload that finds an export running changes nothing: an export that starts
// after it is admitted and runs as before. The exit status of the run (0 when it
// went so), with what went wrong on the error output.
int UnloadWhileAnExportRuns() {
    std::atomic<bool> in{false};
    std::atomic<bool> letGo{false};
    int held = -1;
    std::thread holder([&] { held = HeldExport(in, letGo); });
    while (!in.load()) std::this_thread::yield();
    const bool ended = api::EndExports();
    int value = 0;
    const int later = TestExport(1, &value, Outcome::kOk);
    letGo = true;
    holder.join();
    if (ended) {
        std::fputs("the unload ended the exports while one ran\n", stderr);
        return 1;
    }
    if (later != 0 || value != 42 || held != 0) {
        std::fprintf(stderr, "later export %d (value %d), held export %d\n", later, value, held);
        return 2;
    }
    return 0;
}

// Run in a child of its own, which an alarm ends should the later export never get in.
TEST(FrameDeathTest, AnUnloadRefusedWhileAnExportRunsLeavesLaterExportsAdmitted) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // Generous: only a later export that never gets in reaches it.
            ::signal(SIGALRM, [](int) {
                static const char kHung[] = "the later export never returned\n";
                (void)!::write(STDERR_FILENO, kHung, sizeof kHung - 1);
                std::_Exit(3);
            });
            ::alarm(60);
            std::_Exit(UnloadWhileAnExportRuns());
        },
        ::testing::ExitedWithCode(0), "");
}

// ---- the caller's cancellation ---------------------------------------------------------

// The calling thread's cancellation state and type, read without changing them.
struct CancelSetting {
    int state, type;
    bool operator==(const CancelSetting& o) const { return state == o.state && type == o.type; }
};
CancelSetting CurrentCancelSetting() {
    CancelSetting now{};
    ::pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &now.state);
    ::pthread_setcanceltype(PTHREAD_CANCEL_DEFERRED, &now.type);
    ::pthread_setcanceltype(now.type, nullptr);
    ::pthread_setcancelstate(now.state, nullptr);
    return now;
}
std::ostream& operator<<(std::ostream& out, const CancelSetting& s) {
    return out << (s.state == PTHREAD_CANCEL_ENABLE ? "enabled" : "disabled") << ", "
               << (s.type == PTHREAD_CANCEL_DEFERRED ? "deferred" : "asynchronous");
}

// The ways out of a framed export; the export keeps the cancellation state that its
// body saw (enabled, too, when a nested export left it enabled).
enum class WayOut { kResult, kRaised, kFault, kNested };
thread_local int t_bodyState = -1;

int SeeingExport(WayOut way, int* target) {
    api::Frame f("SeeingExport", kTestIndex);
    return f.Run(
        [&] {
            t_bodyState = CurrentCancelSetting().state;
            switch (way) {
                case WayOut::kRaised: plat::RaiseError(plat::kErrorInvalidParameter);
                case WayOut::kFault: *static_cast<volatile int*>(target) = 1; break;
                case WayOut::kNested: {
                    // An export from this body, whose body faults; then this body looks again.
                    const int inner = SeeingExport(WayOut::kFault, target);
                    if (CurrentCancelSetting().state != PTHREAD_CANCEL_DISABLE) t_bodyState = PTHREAD_CANCEL_ENABLE;
                    return inner;
                }
                case WayOut::kResult: break;
            }
            return 5;
        },
        "()");
}

// What a caller can have set, and which way out it takes: on each, the body runs
// with cancellation disabled and the caller has its own setting back.
const CancelSetting kCallerSettings[] = {{PTHREAD_CANCEL_ENABLE, PTHREAD_CANCEL_DEFERRED},
                                         {PTHREAD_CANCEL_ENABLE, PTHREAD_CANCEL_ASYNCHRONOUS},
                                         {PTHREAD_CANCEL_DISABLE, PTHREAD_CANCEL_DEFERRED},
                                         {PTHREAD_CANCEL_DISABLE, PTHREAD_CANCEL_ASYNCHRONOUS}};

TEST_F(FrameTest, AnExportRunsWithCancellationDisabledAndGivesTheCallerItsOwnSettingBack) {
    const struct {
        const char* name;
        WayOut way;
        int result;
    } ways[] = {{"result", WayOut::kResult, 5},
                {"raised code", WayOut::kRaised, -87},
                {"fault", WayOut::kFault, kAccessViolation},
                {"nested export", WayOut::kNested, kAccessViolation}};
    // A thread of its own, whose setting the test may change at will.
    std::thread caller([&] {
        for (const CancelSetting& setting : kCallerSettings)
            for (const auto& way : ways) {
                ::pthread_setcancelstate(setting.state, nullptr);
                ::pthread_setcanceltype(setting.type, nullptr);
                t_bodyState = -1;
                const int result = SeeingExport(way.way, reinterpret_cast<int*>(0x10));
                const CancelSetting after = CurrentCancelSetting();
                ::pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, nullptr);
                ::pthread_setcanceltype(PTHREAD_CANCEL_DEFERRED, nullptr);
                EXPECT_EQ(result, way.result) << way.name << ", caller " << setting;
                EXPECT_EQ(t_bodyState, PTHREAD_CANCEL_DISABLE) << way.name << ", caller " << setting;
                EXPECT_EQ(after, setting) << way.name;
            }
    });
    caller.join();
}

// A call refused after the unload holds off cancellation and gives the caller its
// own setting back too. In a child of its own: nothing is admitted after the unload.
TEST(FrameDeathTest, ARefusedCallGivesTheCallerItsOwnCancellationSettingBack) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            if (!api::EndExports()) std::_Exit(1);
            for (const CancelSetting& setting : kCallerSettings) {
                ::pthread_setcancelstate(setting.state, nullptr);
                ::pthread_setcanceltype(setting.type, nullptr);
                const int result = SeeingExport(WayOut::kResult, nullptr);
                const CancelSetting after = CurrentCancelSetting();
                ::pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, nullptr);
                ::pthread_setcanceltype(PTHREAD_CANCEL_DEFERRED, nullptr);
                if (result != -4319 || !(after == setting)) {
                    std::cerr << "refused call gave " << result << ", caller " << setting << ", after it " << after
                              << "\n";
                    std::_Exit(2);
                }
            }
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// The unwind of a thread's end passes through the frame, never caught there: here a
// body ends its thread with pthread_exit (the library's own bodies never do, and
// with cancellation disabled no cancellation unwinds one). The thread ends with
// its value, and the export's scope is left on the way, so that the unload finds no
// export running. In a child of its own: a frame that caught the unwind for good
// would abort the process.
TEST(FrameDeathTest, TheUnwindOfAThreadsEndGoesThroughTheFrame) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            pthread_t thread;
            void* end = nullptr;
            const auto body = [](void*) -> void* {
                api::Frame f("EndingExport", kTestIndex);
                f.Run([]() -> int { ::pthread_exit(reinterpret_cast<void*>(42)); }, "()");
                return nullptr;
            };
            if (::pthread_create(&thread, nullptr, body, nullptr) != 0 || ::pthread_join(thread, &end) != 0)
                std::_Exit(1);
            if (end != reinterpret_cast<void*>(42)) {
                std::cerr << "the thread ended with " << end << "\n";
                std::_Exit(2);
            }
            if (!api::EndExports()) {
                std::cerr << "the unload found the export still running\n";
                std::_Exit(3);
            }
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// The lines clear the homing flag on every way out of their body, inside their
// frame: a line refused after the unload changes nothing, that flag included. The
// exit status of the run (0 when it went so), with what went wrong on the error output.
int LinesAfterTheUnload() {
    if (!api::EndExports()) return 2;
    static const double kValues[2] = {1.0, 2.0};
    const struct {
        const char* name;
        int (*call)();
    } lines[] = {
        {"IxLine", [] { return IxLine(0, 0, kValues, 0); }},
        {"IxLineStart", [] { return IxLineStart(0, 0, kValues); }},
        {"IxLineTo", [] { return IxLineTo(0, 0, kValues, 0); }},
        {"IxLineToStart", [] { return IxLineToStart(0, 0, kValues); }},
    };
    for (const auto& line : lines) {
        g_bHomeStarted = 1;
        const int result = line.call();
        if (result != -4319 || g_bHomeStarted != 1) {
            std::fprintf(stderr, "%s after the unload: %d, homing flag %d\n", line.name, result, g_bHomeStarted);
            return 3;
        }
    }
    return 0;
}

// Run in a child of its own: the unload cannot be taken back.
TEST(FrameDeathTest, LinesRefusedAfterTheUnloadLeaveTheHomingFlag) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(LinesAfterTheUnload()), ::testing::ExitedWithCode(0), "");
}

TEST(FormatText, PrintsPointersAsWindowsAndTheRestAsPrintf) {
    char buf[128];
    plat::FormatText(buf, sizeof buf, "%s (%d,%p,%.1f,%1.3f,0x%x,%5s|%-3d|%lld%%)", "Sx", -2,
                     reinterpret_cast<void*>(0xABCull), 12.25, 0.5, 255u, "ab", 7, 1ll << 40);
    EXPECT_STREQ(buf, "Sx (-2,0000000000000ABC,12.2,0.500,0xff,   ab|7  |1099511627776%)");
    char small[8];
    EXPECT_EQ(plat::FormatText(small, sizeof small, "%p", static_cast<void*>(nullptr)), 7u);
    EXPECT_STREQ(small, "0000000");
}

}  // namespace

// What libtrovan.so gives a process: exactly the functions that the public headers
// declare, and nothing that keeps it loaded once the process lets it go.
#include <dlfcn.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app_folder.h"

namespace {

// The names of the functions declared TROVAN_API in include/trovan/*.h.
std::set<std::string> DeclaredExports() {
    const std::regex declaration(R"(^TROVAN_API [^(]*[ *]([A-Za-z_][A-Za-z0-9_]*)\()");
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(TROVAN_PUBLIC_HEADERS)) {
        if (entry.path().extension() != ".h") continue;
        std::ifstream in(entry.path());
        std::smatch m;
        for (std::string line; std::getline(in, line);)
            if (std::regex_search(line, m, declaration)) names.insert(m[1]);
    }
    return names;
}

// The symbols the library's dynamic table defines, as nm lists them.
std::set<std::string> DefinedDynamicSymbols() {
    std::set<std::string> names;
    FILE* nm = popen("nm -D --defined-only '" TROVAN_LIBRARY "'", "r");
    if (!nm) return names;
    char line[4096];
    while (std::fgets(line, sizeof line, nm)) {
        char type = 0;
        char name[4000];
        if (std::sscanf(line, "%*s %c %3999s", &type, name) == 2) names.insert(name);
    }
    EXPECT_EQ(pclose(nm), 0);
    return names;
}

TEST(LibraryExports, AreTheDeclaredApiAndNothingElse) {
    const std::set<std::string> declared = DeclaredExports();
    EXPECT_EQ(declared.size(), 366u);  // 365 exports and TrovanGetLastError
    const std::set<std::string> defined = DefinedDynamicSymbols();
    for (const std::string& name : defined) EXPECT_TRUE(declared.count(name)) << "exported beyond the API: " << name;
    for (const std::string& name : declared) EXPECT_TRUE(defined.count(name)) << "not exported: " << name;
}

// A process that loads the library and lets it go again, with the library's files
// in a folder of the test's own.
class LibraryUnload : public ::testing::Test {
protected:
    // A death test's child runs the test again from its start, and ends without its
    // TearDown: it works in the folder of the test that started it, which the
    // environment it inherited names, and leaves that folder's removal to that test.
    void SetUp() override {
        deathTestChild_ = !GTEST_FLAG_GET(internal_run_death_test).empty();
        const char* inherited = std::getenv("XDG_RUNTIME_DIR");
        root_ = deathTestChild_ ? (inherited != nullptr ? inherited : "") : MakeAppFolder("exports-test");
        ASSERT_FALSE(root_.empty());
    }
    void TearDown() override {
        if (!deathTestChild_) std::filesystem::remove_all(root_);
    }

    // Loads the library, calls TrovanGetLastError and `use` on it, unloads it.
    static void LoadAndUnload(const std::function<void(void* lib)>& use = nullptr) {
        void* lib = dlopen(TROVAN_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(lib, nullptr) << dlerror();
        auto lastError = reinterpret_cast<unsigned (*)()>(dlsym(lib, "TrovanGetLastError"));
        ASSERT_NE(lastError, nullptr);
        lastError();
        if (use) use(lib);
        ASSERT_EQ(dlclose(lib), 0);
    }

    // The lines of /proc/self/maps and the targets of /proc/self/fd that lie in the folder.
    std::vector<std::string> HeldInFolder() const {
        std::vector<std::string> held;
        std::ifstream maps("/proc/self/maps");
        for (std::string line; std::getline(maps, line);)
            if (line.find(root_) != std::string::npos) held.push_back(line);
        for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
            std::error_code error;
            const std::string target = std::filesystem::read_symlink(fd.path(), error).string();
            if (!error && target.rfind(root_, 0) == 0) held.push_back(fd.path().string() + " -> " + target);
        }
        return held;
    }

    std::string root_;
    bool deathTestChild_ = false;
};

TEST_F(LibraryUnload, DlcloseUnloadsTheLibrary) {
    LoadAndUnload();
    void* still = dlopen(TROVAN_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
    EXPECT_EQ(still, nullptr) << "libtrovan.so stayed loaded after dlclose";
    if (still) dlclose(still);
}

// The library's state outlives exit() while exports run, but a real unload still
// takes its sections and descriptors with it.
TEST_F(LibraryUnload, LeavesNoSectionOrDescriptorBehind) {
    LoadAndUnload([&](void* lib) {
        // File output opens a log file in the system folder.
        auto setLogMode = reinterpret_cast<int (*)(int)>(dlsym(lib, "GnSetLogMode"));
        ASSERT_NE(setLogMode, nullptr);
        ASSERT_EQ(setLogMode(2), 0);
        EXPECT_GE(HeldInFolder().size(), 3u) << "the settings block, the level section and the log file";
    });
    for (const std::string& held : HeldInFolder()) ADD_FAILURE() << "still held after dlclose: " << held;
}

// The application's own fault handler: it ends the process with a status of its own.
void ApplicationHandler(int sig) { _exit(100 + sig); }

constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};

void InstallApplicationHandlers(struct sigaction (&saved)[NSIG]) {
    for (int sig : kFaultSignals) {
        struct sigaction action = {};
        action.sa_handler = ApplicationHandler;
        sigemptyset(&action.sa_mask);
        sigaction(sig, &action, &saved[sig]);
    }
}

// While loaded the library chains faults outside its exports to the application's
// handler; once unloaded it must have put that handler back, or a later fault runs
// code that is no longer mapped.
TEST_F(LibraryUnload, PutsBackTheFaultHandlersItReplaced) {
    struct sigaction saved[NSIG] = {};
    InstallApplicationHandlers(saved);
    LoadAndUnload();
    for (int sig : kFaultSignals) {
        struct sigaction now = {};
        sigaction(sig, nullptr, &now);
        EXPECT_FALSE(now.sa_flags & SA_SIGINFO) << strsignal(sig);
        EXPECT_EQ(now.sa_handler, ApplicationHandler) << strsignal(sig);
        sigaction(sig, &saved[sig], nullptr);
    }
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            struct sigaction unused[NSIG];
            InstallApplicationHandlers(unused);
            LoadAndUnload();
            int* volatile unmapped = reinterpret_cast<int*>(8);
            *unmapped = 1;
        },
        ::testing::ExitedWithCode(100 + SIGSEGV), "");
}

// A handler installed after the library's is the application's business: the
// unload leaves it in place.
TEST_F(LibraryUnload, LeavesAHandlerInstalledAfterItsOwn) {
    struct sigaction original[NSIG] = {};
    for (int sig : kFaultSignals) sigaction(sig, nullptr, &original[sig]);
    LoadAndUnload([&](void*) {
        struct sigaction libraries[NSIG];
        InstallApplicationHandlers(libraries);
    });
    for (int sig : kFaultSignals) {
        struct sigaction now = {};
        sigaction(sig, nullptr, &now);
        EXPECT_EQ(now.sa_handler, ApplicationHandler) << strsignal(sig);
        sigaction(sig, &original[sig], nullptr);
    }
}

// Exports that write an error line of their own when their body raises, each given
// an axis or map that it refuses.
struct ErrorLineCall {
    const char* name;
    int (*call)(void* fn);
};

int ReadOfIndex(void* fn) {
    int value = 0;
    return reinterpret_cast<int (*)(int, int, int*)>(fn)(0, 99, &value);
}
int StoreParam(void* fn) {
    const int value = 1;
    return reinterpret_cast<int (*)(int, int, int, int, const void*)>(fn)(0, 99, 1, 4, &value);
}
int ValidateParams(void* fn) { return reinterpret_cast<int (*)(int, int, int)>(fn)(0, 99, 0); }

constexpr ErrorLineCall kErrorLineCalls[] = {
    {"StGetMotionMode", ReadOfIndex}, {"StSxGetLastError", ReadOfIndex}, {"StIxGetLastError", ReadOfIndex},
    {"ServoParamWrite", StoreParam},  {"ServoParamSet", StoreParam},     {"ServoParamValidate", ValidateParams},
};

// What the exit handler of the test below works with, set before the exit.
struct AfterUnload {
    const ErrorLineCall* call;
    void* fn;
    unsigned (*lastError)();
    char log[600];
    off_t logSize;  // the log as the export left it before the unload
} g_afterUnload;

// Calls the export once more after the library's unload released its state; ends
// the process with 0 when the call was refused with -4319 and wrote nothing.
void CallAfterUnload() {
    const AfterUnload& a = g_afterUnload;
    const int result = a.call->call(a.fn);
    const unsigned lastError = a.lastError();
    struct stat log = {};
    const off_t size = ::stat(a.log, &log) == 0 ? log.st_size : -1;
    if (result != -4319 || lastError != 4319u || size != a.logSize) {
        std::fprintf(stderr, "%s after the unload: %d, last error %u, log %lld bytes, %lld before\n", a.call->name,
                     result, lastError, static_cast<long long>(size), static_cast<long long>(a.logSize));
        ::_exit(3);
    }
    ::_exit(0);
}

// An export called after the unload released the library's state is refused: it
// returns -4319 with the thread's last error 4319 and writes no line, its own error
// line included. The process calls it from an exit handler that runs after the
// unload (registered before the library is loaded: exit() runs the handlers in the
// reverse order of their registration), while the library is still mapped.
TEST_F(LibraryUnload, RefusesItsExportsAfterItReleasedWithoutAnErrorLine) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const ErrorLineCall& call : kErrorLineCalls) {
        EXPECT_EXIT(
            {
                AfterUnload& a = g_afterUnload;
                a.call = &call;
                std::snprintf(a.log, sizeof a.log, "%s/debug.out", root_.c_str());
                ::setenv("TROVAN_DEBUG_OUTPUT", a.log, 1);
                std::atexit(CallAfterUnload);
                void* lib = dlopen(TROVAN_LIBRARY, RTLD_NOW | RTLD_LOCAL);
                if (lib == nullptr) ::_exit(10);
                a.fn = dlsym(lib, call.name);
                a.lastError = reinterpret_cast<unsigned (*)()>(dlsym(lib, "TrovanGetLastError"));
                auto setLogLevel = reinterpret_cast<int (*)(int)>(dlsym(lib, "GnSetLogLevel"));
                if (a.fn == nullptr || a.lastError == nullptr || setLogLevel == nullptr || setLogLevel(4) != 0)
                    ::_exit(11);
                // No board is loaded: the export raises 1168 and writes its error line.
                if (call.call(a.fn) != -1168) ::_exit(12);
                struct stat log = {};
                if (::stat(a.log, &log) != 0 || log.st_size == 0) ::_exit(13);
                a.logSize = log.st_size;
                std::exit(0);  // no export runs: the unload releases the library's state
            },
            ::testing::ExitedWithCode(0), "")
            << call.name;
    }
}

}  // namespace

// Gives a test program folders of its own for what the library's global objects use
// while they are built, before the program's main: the shared sections (the runtime
// folder), the registry store and the API log files' folder. Without it a test
// program would map the sections of the user's own programs (and reset their log
// levels), and write the user's registry store, before any fixture could name a
// folder of the test's own. A fixture may name another folder afterwards.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// Plain storage: it must outlive every destructor that runs at exit.
char g_folder[64];
pid_t g_maker = 0;

// Only the process that made the folder removes it: a forked child that exits leaves it.
void RemoveFolder() {
    if (::getpid() != g_maker) return;
    std::error_code ec;
    std::filesystem::remove_all(g_folder, ec);
}

// Runs before the default-priority constructors, and so before the library's globals.
// A test program that a test program started (a death test's child runs the same
// program again) keeps the folders it was given: it may end without removing any.
__attribute__((constructor(101))) void MakeFolder() {
    if (std::getenv("TROVAN_TEST_SANDBOX")) return;
    char pattern[] = "/tmp/trovan-test-sandbox-XXXXXX";
    if (!::mkdtemp(pattern)) std::abort();
    std::snprintf(g_folder, sizeof g_folder, "%s", pattern);
    g_maker = ::getpid();
    ::setenv("TROVAN_TEST_SANDBOX", g_folder, 1);
    const std::string base = g_folder, run = base + "/run";
    ::mkdir(run.c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
    ::setenv("TROVAN_REGISTRY_FILE", (base + "/registry").c_str(), 1);
    ::setenv("TROVAN_SYSTEM_DIR", (base + "/sys").c_str(), 1);
    // Registered before the globals are built, so it runs after they are destroyed.
    std::atexit(RemoveFolder);
}

}  // namespace

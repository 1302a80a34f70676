// Gives every test process directories of its own before the library's global
// objects are built: the "LogLevel" section and the logging pipe live in the
// runtime directory, log files in the system directory, the pipe client's
// values in the registry file. Parallel test processes therefore never share
// levels, pipes or files, and nothing outside the sandbox is touched.
#include "log_test_util.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// Plain storage: it must outlive every destructor that runs at exit.
char g_sandbox[64];

void RemoveSandbox() {
    std::error_code ec;
    std::filesystem::remove_all(g_sandbox, ec);
}

// Runs before the default-priority constructors, and so before the library's globals.
__attribute__((constructor(101))) void MakeSandbox() {
    char pattern[] = "/tmp/trovan-log-test-XXXXXX";
    const char* dir = mkdtemp(pattern);
    if (!dir) std::abort();
    std::snprintf(g_sandbox, sizeof g_sandbox, "%s", dir);
    const std::string base = g_sandbox;
    const std::string run = base + "/run";
    const std::string sys = base + "/sys";
    mkdir(run.c_str(), 0700);
    mkdir(sys.c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
    setenv("TROVAN_SYSTEM_DIR", sys.c_str(), 1);
    setenv("TROVAN_REGISTRY_FILE", (base + "/registry").c_str(), 1);
    setenv("TROVAN_DEVICE_DIR", (base + "/dev").c_str(), 1);
    unsetenv("TROVAN_DEBUG_OUTPUT");
    // Registered before the globals are built, so it runs after they are destroyed.
    std::atexit(RemoveSandbox);
}

}  // namespace

namespace logtest {

std::string SandboxDir() { return g_sandbox; }

}  // namespace logtest

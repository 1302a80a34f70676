// A folder of a test's own for everything the library keeps on disk: the runtime
// folder (its sections and logging pipe), the device directory, the system folder
// (API log files) and the registry file, set in the environment that the library,
// and every program the test starts, reads.
#pragma once

#include <stdlib.h>

#include <string>

// Makes the folder and points the environment at it; empty when it could not be made.
inline std::string MakeAppFolder(const std::string& name) {
    std::string tmpl = "/tmp/trovan-" + name + "-XXXXXX";
    if (!::mkdtemp(tmpl.data())) return "";
    ::setenv("XDG_RUNTIME_DIR", tmpl.c_str(), 1);
    ::setenv("TROVAN_DEVICE_DIR", (tmpl + "/devices").c_str(), 1);
    ::setenv("TROVAN_SYSTEM_DIR", (tmpl + "/system").c_str(), 1);
    ::setenv("TROVAN_REGISTRY_FILE", (tmpl + "/registry").c_str(), 1);
    return tmpl;
}

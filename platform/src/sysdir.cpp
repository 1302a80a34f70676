// The system directory of the API log files, the per-user runtime directory of the
// shared sections and the logging pipe, the device directory, and thread ids.
#include "platform/sysdir.h"

#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace plat {
namespace {

std::string EnvOrEmpty(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

std::string HomeDirectory() {
    std::string home = EnvOrEmpty("HOME");
    if (!home.empty()) return home;
    const passwd* pw = getpwuid(getuid());
    return pw && pw->pw_dir ? std::string(pw->pw_dir) : std::string("/");
}

// mkdir -p: creates every missing component with `mode`.
void MakeDirectories(const std::string& path, mode_t mode) {
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos == path.size() || path[pos] == '/') {
            std::string prefix = path.substr(0, pos);
            if (mkdir(prefix.c_str(), mode) != 0 && errno != EEXIST) return;
        }
    }
}

std::string WithoutTrailingSlashes(std::string dir) {
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
}

// $XDG_RUNTIME_DIR when it is set and names a directory, else empty.
std::string XdgRuntimeDirectory() {
    std::string dir = EnvOrEmpty("XDG_RUNTIME_DIR");
    struct stat st {};
    if (dir.empty() || stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
    return WithoutTrailingSlashes(dir);
}

// /tmp/trovan-<uid>, made when missing. A shared folder: another user could have
// made the directory first, so it is used only when it passes the check; a
// directory that somebody else made is never changed.
std::string FallbackDirectory(std::string* why) {
    const std::string dir = "/tmp/trovan-" + std::to_string(static_cast<unsigned long>(getuid()));
    mkdir(dir.c_str(), 0700);
    return CheckPrivateDirectory(dir, why) ? dir : std::string();
}

}  // namespace

std::string GetSystemDirectory() {
    std::string dir = EnvOrEmpty("TROVAN_SYSTEM_DIR");
    if (dir.empty()) {
        std::string state = EnvOrEmpty("XDG_STATE_HOME");
        if (state.empty()) state = HomeDirectory() + "/.local/state";
        dir = state + "/trovan";
    }
    dir = WithoutTrailingSlashes(dir);
    MakeDirectories(dir, 0700);
    return dir;
}

bool CheckPrivateDirectory(const std::string& path, std::string* why) {
    auto fail = [&](const std::string& reason) {
        if (why) *why = path + ": " + reason;
        return false;
    };
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return fail(std::strerror(errno));
    if (!S_ISDIR(st.st_mode)) return fail("not a directory");
    if (st.st_uid != geteuid()) return fail("owned by another user (uid " + std::to_string(st.st_uid) + ")");
    if ((st.st_mode & (S_IWGRP | S_IXGRP | S_IWOTH | S_IXOTH)) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        return fail(std::string("mode ") + mode + " lets other users enter or write it");
    }
    return true;
}

std::string RuntimeDirectory(std::string* why) {
    std::string dir = XdgRuntimeDirectory();
    return dir.empty() ? FallbackDirectory(why) : dir;
}

std::string UserDeviceDirectory(std::string* why) {
    std::string dir = EnvOrEmpty("TROVAN_DEVICE_DIR");
    if (!dir.empty()) return dir;
    dir = XdgRuntimeDirectory();
    return dir.empty() ? FallbackDirectory(why) : dir + "/trovan";
}

unsigned GetCurrentThreadId() { return static_cast<unsigned>(gettid()); }

}  // namespace plat

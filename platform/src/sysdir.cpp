// The system directory of the API log files, the per-user runtime directory of the
// shared sections and the logging pipe, the device directory, and thread ids.
#include "platform/sysdir.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "platform/held_signals.h"
#include "platform/home.h"

namespace plat {
namespace {

std::string EnvOrEmpty(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// Whether the system can name `path`: shorter than PATH_MAX, and no part of it
// longer than NAME_MAX.
bool Nameable(const std::string& path) {
    if (path.size() >= PATH_MAX) return false;
    size_t part = 0;
    for (const char c : path) {
        part = c == '/' ? 0 : part + 1;
        if (part > NAME_MAX) return false;
    }
    return true;
}

std::string WithoutTrailingSlashes(std::string dir) {
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
}

// Says once why a runtime folder is passed over: the rule is applied at every open
// of a shared file, and the user needs to hear it once. A process that is given
// another folder later hears about that one too.
void TellPassedOver(const std::string& dir, const std::string& why) {
    static std::atomic<size_t> s_told{0};  // the hash of the folder last named
    const size_t hash = std::hash<std::string>{}(dir) | 1;
    if (s_told.exchange(hash) == hash) return;
    SayOnStderr("trovan: XDG_RUNTIME_DIR is not used: %s\n", why.c_str());
}

// $XDG_RUNTIME_DIR when it is set and names a private directory of this user (as
// CheckPrivateDirectory has it), else empty. One that exists but fails the check
// is passed over like a missing one, and standard error says so: another user
// could read what lands there, or stand in for it.
std::string XdgRuntimeDirectory() {
    const std::string dir = WithoutTrailingSlashes(EnvOrEmpty("XDG_RUNTIME_DIR"));
    struct stat st {};
    if (dir.empty() || lstat(dir.c_str(), &st) != 0) return {};
    std::string why;
    if (CheckPrivateDirectory(dir, &why)) return dir;
    TellPassedOver(dir, why);
    return {};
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

void MakeDirectories(const std::string& path, mode_t mode) {
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos == path.size() || path[pos] == '/') {
            std::string prefix = path.substr(0, pos);
            if (mkdir(prefix.c_str(), mode) != 0 && errno != EEXIST) return;
        }
    }
}

std::string GetSystemDirectory(bool make) {
    std::string dir = EnvOrEmpty("TROVAN_SYSTEM_DIR");
    if (dir.empty()) {
        std::string state = EnvOrEmpty("XDG_STATE_HOME");
        if (state.empty()) state = HomeDirectory() + "/.local/state";
        dir = state + "/trovan";
    }
    dir = WithoutTrailingSlashes(dir);
    // A folder that no path can name is made no part of: its files' opens fail and say so.
    if (make && Nameable(dir)) MakeDirectories(dir, 0700);
    return dir;
}

bool CheckPrivateDirectory(const std::string& path, std::string* why) {
    auto fail = [&](const std::string& reason) {
        if (why) *why = path + ": " + reason;
        return false;
    };
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return fail(std::strerror(errno));
    if (S_ISLNK(st.st_mode)) return fail("a symbolic link, not a directory");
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

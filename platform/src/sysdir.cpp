// The system directory of the API log files, the per-user runtime directory of
// the logging pipe, and thread ids.
#include "platform/sysdir.h"

#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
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

// A directory only its owner, this user, can reach; not a symbolic link.
bool IsPrivateDirectory(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() &&
           (st.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

}  // namespace

std::string GetSystemDirectory() {
    std::string dir = EnvOrEmpty("TROVAN_SYSTEM_DIR");
    if (dir.empty()) {
        std::string state = EnvOrEmpty("XDG_STATE_HOME");
        if (state.empty()) state = HomeDirectory() + "/.local/state";
        dir = state + "/trovan";
    }
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    MakeDirectories(dir, 0700);
    return dir;
}

std::string RuntimeDirectory() {
    std::string dir = EnvOrEmpty("XDG_RUNTIME_DIR");
    if (!dir.empty()) {
        while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
        return dir;
    }
    // A shared folder: the per-user directory in it must be ours and private, or
    // another user could stand in for the pipe's server.
    dir = "/tmp/trovan-" + std::to_string(getuid());
    mkdir(dir.c_str(), 0700);
    return IsPrivateDirectory(dir) ? dir : std::string();
}

unsigned GetCurrentThreadId() { return static_cast<unsigned>(gettid()); }

}  // namespace plat

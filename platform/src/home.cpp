/*
 * Gives the user's home directory: a non-empty HOME, else the password entry's directory for the
 * real user id, else "/".
 */
#include "platform/home.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace plat {

std::string HomeDirectory() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    // The reentrant lookup: other threads of the program may use the database.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    for (;;) {
        passwd entry {};
        passwd* found = nullptr;
        const int error = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
        // ERANGE means the entry did not fit: the buffer doubles (16384, 32768, ...) while under 1
        // MiB, after which "/" is given.
        if (error == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (error == 0 && found && found->pw_dir && *found->pw_dir) return found->pw_dir;
        return "/";
    }
}

}  // namespace plat

// A small file system of a test's own, to fill: a tmpfs mounted in a mount
// namespace of the calling process's own. Call it in a child process of the test
// (one thread): an unprivileged process takes a user namespace too, in which it is
// root.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>

namespace testdrv {

// `dir` the root of a tmpfs of `size` ("256k"), mode 0700. False where the system
// refuses a namespace or the mount.
inline bool MountSmallFileSystem(const std::string& dir, const char* size = "256k") {
    if (::unshare(CLONE_NEWNS) != 0) {
        const std::string uid = std::to_string(::getuid()), gid = std::to_string(::getgid());
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
        std::ofstream("/proc/self/setgroups") << "deny";
        std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
        std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
    }
    const std::string options = std::string("size=") + size + ",mode=0700";
    return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           ::mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

// Writes a file in `dir` until the file system is full; ENOSPC when it is.
inline int FillFileSystem(const std::string& dir) {
    const int fd = ::open((dir + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return errno;
    static const char block[4096] = {1};
    while (::write(fd, block, sizeof block) > 0) {
    }
    const int error = errno;
    ::close(fd);
    return error;
}

}  // namespace testdrv

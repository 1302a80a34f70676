#include "host/device_directory.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/device_wire.h"
#include "platform/sysdir.h"

namespace host {

namespace {

constexpr const char* kLockFileName = "host.lock";

// Makes `path` a new directory of mode 0700 (`created` true), or checks that the
// one there is a directory of ours that no other user can enter or write; its mode
// and owner are left as they are. False with `error` set.
bool EnsurePrivateDirectory(const std::string& path, bool& created, std::string& error) {
    created = ::mkdir(path.c_str(), 0700) == 0;
    if (!created && errno != EEXIST) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    // The umask may have taken bits that the owner needs.
    if (created && ::chmod(path.c_str(), 0700) != 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    if (!plat::CheckPrivateDirectory(path, &error)) {
        if (error.find(" lets other users ") != std::string::npos)
            error += "; give a directory of your own (mode 0700)";
        return false;
    }
    return true;
}

}  // namespace

DeviceDirectory::DeviceDirectory(std::string path)
    : path_(path.empty() ? plat::wire::DefaultDeviceDirectory() : std::move(path)) {}

DeviceDirectory::~DeviceDirectory() { Release(); }

bool DeviceDirectory::Prepare(std::string& error) {
    bool created = false;
    if (!EnsurePrivateDirectory(path_, created, error)) return false;
    if (created) created_.push_back(path_);
    return TakeLock(error) && PrepareFolder(InterfaceFolder(), error);
}

bool DeviceDirectory::PrepareFolder(const std::string& path, std::string& error) {
    bool created = false;
    if (!EnsurePrivateDirectory(path, created, error)) return false;
    if (created) created_.push_back(path);
    return true;
}

// An exclusive lock on the lock file, held until Release. A host that departs
// removes the file before it lets the lock go, so a lock taken on a file that is no
// longer the one at the path is given up and taken again on the new one.
bool DeviceDirectory::TakeLock(std::string& error) {
    const std::string path = LockPath();
    for (int attempt = 0; attempt < 16; ++attempt) {
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            error = path + ": " + std::strerror(errno);
            return false;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int why = errno;
            ::close(fd);
            error = why == EWOULDBLOCK ? path_ + ": another trovan-host serves this device directory"
                                       : path + ": " + std::strerror(why);
            return false;
        }
        struct stat held, named;
        if (::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino) {
            lockFd_ = fd;
            return true;
        }
        ::close(fd);
    }
    error = path + ": the lock file keeps changing";
    return false;
}

void DeviceDirectory::Release() {
    // The folders first, then the lock file while the lock is still held, the
    // directory itself last.
    for (auto it = created_.rbegin(); it != created_.rend(); ++it)
        if (*it != path_) ::rmdir(it->c_str());
    if (lockFd_ >= 0) {
        ::unlink(LockPath().c_str());
        ::close(lockFd_);
        lockFd_ = -1;
    }
    if (std::find(created_.begin(), created_.end(), path_) != created_.end()) ::rmdir(path_.c_str());
    created_.clear();
}

std::string DeviceDirectory::InterfaceFolder() const { return plat::wire::InterfaceFolder(path_); }

std::string DeviceDirectory::InterfacePath(const std::string& deviceName) const {
    return InterfaceFolder() + "/" + deviceName;
}

std::string DeviceDirectory::ControlPath() const {
    return path_ + "/" + plat::wire::kControlSocketName;
}

std::string DeviceDirectory::LockPath() const { return path_ + "/" + kLockFileName; }

}  // namespace host

#include "host/device_directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/descriptors.h"
#include "platform/device_wire.h"
#include "platform/sysdir.h"

namespace host {

namespace {

constexpr const char* kLockFileName = "host.lock";

// Removes the sockets in `folder` (of a host that is gone); nothing else is touched.
void RemoveStaleSockets(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    const int fd = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        struct stat st;
        if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISSOCK(st.st_mode))
            ::unlinkat(fd, entry->d_name, 0);
    }
    ::closedir(dir);
}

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
    if (!FollowLink(error)) return false;
    bool created = false;
    if (!EnsurePrivateDirectory(path_, created, error)) return false;
    if (!TakeLock(error)) return false;
    TakeOverLeftovers();
    if (created) Created(path_);
    return PrepareFolder(InterfaceFolder(), error);
}

bool DeviceDirectory::PrepareFolder(const std::string& path, std::string& error) {
    bool created = false;
    if (!EnsurePrivateDirectory(path, created, error)) return false;
    if (created) Created(path);
    return true;
}

// A directory given as a link is its target, checked and used as itself: a link
// changed later moves none of the host's files.
bool DeviceDirectory::FollowLink(std::string& error) {
    struct stat st;
    if (::lstat(path_.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
    char* target = ::realpath(path_.c_str(), nullptr);
    if (!target) {
        error = path_ + ": a link to nothing usable: " + std::strerror(errno);
        return false;
    }
    path_ = target;
    std::free(target);
    return true;
}

// What the host creates is noted in the lock file, one name a line ("." the
// directory itself), so that a host that takes over after this one was killed
// removes it at its own exit.
void DeviceDirectory::Created(const std::string& path) {
    created_.push_back(path);
    const std::string line = (path == path_ ? std::string(".") : path.substr(path_.size() + 1)) + "\n";
    if (lockFd_ < 0) return;
    const ssize_t n = ::pwrite(lockFd_, line.data(), line.size(), lockEnd_);
    if (n > 0) lockEnd_ += n;
}

// A lock file that holds names was left by a host that was killed (one that exits
// removes it): what that host created becomes this host's to remove, and the
// sockets it left in its folders go now, so that none of its devices is listed.
void DeviceDirectory::TakeOverLeftovers() {
    std::string names;
    char buf[4096];
    for (;;) {
        const off_t at = static_cast<off_t>(names.size());
        const ssize_t n = plat::RetryInterrupted([&] { return ::pread(lockFd_, buf, sizeof buf, at); });
        if (n <= 0) break;
        names.append(buf, static_cast<size_t>(n));
    }
    struct stat held;
    if (names.empty() || ::fstat(lockFd_, &held) != 0) return;
    lockEnd_ = held.st_size;  // this host's names go after all of them
    for (size_t at = 0, end; (end = names.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string name = names.substr(at, end - at);
        if (name == ".") {
            if (std::find(created_.begin(), created_.end(), path_) == created_.end()) created_.push_back(path_);
            continue;
        }
        if (name.empty() || name == ".." || name.find('/') != std::string::npos) continue;
        const std::string folder = path_ + "/" + name;
        struct stat st;
        if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        created_.push_back(folder);
        RemoveStaleSockets(folder);
    }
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
    lockEnd_ = 0;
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

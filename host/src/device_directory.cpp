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
#include "platform/file_lock.h"
#include "platform/sysdir.h"

namespace host {

namespace {

constexpr const char* kLockFileName = "host.lock";

// Removes the sockets in `folder` (of a host that is gone): sockets of the user's
// own only; nothing else is touched, and a folder that is a link is not entered.
void RemoveStaleSockets(const std::string& folder) {
    const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folderFd < 0) return;
    DIR* dir = ::fdopendir(folderFd);
    if (!dir) {
        ::close(folderFd);
        return;
    }
    const int fd = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        struct stat st;
        if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISSOCK(st.st_mode) &&
            st.st_uid == ::geteuid())
            ::unlinkat(fd, entry->d_name, 0);
    }
    ::closedir(dir);
}

// Why the file `st` at `path` cannot be the host's lock file (empty: it can). The
// lock file is the host's own, under the rule of every lock file (a regular file of
// the user's, under that one name), and never longer than the names a host writes
// into it. Anything else is another's file, which the host neither reads whole, nor
// writes, nor removes.
std::string LockFileRefusal(const std::string& path, const struct stat& st) {
    std::string what = plat::KeptFileRefusal(st, "a lock file", false);
    if (what.empty() && st.st_size > static_cast<off_t>(kMaxLockFileBytes))
        what = std::to_string(st.st_size) + " bytes, longer than a lock file (" + std::to_string(kMaxLockFileBytes) +
               " at most)";
    return what.empty() ? what : path + ": " + what + "; left as it is";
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
    // Removed again at Release, also when the lock cannot be had.
    if (created) created_.push_back(path_);
    if (!TakeLock(error)) return false;
    TakeOverLeftovers();
    if (created && !Record(path_, error)) return false;
    return PrepareFolder(InterfaceFolder(), error);
}

bool DeviceDirectory::PrepareFolder(const std::string& path, std::string& error) {
    bool created = false;
    if (!EnsurePrivateDirectory(path, created, error)) return false;
    if (!created) return true;
    created_.push_back(path);
    return Record(path, error);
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
// removes it at its own exit. A name that cannot be noted (the disk is full) fails
// the start: a host taking over would leave what this one made.
bool DeviceDirectory::Record(const std::string& path, std::string& error) {
    const std::string name = path == path_ ? std::string(".") : path.substr(path_.size() + 1);
    if (std::find(recorded_.begin(), recorded_.end(), name) != recorded_.end()) return true;
    // A line that a killed host left unfinished is ended first.
    const std::string line = (lastLineUnfinished_ ? "\n" : "") + name + "\n";
    const auto fail = [&](const std::string& why) {
        error = LockPath() + ": cannot record what the host makes: " + why;
        (void)!::ftruncate(lockFd_, lockEnd_);  // no half a line
        return false;
    };
    if (lockEnd_ + static_cast<off_t>(line.size()) > static_cast<off_t>(kMaxLockFileBytes))
        return fail("the lock file would pass " + std::to_string(kMaxLockFileBytes) + " bytes");
    const ssize_t n = plat::RetryInterrupted([&] { return ::pwrite(lockFd_, line.data(), line.size(), lockEnd_); });
    if (n < 0) return fail(std::strerror(errno));
    if (static_cast<size_t>(n) != line.size()) return fail(std::strerror(ENOSPC));
    lockEnd_ += n;
    lastLineUnfinished_ = false;
    recorded_.push_back(name);
    return true;
}

// A lock file that holds names was left by a host that was killed (one that exits
// removes it): what that host created becomes this host's to remove, and the
// sockets it left in its folders go now, so that none of its devices is listed.
// The file is no longer than kMaxLockFileBytes (TakeLock refuses a longer one), and
// no more than that is read.
void DeviceDirectory::TakeOverLeftovers() {
    std::string names;
    char buf[4096];
    while (names.size() < kMaxLockFileBytes) {
        const off_t at = static_cast<off_t>(names.size());
        const size_t want = std::min(sizeof buf, kMaxLockFileBytes - names.size());
        const ssize_t n = plat::RetryInterrupted([&] { return ::pread(lockFd_, buf, want, at); });
        if (n <= 0) break;
        names.append(buf, static_cast<size_t>(n));
    }
    if (names.empty()) return;
    lockEnd_ = static_cast<off_t>(names.size());  // this host's names go after all of them
    lastLineUnfinished_ = names.back() != '\n';
    for (size_t at = 0, end; (end = names.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string name = names.substr(at, end - at);
        recorded_.push_back(name);
        if (name == ".") {
            if (std::find(created_.begin(), created_.end(), path_) == created_.end()) created_.push_back(path_);
            continue;
        }
        if (name.empty() || name == ".." || name.find('/') != std::string::npos || name.find('\0') != std::string::npos)
            continue;
        const std::string folder = path_ + "/" + name;
        struct stat st;
        if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        created_.push_back(folder);
        RemoveStaleSockets(folder);
    }
}

// An exclusive lock on the lock file, held until Release. A host that departs
// removes the file before it lets the lock go, so a lock taken on a file that is no
// longer the one at the path is given up and taken again on the new one. Only a
// file of the host's kind is taken (LockFileRefusal); anything else is refused and
// left as it is, and nothing but a regular file is opened (should one take the
// file's place between the look and the open, the open does not wait: O_NONBLOCK).
bool DeviceDirectory::TakeLock(std::string& error) {
    const std::string path = LockPath();
    for (int attempt = 0; attempt < 16; ++attempt) {
        struct stat held, named;
        if (::lstat(path.c_str(), &named) == 0 && !S_ISREG(named.st_mode)) {
            error = LockFileRefusal(path, named);
            return false;
        }
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
        if (fd < 0) {
            const int why = errno;
            if (::lstat(path.c_str(), &named) == 0 && !S_ISREG(named.st_mode))
                error = LockFileRefusal(path, named);
            else
                error = path + ": " + std::strerror(why);
            return false;
        }
        if (::fstat(fd, &held) != 0) {
            error = path + ": " + std::strerror(errno);
            ::close(fd);
            return false;
        }
        if (held.st_nlink == 0) {  // removed meanwhile by a host that departs
            ::close(fd);
            continue;
        }
        if (std::string refusal = LockFileRefusal(path, held); !refusal.empty()) {
            ::close(fd);
            error = refusal;
            return false;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int why = errno;
            ::close(fd);
            error = why == EWOULDBLOCK ? path_ + ": another trovan-host serves this device directory"
                                       : path + ": " + std::strerror(why);
            return false;
        }
        if (::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino) {
            // A departing host holds no other name of it; but a link made meanwhile may.
            if (std::string refusal = LockFileRefusal(path, held); !refusal.empty()) {
                ::close(fd);
                error = refusal;
                return false;
            }
            lockFd_ = fd;
            lockId_ = {held.st_dev, held.st_ino, true};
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
    // Only the file this host locked: whatever took its name since is left.
    if (lockFd_ >= 0) {
        plat::UnlinkIfStill(LockPath(), lockId_);
        ::close(lockFd_);
        lockFd_ = -1;
    }
    if (std::find(created_.begin(), created_.end(), path_) != created_.end()) ::rmdir(path_.c_str());
    created_.clear();
    recorded_.clear();
    lockEnd_ = 0;
    lastLineUnfinished_ = false;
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

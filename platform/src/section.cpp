// Named shared sections in the per-user runtime directory.
#include "platform/section.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/descriptors.h"
#include "platform/file_lock.h"
#include "platform/held_signals.h"
#include "platform/sysdir.h"

namespace plat {
namespace {

// Gives a new section's file its blocks before it is mapped: a page of a sparse
// file that the file system has no room for kills the process that writes it
// (SIGBUS), so a full runtime folder fails the open instead. Where the file system
// cannot reserve space, the file is written with zeros. 0, or an errno.
int ReserveSpace(int fd, size_t size) {
    int error = RetryInterrupted([&] { return ::fallocate(fd, 0, 0, static_cast<off_t>(size)); }) == 0 ? 0 : errno;
    if (error != EOPNOTSUPP && error != ENOSYS) return error;
    static const char kZeros[4096] = {};
    for (size_t done = 0; done < size;) {
        const size_t chunk = std::min(sizeof kZeros, size - done);
        const ssize_t n = RetryInterrupted([&] { return ::pwrite(fd, kZeros, chunk, static_cast<off_t>(done)); });
        if (n <= 0) return n < 0 ? errno : ENOSPC;
        done += static_cast<size_t>(n);
    }
    return ::fsync(fd) == 0 ? 0 : errno;
}

}  // namespace

SharedSection::~SharedSection() { Close(); }

bool SharedSection::Open(const char* name, size_t size, const std::function<void(void*)>& init) {
    Close();
    if (!name || !*name || std::strchr(name, '/') || size == 0) {
        error_ = "not a section name";
        return false;
    }
    const std::string dir = RuntimeDirectory(&error_);
    if (dir.empty()) return false;
    const std::string base = dir + "/trovan-section-" + name;
    auto fail = [&](const std::string& path, const char* reason) {
        error_ = path + ": " + reason;
        return false;
    };

    // Every opener holds the gate only while it opens, so a gate held past the lock
    // wait is not an opener's: the open fails rather than hang the process.
    LockFile gate(base + ".lock");
    if (!gate.Lock(LOCK_EX)) {
        error_ = gate.error();
        return false;
    }
    bool made = false;
    const int fd = OpenKeptFile(base, "a section", true, &made, error_);
    if (fd < 0) return false;
    // A file that this open made and could not make a section of is taken away again
    // (the gate keeps other openers out meanwhile); one that was there is left.
    auto giveUp = [&](const char* reason) {
        if (made) UnlinkIfStill(base, FileId::Of(fd));
        ::close(fd);
        return fail(base, reason);
    };
    struct stat st {};
    // Nobody else holds the section when the exclusive lock is free: start it afresh.
    const bool first = RetryInterrupted([&] { return flock(fd, LOCK_EX | LOCK_NB); }) == 0;
    // A size past the process's file size limit fails (EFBIG) instead of ending it.
    const HeldSignals held;
    const char* reason = nullptr;
    if (fstat(fd, &st) != 0) reason = std::strerror(errno);
    else if (first && (ftruncate(fd, 0) != 0 || ftruncate(fd, static_cast<off_t>(size)) != 0)) reason = std::strerror(errno);
    else if (const int error = first ? ReserveSpace(fd, size) : 0; error != 0) reason = std::strerror(error);
    else if (!first && static_cast<size_t>(st.st_size) < size) reason = "smaller than the section";
    void* view = reason ? MAP_FAILED : mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (view == MAP_FAILED) return giveUp(reason ? reason : std::strerror(errno));
    if (first && init) init(view);
    // Converting the lock is not atomic, but no other opener passes the gate meanwhile.
    if (!LockWithin(fd, LOCK_SH)) {
        const std::string why = LockFailure(errno);
        munmap(view, size);
        return giveUp(why.c_str());
    }
    data_ = view;
    size_ = size;
    created_ = first;
    fd_ = fd;
    fdId_ = FileId::Of(fd);
    error_.clear();
    return true;
}

void SharedSection::SetLockWaitForTest(uint32_t ms) { plat::SetLockWaitForTest(ms); }

void SharedSection::Close() {
    if (data_) munmap(data_, size_);
    // A number the application closed and reused is its own now.
    if (fd_ >= 0) CloseIfNamed(fd_, fdId_);
    data_ = nullptr;
    size_ = 0;
    created_ = false;
    fd_ = -1;
}

}  // namespace plat

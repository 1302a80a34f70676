// A bounded wait for a file lock (flock) that another process holds. The library
// takes its file locks while the program loads it, before its main: a lock held
// longer than any of its holders needs is not waited for without end.
#pragma once

#include <cstdint>
#include <string>

#include "platform/descriptors.h"
#include "platform/fork_guard.h"

namespace plat {

namespace fork {
void LockFiles(ForkStage stage);
}

inline constexpr uint32_t kLockWaitMs = 10000;

// Takes the flock `op` (LOCK_EX or LOCK_SH) on `fd` within the wait; false with
// errno set otherwise (EWOULDBLOCK: still held when the wait was over).
bool LockWithin(int fd, int op);
// Why LockWithin failed with `err`: "still locked by another process after N ms",
// or the system's text.
std::string LockFailure(int err);

// A lock file opened for a moment (to take its flock while something is opened or
// written) and closed again, which lets the lock go. A flock belongs to the open
// file, shared by every descriptor of it: a child forked meanwhile would hold the
// lock for as long as it lives, after the parent let it go. So the file is listed
// from its open until it is closed, and the fork handler closes the child's
// copy (when the number still names it: the application may have closed and
// reused it).
class LockFile {
public:
    // Opens `path` (O_RDWR | O_CREAT | O_CLOEXEC and `flags`, mode 0600) above the
    // standard numbers. Fd() is negative, with errno set, when it cannot be opened.
    LockFile(const std::string& path, int flags);
    ~LockFile();
    LockFile(const LockFile&) = delete;
    LockFile& operator=(const LockFile&) = delete;

    int Fd() const { return fd_; }
    // Lets the lock go and closes the file now (a number that the application
    // reused is left alone).
    void Close();

private:
    friend void fork::LockFiles(ForkStage stage);
    int fd_ = -1;
    FileId id_;  // what fd_ named when it was opened
    LockFile* next_ = nullptr;
};

// Test seam: sets the wait. Never used by the product.
void SetLockWaitForTest(uint32_t ms);
// Test seam: runs on the opening thread halfway through listing a lock file (whose
// number is `fd`), with the list's lock held. Never used by the product.
void SetLockFileListingForTest(void (*hook)(int fd));
// Test seam: runs on the closing thread as a lock file, its lock let go, is about to
// close `fd`, which is still listed. Never used by the product.
void SetLockFileClosingForTest(void (*hook)(int fd));

}  // namespace plat

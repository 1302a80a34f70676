// A bounded wait for a file lock (flock) that another process holds. The library
// takes its file locks while the program loads it, before its main: a lock held
// longer than any of its holders needs is not waited for without end.
//
// And the one rule of every file that the library locks, maps or replaces in place
// (the lock files, the shared sections, the registry store): a regular file of the
// user's own with a single link. A hard link would let the library's writes land in
// a file of another name; a device's or a FIFO's open may act or wait; a file of
// another user's could be held or changed by that user.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "platform/descriptors.h"
#include "platform/fork_guard.h"

namespace plat {

namespace fork {
void LockFiles(ForkStage stage);
}
template <class>
class OpenFileList;

inline constexpr uint32_t kLockWaitMs = 10000;

// Takes the flock `op` (LOCK_EX or LOCK_SH) on `fd` within the wait; false with
// errno set otherwise (EWOULDBLOCK: still held when the wait was over).
bool LockWithin(int fd, int op);
// Why LockWithin failed with `err`: "still locked by another process after N ms",
// or the system's text.
std::string LockFailure(int err);

// Why the file that `st` describes breaks the rule, as `what` ("a lock file"): "a
// FIFO, not a lock file", "owned by another user (uid N)", "has 2 hard links" and,
// with `privateMode` (a file that only its owner may open), "mode 0644 lets other
// users open it". Empty when it keeps the rule.
std::string KeptFileRefusal(const struct stat& st, const char* what, bool privateMode);

// Opens `path` for reading and writing under the rule, making it (mode 0600) when it
// is missing; `*made` then says that this call made it. Anything but a regular file
// is not opened at all, nor is a link followed. -1, with `why` set to "PATH: reason",
// when it is refused or cannot be opened. The number is above the standard ones,
// close-on-exec.
int OpenKeptFile(const std::string& path, const char* what, bool privateMode, bool* made, std::string& why,
                 int flags = 0);

// A lock file opened for a moment (to take its flock while something is opened or
// written) and closed again, which lets the lock go. A flock belongs to the open
// file, shared by every descriptor of it: a child forked meanwhile would hold the
// lock for as long as it lives, after the parent let it go. So the file is listed
// from its open until it is closed, and the fork handler closes the child's
// copy (when the number still names it: the application may have closed and
// reused it).
//
// A lock file is opened under the rule above (OpenKeptFile), and only its owner may
// open it: whoever else can open it could take its lock and hold it for ever.
class LockFile {
public:
    // Opens `path` under the rule (made when missing), with `flags` added to the open's
    // own. Fd() is negative, and error() says why, when it is refused or cannot be
    // opened.
    explicit LockFile(const std::string& path, int flags = 0);
    ~LockFile();
    LockFile(const LockFile&) = delete;
    LockFile& operator=(const LockFile&) = delete;

    int Fd() const { return fd_; }
    // Takes the flock `op` within the wait (LockWithin); false, with error() saying
    // why, when the file is not open or the lock stays held.
    bool Lock(int op);
    // Why the file was not opened or locked: "PATH: reason".
    const std::string& error() const { return error_; }
    // Lets the lock go and closes the file now (a number that the application
    // reused is left alone).
    void Close();

private:
    friend void fork::LockFiles(ForkStage stage);
    template <class>
    friend class OpenFileList;
    int fd_ = -1;
    FileId id_;  // what fd_ named when it was opened
    std::string path_;
    std::string error_;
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

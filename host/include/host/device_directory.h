// The device directory: where trovan-host publishes its devices and its control
// socket. Only the owner's processes may reach the boards, so the directory must be
// the owner's alone: one the host creates gets mode 0700, and one that exists is
// used only when it is the user's own and no other user can enter or write it (its
// mode is never changed). One host serves a directory at a time: it holds the
// directory's lock file for its lifetime.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/descriptors.h"

namespace host {

// The longest lock file taken: it holds one name a line of what its host made (the
// directory and its folders), far less than this. A longer one is not a lock file
// of a host's and is refused.
constexpr size_t kMaxLockFileBytes = 64 * 1024;

class DeviceDirectory {
public:
    // `path` empty: the default ($TROVAN_DEVICE_DIR, else $XDG_RUNTIME_DIR/trovan,
    // else /tmp/trovan-<uid>).
    explicit DeviceDirectory(std::string path = {});
    ~DeviceDirectory();  // Release()
    DeviceDirectory(const DeviceDirectory&) = delete;
    DeviceDirectory& operator=(const DeviceDirectory&) = delete;

    // Creates the directory where it is missing (a link is followed: its target is
    // the directory), takes its lock (refused while another host holds it; a lock
    // file left by a host that was killed is taken over, with what that host created
    // and its stale sockets) and prepares the interface class folder. A lock file
    // that is not a regular file of the user's own with one link, or is longer than
    // kMaxLockFileBytes, is refused and left as it is; so is a start whose lock file
    // cannot record what it makes (a full disk). False with `error` set.
    bool Prepare(std::string& error);
    // A folder inside the directory (an interface class folder), under the same
    // rules as the directory: created with mode 0700 where missing, else used only
    // when it is private. False with `error` set.
    bool PrepareFolder(const std::string& path, std::string& error);
    // Removes what Prepare and PrepareFolder created, or a killed host before this
    // one (when empty), and the lock file (when its name still names the file locked),
    // and gives up the lock. Call once nothing is published. Idempotent.
    void Release();

    // The directory; for a link given, its target once Prepare has run.
    const std::string& Path() const { return path_; }
    std::string InterfaceFolder() const;
    // The interface socket of a device ("VQADevice0").
    std::string InterfacePath(const std::string& deviceName) const;
    std::string ControlPath() const;
    std::string LockPath() const;

private:
    bool FollowLink(std::string& error);
    bool TakeLock(std::string& error);
    void TakeOverLeftovers();
    // Notes in the lock file that `path` was made; false with `error` set when it
    // cannot be noted.
    bool Record(const std::string& path, std::string& error);

    std::string path_;
    std::vector<std::string> created_;  // directories to remove at exit, in the order made
    std::vector<std::string> recorded_;  // the names the lock file holds
    int lockFd_ = -1;
    plat::FileId lockId_;  // the file locked, the only one Release removes
    off_t lockEnd_ = 0;    // the length of what the lock file names
    bool lastLineUnfinished_ = false;  // a killed host's last line is unfinished
};

}  // namespace host

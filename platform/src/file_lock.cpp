// The bounded wait for a file lock.
#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "fork_parts.h"
#include "intrusive_list.h"
#include "platform/descriptors.h"
#include "platform/file_kind.h"
#include "platform/lasting.h"

namespace plat {
namespace {

std::atomic<uint32_t> g_lockWaitMs{kLockWaitMs};

// The lock files open now, listed from before a lock is taken on them until after
// they are closed: a flock belongs to the open file, and a child that kept a copy of
// it would hold the lock for as long as it lives.
OpenFileList<LockFile>& Files() { return Lasting<OpenFileList<LockFile>>(); }

[[maybe_unused]] const int s_forkHandler = fork::Registration();

std::atomic<void (*)(int)> g_listingHook{nullptr};
std::atomic<void (*)(int)> g_closingHook{nullptr};

}  // namespace

void SetLockFileListingForTest(void (*hook)(int fd)) { g_listingHook.store(hook, std::memory_order_relaxed); }
void SetLockFileClosingForTest(void (*hook)(int fd)) { g_closingHook.store(hook, std::memory_order_relaxed); }

std::string KeptFileRefusal(const struct stat& st, const char* what, bool privateMode) {
    if (!S_ISREG(st.st_mode)) return std::string(FileKind(st.st_mode)) + ", not " + what;
    if (st.st_uid != ::geteuid()) return "owned by another user (uid " + std::to_string(st.st_uid) + ")";
    if (st.st_nlink != 1) return "has " + std::to_string(st.st_nlink) + " hard links";
    if (privateMode && (st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        return std::string("mode ") + mode + " lets other users open it";
    }
    return {};
}

int OpenKeptFile(const std::string& path, const char* what, bool privateMode, bool* made, std::string& why,
                 int flags) {
    const auto refuse = [&](const std::string& reason) {
        why = path + ": " + reason;
        return -1;
    };
    flags |= O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
    for (;;) {
        // A new file is made only where nothing is: what this call made is known.
        int fd = RetryInterrupted([&] { return ::open(path.c_str(), flags | O_CREAT | O_EXCL, 0600); });
        bool fresh = fd >= 0;
        if (fd < 0 && errno != EEXIST) return refuse(std::strerror(errno));
        struct stat st {};
        if (fd < 0) {
            // Anything but a regular file is not opened: a device's open may act.
            if (::lstat(path.c_str(), &st) != 0) {
                if (errno == ENOENT) continue;  // removed meanwhile
                return refuse(std::strerror(errno));
            }
            if (!S_ISREG(st.st_mode)) return refuse(KeptFileRefusal(st, what, privateMode));
            fd = RetryInterrupted([&] { return ::open(path.c_str(), flags); });
            if (fd < 0 && errno == ENOENT) continue;
            if (fd < 0) return refuse(errno == ELOOP ? FileKind(S_IFLNK) + std::string(", not ") + what : std::strerror(errno));
        }
        std::string reason = ::fstat(fd, &st) != 0 ? std::strerror(errno) : KeptFileRefusal(st, what, privateMode);
        if (reason.empty() && (fd = AboveStandard(fd)) < 0) reason = std::strerror(errno);
        if (reason.empty()) {
            if (made) *made = fresh;
            return fd;
        }
        if (fd >= 0) ::close(fd);
        // What this call made and may not use is taken away again, where the name still names it.
        if (fresh) UnlinkIfStill(path, FileId{st.st_dev, st.st_ino, true});
        return refuse(reason);
    }
}

LockFile::LockFile(const std::string& path, int flags) : path_(path) {
    OpenFileList<LockFile>& files = Files();
    for (;;) {
        const uint64_t forks = files.Forks();
        const int fd = OpenKeptFile(path, "a lock file", true, nullptr, error_, flags);
        if (fd < 0) return;
        const FileId id = FileId::Of(fd);
        if (files.List(this, forks, false, [&] {
                fd_ = fd;
                id_ = id;
                if (auto hook = g_listingHook.load(std::memory_order_relaxed)) hook(fd);
            }))
            return;
        CloseIfNamed(fd, id);
    }
}

LockFile::~LockFile() { Close(); }

bool LockFile::Lock(int op) {
    if (fd_ < 0) return false;
    if (LockWithin(fd_, op)) return true;
    error_ = path_ + ": " + LockFailure(errno);
    return false;
}

void LockFile::Close() {
    if (fd_ < 0) return;
    // The lock goes first, then the file, and only then does the file leave the list:
    // a child forked meanwhile finds it listed and closes its copy. A number that the
    // application reused names its own file, which keeps its locks and stays open.
    if (id_.NamedBy(fd_)) ::flock(fd_, LOCK_UN);
    if (auto hook = g_closingHook.load(std::memory_order_relaxed)) hook(fd_);
    CloseIfNamed(fd_, id_);
    Files().Unlist(this, [&] { fd_ = -1; });
}

// The child closes its copies of the lock files that its parent's threads hold, and
// forgets them: their holders are threads it does not have. A number that the
// application closed and reused names its own file, which stays open.
void fork::LockFiles(ForkStage stage) {
    Files().AcrossFork(stage, [](LockFile& f) { CloseIfNamed(f.fd_, f.id_); });
}

bool LockWithin(int fd, int op) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(g_lockWaitMs.load(std::memory_order_relaxed));
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        if (flock(fd, op | LOCK_NB) == 0) return true;
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK || Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(16));
    }
}

std::string LockFailure(int err) {
    if (err != EWOULDBLOCK) return std::strerror(err);
    return "still locked by another process after " + std::to_string(g_lockWaitMs.load()) + " ms";
}

void SetLockWaitForTest(uint32_t ms) { g_lockWaitMs.store(ms, std::memory_order_relaxed); }

}  // namespace plat

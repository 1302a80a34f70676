// The bounded wait for a file lock.
#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "fork_parts.h"
#include "platform/descriptors.h"
#include "platform/lasting.h"

namespace plat {
namespace {

std::atomic<uint32_t> g_lockWaitMs{kLockWaitMs};

// The lock files open now, each on its holder's stack. A file is opened and closed
// under the mutex, so a fork finds each descriptor of them listed.
struct OpenLockFiles {
    std::mutex mutex;
    LockFile* first = nullptr;
};

OpenLockFiles& Files() { return Lasting<OpenLockFiles>(); }

[[maybe_unused]] const int s_forkHandler = fork::Registration();

}  // namespace

LockFile::LockFile(const std::string& path, int flags) {
    OpenLockFiles& files = Files();
    std::lock_guard<std::mutex> lock(files.mutex);
    fd_ = AboveStandard(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | flags, 0600));
    if (fd_ < 0) return;
    next_ = files.first;
    files.first = this;
}

LockFile::~LockFile() { Close(); }

void LockFile::Close() {
    if (fd_ < 0) return;
    OpenLockFiles& files = Files();
    std::lock_guard<std::mutex> lock(files.mutex);
    for (LockFile** p = &files.first; *p; p = &(*p)->next_) {
        if (*p == this) {
            *p = next_;
            break;
        }
    }
    ::close(fd_);
    fd_ = -1;
}

// The child closes its copies of the lock files that its parent's threads hold, and
// forgets them: their holders are threads it does not have.
void fork::LockFiles(ForkStage stage) {
    OpenLockFiles& files = Files();
    if (stage == ForkStage::kChild) {
        for (LockFile* f = files.first; f; f = f->next_) ::close(f->fd_);
        files.first = nullptr;
    }
    HoldAcrossFork(files.mutex, stage);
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

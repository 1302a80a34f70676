// A file that takes lines from several threads (see line_file.h).
#include "platform/line_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <utility>

namespace plat {
namespace {

std::atomic<void (*)()> g_halfway{nullptr};

}  // namespace

void SetLineFileHalfwayForTest(void (*hook)()) { g_halfway.store(hook, std::memory_order_relaxed); }

void LineFile::Rename(std::optional<std::string> name) {
    Close();
    std::lock_guard<std::mutex> lock(fields_);
    name_ = std::move(name);
}

bool LineFile::Open(std::optional<std::string> name) {
    // Opened outside the lock that the fork takes: the open may wait for a reader,
    // and a signal whose handler does not restart it ends that wait, not the open.
    int opened = -1;
    if (name) {
        do {
            opened = ::open(name->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        } while (opened < 0 && errno == EINTR);
    }
    const int fd = name ? AboveStandard(opened) : -1;
    const int error = name ? errno : ENOENT;
    const FileId id = FileId::Of(fd);
    {
        std::lock_guard<std::mutex> lock(fields_);
        name_ = std::move(name);
        if (auto hook = g_halfway.load(std::memory_order_relaxed)) hook();
        closing_ = fd_;
        closingId_ = id_;
        fd_ = fd;
        id_ = id;
    }
    CloseTheClosing();  // the file that was open before
    errno = error;
    return fd >= 0;
}

void LineFile::Close() {
    {
        std::lock_guard<std::mutex> lock(fields_);
        closing_ = std::exchange(fd_, -1);
        closingId_ = std::exchange(id_, FileId{});
    }
    CloseTheClosing();
}

void LineFile::CloseTheClosing() {
    if (closing_ < 0) return;
    // Outside the lock: closing a terminal may wait for its output to drain.
    CloseIfNamed(closing_, closingId_);
    std::lock_guard<std::mutex> lock(fields_);
    closing_ = -1;
}

ssize_t LineFile::Write(const char* data, size_t size) const {
    for (;;) {
        if (!id_.NamedBy(fd_)) {
            errno = EBADF;
            return -1;
        }
        // A signal that ended the wait for room before anything was written (its
        // handler installed without SA_RESTART) has the write made again.
        const ssize_t n = ::write(fd_, data, size);
        if (n >= 0 || errno != EINTR) return n;
    }
}

ssize_t LineFile::WriteReopening(const char* data, size_t size, bool* notOpened) {
    if (notOpened) *notOpened = false;
    for (;;) {
        const ssize_t n = Write(data, size);
        // EBADF: the number did not name the file, or was closed since the look.
        if (n >= 0 || errno != EBADF) return n;
        if (!Open(name_)) {
            if (notOpened) *notOpened = true;
            return -1;
        }
    }
}

void LineFile::AcrossFork(ForkStage stage) {
    if (stage == ForkStage::kChild) {
        if (closing_ >= 0) CloseIfNamed(closing_, closingId_);
        closing_ = -1;
        RenewInChild(turn_);
    }
    HoldAcrossFork(fields_, stage);
}

}  // namespace plat

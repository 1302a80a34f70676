// Text files read line by line (see text_file.h).
#include "platform/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "fork_parts.h"
#include "intrusive_list.h"
#include "platform/lasting.h"

namespace plat {
namespace {

// The readers open now, listed from the open to the close, so that a forked child
// can close its copies of their numbers. A FIFO opened while a fork went on is not
// opened again (its writer would lose its reader for a moment): the copy that such a
// child may keep is the one left.
OpenFileList<TextFileReader>& Readers() { return Lasting<OpenFileList<TextFileReader>>(); }

[[maybe_unused]] const int s_forkHandler = fork::Registration();

std::atomic<void (*)(const char*, int)> g_openedHook{nullptr};
std::atomic<void (*)(int)> g_closingHook{nullptr};

}  // namespace

void SetTextFileOpenedForTest(void (*hook)(const char* path, int fd)) {
    g_openedHook.store(hook, std::memory_order_relaxed);
}

void SetTextFileClosingForTest(void (*hook)(int fd)) { g_closingHook.store(hook, std::memory_order_relaxed); }

TextFileReader::TextFileReader(const char* path, size_t limit, Accept accept) : limit_(limit) {
    const bool regularOnly = accept == Accept::kRegular;
    struct stat st {};
    if (regularOnly) {
        // Nothing but a regular file is opened: a device's open may act, a FIFO's waits.
        if (::stat(path, &st) != 0) {
            error_ = errno;
            return;
        }
        if (!S_ISREG(st.st_mode)) {
            error_ = EINVAL;
            return;
        }
    }
    const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | (regularOnly ? O_NONBLOCK : 0);
    OpenFileList<TextFileReader>& readers = Readers();
    for (;;) {
        const uint64_t forks = readers.Forks();
        const int fd = AboveStandard(RetryInterrupted([&] { return ::open(path, flags); }));
        if (fd < 0) {
            error_ = errno;
            return;
        }
        const FileId id = FileId::Of(fd);
        const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
        if (regularOnly && !regular) {
            CloseIfNamed(fd, id);
            error_ = EINVAL;
            return;
        }
        if (readers.List(this, forks, !regular, [&] {
                fd_ = fd;
                id_ = id;
            })) {
            if (auto hook = g_openedHook.load(std::memory_order_relaxed)) hook(path, fd);
            return;
        }
        CloseIfNamed(fd, id);
    }
}

TextFileReader::~TextFileReader() { Close(); }

// Closed while still listed, and only then taken out of the list: a child forked
// meanwhile finds the reader listed and closes its copy, where the number still
// names the file.
void TextFileReader::Close() {
    if (fd_ < 0) return;
    if (auto hook = g_closingHook.load(std::memory_order_relaxed)) hook(fd_);
    CloseIfNamed(fd_, id_);
    Readers().Unlist(this, [&] { fd_ = -1; });
}

int TextFileReader::Next() {
    if (pos_ == end_) {
        if (fd_ < 0 || error_ != 0) return -1;
        if (!id_.NamedBy(fd_)) {
            error_ = EBADF;
            return -1;
        }
        // One byte past the bound tells a file of exactly `limit_` bytes from a longer one.
        const size_t want = std::min(sizeof buffer_, limit_ - std::min(limit_, taken_) + 1);
        const ssize_t n = RetryInterrupted([&] { return ::read(fd_, buffer_, want); });
        if (n < 0) {
            error_ = errno;
            return -1;
        }
        if (n == 0) return -1;
        taken_ += static_cast<size_t>(n);
        if (taken_ > limit_) {
            error_ = EFBIG;
            return -1;
        }
        pos_ = 0;
        end_ = static_cast<size_t>(n);
    }
    return static_cast<unsigned char>(buffer_[pos_++]);
}

bool TextFileReader::NextField(std::string& field, char end, size_t longest) {
    field.clear();
    int c;
    while ((c = Next()) >= 0) {
        if (field.size() < longest) field += static_cast<char>(c);
        if (c == static_cast<unsigned char>(end)) return true;
    }
    return error_ == 0 && !field.empty();
}

std::string ReadFailure(int error, size_t limit) {
    if (error == EFBIG) return "longer than " + std::to_string(limit) + " bytes";
    return std::strerror(error);
}

// The child closes its copies of the files that its parent's threads were reading,
// and forgets them: their readers are threads it does not have. A number that the
// application closed and reused names its own file, which stays open.
void fork::TextFiles(ForkStage stage) {
    Readers().AcrossFork(stage, [](TextFileReader& r) {
        CloseIfNamed(r.fd_, r.id_);
        r.fd_ = -1;
        r.error_ = EBADF;
    });
}

}  // namespace plat

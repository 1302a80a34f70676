// A file that takes lines from several threads (see line_file.h).
#include "platform/line_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/held_signals.h"
#include "platform/pass_descriptor.h"

namespace plat {
namespace {

constexpr int kLineFileFlags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC;

std::atomic<void (*)()> g_halfway{nullptr};
std::atomic<void (*)(const char*)> g_opened{nullptr};
std::atomic<void (*)()> g_short{nullptr};

// Cancellation is held off for a scope: the opener waits for its helper thread,
// which must not outlive the wait.
class NoCancel {
public:
    NoCancel() { ::pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &was_); }
    ~NoCancel() { ::pthread_setcancelstate(was_, nullptr); }
    NoCancel(const NoCancel&) = delete;
    NoCancel& operator=(const NoCancel&) = delete;

private:
    int was_ = PTHREAD_CANCEL_ENABLE;
};

int OpenRetried(const char* path) {
    int fd;
    do fd = ::open(path, kLineFileFlags, 0600);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// What the helper thread sends back: 0 with the descriptor attached, or why the
// open failed. kNoTable: it could not have a descriptor table of its own.
constexpr int kNoTable = -1;
constexpr size_t kHelperStack = 256 * 1024;

struct OpenAside {
    const char* path;
    int end;  // the helper's end of the handover
};

// The helper thread: with a descriptor table of its own that holds nothing but its
// end of the handover, it opens the file (which may wait for a FIFO's reader for as
// long as there is none) and sends the descriptor over. A fork meanwhile copies the
// process's table, in which the file is not.
void* OpenOnATableOfItsOwn(void* arg) {
    const OpenAside& job = *static_cast<const OpenAside*>(arg);
    const unsigned end = static_cast<unsigned>(job.end);
    int outcome = kNoTable, fd = -1;
    if (::close_range(0, end - 1, CLOSE_RANGE_UNSHARE) == 0 && ::close_range(end + 1, ~0U, 0) == 0) {
        fd = OpenRetried(job.path);
        outcome = fd >= 0 ? 0 : errno;
        if (fd >= 0)
            if (auto hook = g_opened.load(std::memory_order_relaxed)) hook(job.path);
    }
    DescriptorRoom room;
    iovec iov{&outcome, sizeof outcome};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    AttachDescriptor(msg, room, fd);
    while (::sendmsg(job.end, &msg, MSG_NOSIGNAL) < 0 && errno == EINTR) {
    }
    // What is in flight keeps the file open; the rest of this table goes with the thread.
    if (fd >= 0) ::close(fd);
    return nullptr;
}

// Whether the calling thread is the process's only one (from /proc/self/stat); false
// when that cannot be read. A process of one thread has nobody to fork while this
// thread opens a file.
bool OnlyThread() {
    const int fd = ::open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char stat[1024];
    ssize_t n;
    do n = ::read(fd, stat, sizeof stat - 1);
    while (n < 0 && errno == EINTR);
    ::close(fd);
    if (n <= 0) return false;
    stat[n] = '\0';
    // The threads are the 18th field after the command's name, which ends in ')'.
    const char* p = std::strrchr(stat, ')');
    for (int field = 0; p && field < 18; ++field) p = std::strchr(p + 1, ' ');
    return p && std::strtol(p + 1, nullptr, 10) == 1;
}

// Why the last line of a regular file could not be written whole.
int WhyShort(off_t end) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        static_cast<rlim_t>(end) >= limit.rlim_cur)
        return EFBIG;
    return ENOSPC;
}

}  // namespace

bool TakeBackPart(int fd, off_t part) {
    // The part ends where the offset stands now (also with O_APPEND).
    const off_t end = ::lseek(fd, 0, SEEK_CUR);
    struct stat st {};
    if (end < part || ::fstat(fd, &st) != 0 || st.st_size != end || ::ftruncate(fd, end - part) != 0) return false;
    ::lseek(fd, end - part, SEEK_SET);
    return true;
}

void SetLineFileHalfwayForTest(void (*hook)()) { g_halfway.store(hook, std::memory_order_relaxed); }
void SetLineFileOpenedForTest(void (*hook)(const char* path)) { g_opened.store(hook, std::memory_order_relaxed); }
void SetLineFileShortForTest(void (*hook)()) { g_short.store(hook, std::memory_order_relaxed); }

void LineFile::Rename(std::optional<std::string> name) {
    Close();
    std::lock_guard<std::mutex> lock(fields_);
    name_ = std::move(name);
}

bool LineFile::StartHandover() {
    std::lock_guard<std::mutex> lock(fields_);
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return false;
    for (int i = 0; i < 2; ++i) {
        handover_[i] = AboveStandard(ends[i]);
        handoverIds_[i] = FileId::Of(handover_[i]);
    }
    if (handover_[0] >= 0 && handover_[1] >= 0) return true;
    EndHandover();
    return false;
}

void LineFile::EndHandover() {
    for (int i = 0; i < 2; ++i) {
        if (handover_[i] >= 0) CloseIfNamed(handover_[i], handoverIds_[i]);
        handover_[i] = -1;
        handoverIds_[i] = FileId{};
    }
}

int LineFile::TakeHandedOver(int* error, bool* lost) {
    *error = EIO;
    *lost = false;
    // The helper's end goes first: the number it frees takes the file that comes
    // (a process with only the handover's two numbers free has no other).
    if (handover_[1] >= 0) CloseIfNamed(handover_[1], handoverIds_[1]);
    handover_[1] = -1;
    handoverIds_[1] = FileId{};
    if (!handoverIds_[0].NamedBy(handover_[0])) return -1;
    int outcome = EIO;
    DescriptorRoom room{};
    iovec iov{&outcome, sizeof outcome};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = room.bytes;
    msg.msg_controllen = sizeof room.bytes;
    ssize_t n;
    do n = ::recvmsg(handover_[0], &msg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    while (n < 0 && errno == EINTR);
    int fd = -1;
    const bool whole = n > 0 && TakeDescriptors(msg, [&](int got) {
        if (fd >= 0) ::close(fd);
        fd = got;
    });
    if (n != static_cast<ssize_t>(sizeof outcome)) outcome = EIO;
    if (fd >= 0 && outcome != 0) {
        ::close(fd);
        fd = -1;
    }
    if (n > 0 && !whole && outcome == 0) {
        // The file was opened but never came: no number was free for it here (another
        // thread took the one freed above).
        *lost = true;
        outcome = EMFILE;
    }
    *error = outcome;
    if (fd < 0) return -1;
    fd = AboveStandard(fd);
    if (fd < 0) *error = errno;
    return fd;
}

bool LineFile::Open(std::optional<std::string> name) {
    // The open may wait for a reader (a FIFO) for as long as there is none, so it
    // is made outside the lock that the fork takes; and a fork meanwhile must not
    // give the child a copy of the file that no field names (the child could never
    // close it, and a FIFO's reader would see no end while the child lives). So the
    // file is opened on a helper thread with a descriptor table of its own and
    // handed over to this process's table under the lock. In a process of one
    // thread (nobody to fork meanwhile; a forked child, for one), or where no such
    // thread can be had, the file is opened here.
    const NoCancel noCancel;
    int opened = -1, error = ENOENT;
    bool aside = false;
    // The procfs read takes the lock, so that no fork copies its descriptor.
    bool alone = false;
    if (name) {
        std::lock_guard<std::mutex> lock(fields_);
        alone = OnlyThread();
    }
    if (name && !alone && StartHandover()) {
        OpenAside job{name->c_str(), handover_[1]};
        sigset_t all, was;
        sigfillset(&all);
        // The helper takes no signal: the application's handlers expect its own threads.
        ::pthread_sigmask(SIG_SETMASK, &all, &was);
        pthread_attr_t attr;
        pthread_t helper;
        aside = ::pthread_attr_init(&attr) == 0;
        if (aside) {
            ::pthread_attr_setstacksize(&attr, kHelperStack);  // a small one: the helper makes four calls
            aside = ::pthread_create(&helper, &attr, OpenOnATableOfItsOwn, &job) == 0;
            ::pthread_attr_destroy(&attr);
        }
        ::pthread_sigmask(SIG_SETMASK, &was, nullptr);
        if (aside) ::pthread_join(helper, nullptr);
    }
    // The number and what it names change with the name, in one hold of the lock.
    const auto take = [&](int fd) {
        const FileId id = FileId::Of(fd);
        name_ = std::move(name);
        if (auto hook = g_halfway.load(std::memory_order_relaxed)) hook();
        closing_ = fd_;
        closingId_ = id_;
        fd_ = fd;
        id_ = id;
    };
    bool taken = false;
    {
        std::lock_guard<std::mutex> lock(fields_);
        // A file opened aside that never came is opened here again: it exists now, so
        // that open makes nothing, and it fails with the real reason when it fails.
        bool lost = false;
        if (aside) opened = TakeHandedOver(&error, &lost);
        EndHandover();
        if (!name || (aside && error != kNoTable && !lost)) {
            take(opened);
            taken = true;
        }
    }
    if (!taken) {
        opened = AboveStandard(OpenRetried(name->c_str()));
        error = errno;
        std::lock_guard<std::mutex> lock(fields_);
        take(opened);
    }
    CloseTheClosing();  // the file that was open before
    errno = error;
    return opened >= 0;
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
        const ssize_t n = HeldWrite(fd_, data, size);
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

bool LineFile::WriteWhole(const char* data, size_t size, bool* notOpened) {
    partLeft_ = false;
    ssize_t n = WriteReopening(data, size, notOpened);
    if (n < 0) return false;
    if (static_cast<size_t>(n) == size) return true;
    if (auto hook = g_short.load(std::memory_order_relaxed)) hook();
    struct stat st {};
    if (id_.NamedBy(fd_) && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) {
        // A full file system or the size limit: the part that went in is taken back,
        // so that the file never ends in part of a line. Every write goes to the end
        // (O_APPEND), so the part ends where the file's offset stands now. Another
        // process that shares the file may have appended a line after it since: the
        // file is cut only while the part is still its end, and else left as it is
        // (cutting would take the other line too).
        const off_t end = ::lseek(fd_, 0, SEEK_CUR);
        partLeft_ = !TakeBackPart(fd_, n);
        errno = WhyShort(end);
        return false;
    }
    // A pipe, a terminal or a socket took part of the line: the rest follows it.
    for (size_t done = static_cast<size_t>(n); done < size; done += static_cast<size_t>(n)) {
        n = Write(data + done, size - done);
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
    }
    return true;
}

void LineFile::AcrossFork(ForkStage stage) {
    if (stage == ForkStage::kChild) {
        if (closing_ >= 0) CloseIfNamed(closing_, closingId_);
        closing_ = -1;
        // The handover of a file that a parent's thread is opening: the file itself
        // never comes to the child.
        EndHandover();
        RenewInChild(turn_);
    }
    HoldAcrossFork(fields_, stage);
}

}  // namespace plat

// Named shared sections in the per-user runtime directory.
#include "platform/section.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/sysdir.h"

namespace plat {
namespace {

int OpenPrivateFile(const std::string& path) {
    return open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
}

int Flock(int fd, int op) {
    int r;
    do r = flock(fd, op);
    while (r != 0 && errno == EINTR);
    return r;
}

// An exclusive lock on the opener gate, released (and closed) on scope exit.
class GateLock {
public:
    explicit GateLock(const std::string& path) : fd_(OpenPrivateFile(path)) {
        if (fd_ >= 0 && Flock(fd_, LOCK_EX) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~GateLock() {
        if (fd_ >= 0) close(fd_);
    }
    GateLock(const GateLock&) = delete;
    GateLock& operator=(const GateLock&) = delete;
    bool held() const { return fd_ >= 0; }

private:
    int fd_;
};

}  // namespace

SharedSection::~SharedSection() { Close(); }

bool SharedSection::Open(const char* name, size_t size, const std::function<void(void*)>& init) {
    Close();
    if (!name || !*name || std::strchr(name, '/') || size == 0) return false;
    const std::string dir = RuntimeDirectory();
    if (dir.empty()) return false;
    const std::string base = dir + "/trovan-section-" + name;

    GateLock gate(base + ".lock");
    if (!gate.held()) return false;

    int fd = OpenPrivateFile(base);
    if (fd < 0) return false;
    struct stat st {};
    // Nobody else holds the section when the exclusive lock is free: start it afresh.
    const bool first = Flock(fd, LOCK_EX | LOCK_NB) == 0;
    bool ok = fstat(fd, &st) == 0 && st.st_uid == getuid();
    if (ok && first) ok = ftruncate(fd, 0) == 0 && ftruncate(fd, static_cast<off_t>(size)) == 0;
    if (ok && !first) ok = static_cast<size_t>(st.st_size) >= size;
    void* view = ok ? mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
    if (view == MAP_FAILED) {
        close(fd);
        return false;
    }
    if (first && init) init(view);
    // Converting the lock is not atomic, but no other opener passes the gate meanwhile.
    if (Flock(fd, LOCK_SH) != 0) {
        munmap(view, size);
        close(fd);
        return false;
    }
    data_ = view;
    size_ = size;
    created_ = first;
    fd_ = fd;
    return true;
}

void SharedSection::Close() {
    if (data_) munmap(data_, size_);
    if (fd_ >= 0) close(fd_);
    data_ = nullptr;
    size_ = 0;
    created_ = false;
    fd_ = -1;
}

}  // namespace plat

// Descriptors kept above the standard three, known by the file they name.
#include "platform/descriptors.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plat {

int AboveStandard(int fd) {
    if (fd < 0 || fd > STDERR_FILENO) return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    const int error = errno;
    ::close(fd);
    errno = error;
    return moved;
}

FileId FileId::Of(int fd) {
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) return {};
    return {st.st_dev, st.st_ino, true};
}

bool FileId::NamedBy(int fd) const {
    struct stat st {};
    return known && fd >= 0 && ::fstat(fd, &st) == 0 && st.st_dev == dev && st.st_ino == ino;
}

bool CloseIfNamed(int fd, const FileId& id) {
    if (!id.NamedBy(fd)) return false;
    ::close(fd);
    return true;
}

}  // namespace plat

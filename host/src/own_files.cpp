/*
 * Identifies files by device and inode number from lstat, so that a path is unlinked only if it
 * still names the same file that was recorded earlier.
 */
#include "host/own_files.h"

#include <sys/stat.h>
#include <unistd.h>

namespace host {

const char* FileKind(mode_t mode) {
    if (S_ISREG(mode)) return "a regular file";
    if (S_ISLNK(mode)) return "a symbolic link";
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    // Also covers a mode that matches none of the tests above.
    return "not a regular file";
}

plat::FileId FileAt(const std::string& path) {
    struct stat st {};
    // lstat describes a symbolic link itself rather than its target.
    if (::lstat(path.c_str(), &st) != 0) return {};
    return {st.st_dev, st.st_ino, true};
}

bool UnlinkIfStill(const std::string& path, const plat::FileId& id) {
    const plat::FileId now = FileAt(path);
    // Both identities must be known and equal before unlinking.
    return id.known && now.known && now.dev == id.dev && now.ino == id.ino && ::unlink(path.c_str()) == 0;
}

}  // namespace host

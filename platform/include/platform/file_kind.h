// What a path names when it is not the regular file that was looked for, in words.
#pragma once

#include <sys/stat.h>

namespace plat {

// "a directory", "a character device", "a block device", "a FIFO", "a socket", or
// "not a regular file" for anything else.
inline const char* FileKind(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

}  // namespace plat

#include "host/own_files.h"

#include <sys/stat.h>
#include <unistd.h>

namespace host {

plat::FileId FileAt(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return {};
    return {st.st_dev, st.st_ino, true};
}

bool UnlinkIfStill(const std::string& path, const plat::FileId& id) {
    const plat::FileId now = FileAt(path);
    return id.known && now.known && now.dev == id.dev && now.ino == id.ino && ::unlink(path.c_str()) == 0;
}

}  // namespace host

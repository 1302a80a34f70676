// Counting what a process holds, from its /proc folders.
#pragma once

#include <dirent.h>

#include <string>

namespace testdrv {

// Entries of a /proc folder: a process's descriptors or threads; -1 when it cannot be read.
inline int EntriesOf(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return -1;
    int n = 0;
    while (const dirent* entry = ::readdir(dir))
        if (entry->d_name[0] != '.') ++n;
    ::closedir(dir);
    return n;
}

}  // namespace testdrv

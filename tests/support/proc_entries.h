// Counting what a process holds, from its /proc folders.
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <fstream>
#include <iterator>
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

// Whether thread `tid` of this process is asleep in the kernel (waiting for a lock,
// a reply, room to write).
inline bool ThreadAsleep(pid_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t name = stat.rfind(')');  // the state follows the command's name
    return name != std::string::npos && name + 2 < stat.size() && stat[name + 2] == 'S';
}

}  // namespace testdrv

// Counting what a process holds, from its /proc folders.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>

namespace testdrv {

// The text of a /proc file; "" when it cannot be read. A thread or process that has
// just ended fails the read with ESRCH, which a file stream's buffer would throw.
inline std::string ProcText(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "";
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            text.append(buffer, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            ::close(fd);
            return n == 0 ? text : "";
        }
    }
}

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

// The state letter of thread `tid` of process `pid` ('S' while it sleeps in the
// kernel: waiting for a lock, a reply, room to write), or '?'.
inline char ThreadState(pid_t pid, pid_t tid) {
    const std::string stat = ProcText("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/stat");
    const size_t name = stat.rfind(')');  // the state follows the command's name
    return name == std::string::npos || name + 2 >= stat.size() ? '?' : stat[name + 2];
}
// The same for thread `tid` of this process.
inline char ThreadState(pid_t tid) { return ThreadState(::getpid(), tid); }

inline bool ThreadAsleep(pid_t tid) { return ThreadState(tid) == 'S'; }

// The system call thread `tid` of process `pid` is in now: -1 when it is in none,
// -2 while it runs or when that cannot be read.
inline long SystemCallOf(pid_t pid, pid_t tid) {
    std::istringstream in(ProcText("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/syscall"));
    long number = -2;
    return in >> number ? number : -2;
}
// The same for thread `tid` of this process.
inline long SystemCallOf(pid_t tid) { return SystemCallOf(::getpid(), tid); }

// Whether the main thread of process `pid` sleeps in an open, as the open of a FIFO
// waits for its other end ('S'; a look-up that waits for the disk is 'D').
inline bool WaitsInOpen(pid_t pid) {
    const long number = SystemCallOf(pid, pid);
    bool open = number == SYS_openat;
#ifdef SYS_open
    open = open || number == SYS_open;
#endif
    return open && ThreadState(pid, pid) == 'S';
}

// Whether some thread of this process is in system call `call` now (a thread that
// the library starts for a wait of its own, for one).
inline bool SomeThreadIn(long call) {
    DIR* dir = ::opendir("/proc/self/task");
    if (dir == nullptr) return false;
    bool found = false;
    while (const dirent* entry = ::readdir(dir))
        if (entry->d_name[0] != '.' && SystemCallOf(static_cast<pid_t>(std::stol(entry->d_name))) == call) found = true;
    ::closedir(dir);
    return found;
}

// The first argument of system call `call` (the descriptor it waits on) while thread
// `tid` of this process is in that call; -1 otherwise.
inline long FirstArgumentIn(pid_t tid, long call) {
    std::istringstream in(ProcText("/proc/self/task/" + std::to_string(tid) + "/syscall"));
    long seen = -2;
    std::string first;
    if (!(in >> seen >> first) || seen != call) return -1;
    return static_cast<long>(std::stoul(first, nullptr, 16));
}

// Each thread of process `pid` and its name (/proc/PID/task/TID/comm).
inline std::map<pid_t, std::string> ThreadNames(pid_t pid) {
    std::map<pid_t, std::string> names;
    const std::string task = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = ::opendir(task.c_str());
    if (dir == nullptr) return names;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        std::istringstream in(ProcText(task + "/" + entry->d_name + "/comm"));
        std::string name;
        if (std::getline(in, name)) names[static_cast<pid_t>(std::atoi(entry->d_name))] = name;
    }
    ::closedir(dir);
    return names;
}

// The thread of process `pid` named `name`; -1 when there is none.
inline pid_t ThreadNamed(pid_t pid, const std::string& name) {
    for (const auto& [tid, named] : ThreadNames(pid))
        if (named == name) return tid;
    return -1;
}

// How often thread `tid` of process `pid` has given up the processor to wait
// (voluntary_ctxt_switches): each wake-up of a sleeping thread adds one. -1 when
// it cannot be read.
inline long long VoluntarySwitches(pid_t pid, pid_t tid) {
    std::istringstream in(ProcText("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/status"));
    std::string key;
    long long value = -1;
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        if (fields >> key && key == "voluntary_ctxt_switches:" && fields >> value) return value;
    }
    return -1;
}

// Field `wanted` (counted from 1) of the stat line of thread `tid` of process `pid`;
// "" when it cannot be read.
inline std::string ThreadStatField(pid_t pid, pid_t tid, int wanted) {
    const std::string stat = ProcText("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/stat");
    const size_t name = stat.rfind(')');
    if (name == std::string::npos) return "";
    std::istringstream fields(stat.substr(name + 2));
    std::string field;
    for (int k = 3; fields >> field; ++k)
        if (k == wanted) return field;
    return "";
}

// The scheduling policy of thread `tid` of process `pid` (stat field 41: 0
// SCHED_OTHER, 1 SCHED_FIFO); -1 when it cannot be read.
inline int ThreadPolicy(pid_t pid, pid_t tid) {
    const std::string field = ThreadStatField(pid, tid, 41);
    return field.empty() ? -1 : std::atoi(field.c_str());
}

// Whether thread `tid` of process `pid` runs with real-time means now, its own or
// lent by a waiter it keeps waiting (stat field 18, the priority it runs at, is
// negative for those only).
inline bool RunsRealTime(pid_t pid, pid_t tid) {
    const std::string field = ThreadStatField(pid, tid, 18);
    return !field.empty() && std::atoi(field.c_str()) < 0;
}

}  // namespace testdrv

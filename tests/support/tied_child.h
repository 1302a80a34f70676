// Child processes of a test that end with it. A test process that crashes runs no
// destructor: a host it started would live on, holding the test's standard error,
// which is ctest's pipe, and ctest would wait for its time-out. The child therefore
// asks the kernel for SIGKILL when its parent goes.
//
// The kernel sends that signal when the thread that forked the child ends, not the
// process. The fork is made on the main thread, which lives as long as the process;
// a call from another thread has it made on a thread kept for that, which never ends.
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace testdrv {

namespace tied_detail {

// Forks on this thread; `child` runs in the child (it execs or _exits).
inline pid_t ForkHere(const std::function<void()>& child) {
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(126);  // the parent went before the request
        child();
        ::_exit(127);
    }
    return pid;
}

// The thread that forks for the other threads. Never destroyed: it outlives every
// child it forked.
class Forker {
public:
    Forker() { std::thread([this] { Serve(); }).detach(); }
    pid_t Fork(const std::function<void()>& child) {
        std::lock_guard<std::mutex> one(call_);  // one fork at a time
        std::unique_lock<std::mutex> lock(mutex_);
        job_ = &child;
        wake_.notify_all();
        done_.wait(lock, [&] { return job_ == nullptr; });
        return pid_;
    }

private:
    void Serve() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return job_ != nullptr; });
            pid_ = ForkHere(*job_);
            job_ = nullptr;
            done_.notify_all();
        }
    }
    std::mutex call_, mutex_;
    std::condition_variable wake_, done_;
    const std::function<void()>* job_ = nullptr;
    pid_t pid_ = -1;
};

}  // namespace tied_detail

// Forks a child that runs `child` (built to exec, or _exit) and is killed when this
// process ends. The child's pid, or -1.
inline pid_t ForkTiedChild(const std::function<void()>& child) {
    if (static_cast<pid_t>(::syscall(SYS_gettid)) == ::getpid()) return tied_detail::ForkHere(child);
    // One forker per process: a forked copy of this process has none of its threads.
    static tied_detail::Forker* forker = nullptr;
    static pid_t owner = 0;
    static std::mutex mutex;
    tied_detail::Forker* mine;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (forker == nullptr || owner != ::getpid()) {
            forker = new tied_detail::Forker;
            owner = ::getpid();
        }
        mine = forker;
    }
    return mine->Fork(child);
}

// Stops the child `pid` (SIGSTOP) and returns once it has stopped: a stop takes
// each of its threads as it next runs, so without the wait a thread of it could
// still serve what the test sends after the stop. False when `pid` is no child of
// this process that could be stopped.
inline bool StopChild(pid_t pid) {
    if (pid <= 0 || ::kill(pid, SIGSTOP) != 0) return false;
    int status = 0;
    pid_t got;
    while ((got = ::waitpid(pid, &status, WUNTRACED)) < 0 && errno == EINTR) {
    }
    return got == pid && WIFSTOPPED(status);
}

}  // namespace testdrv

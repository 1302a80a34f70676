#include "host/run.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include <cstdio>

namespace host {

namespace {
sigset_t StopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);  // a closed terminal
    return set;
}
}  // namespace

void OpenStandardDescriptors() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int null = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (null >= 0 && null != fd) {
            ::dup2(null, fd);
            ::close(null);
        }
    }
}

void BlockStopSignals() {
    sigset_t set = StopSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int RunHost(Host& host, std::vector<Board> boards) {
    std::string error;
    if (!host.Start(error)) {
        std::fprintf(stderr, "trovan-host: %s\n", error.c_str());
        return 1;
    }
    for (Board& board : boards) {
        if (host.AddBoard(std::move(board), error) < 0) {
            std::fprintf(stderr, "trovan-host: %s\n", error.c_str());
            host.Shutdown();
            return 1;
        }
    }
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    sigset_t set = StopSignals();
    int signal = 0;
    while (sigwait(&set, &signal) != 0) {
    }
    host.Shutdown();
    return 0;
}

}  // namespace host

// A call made in a child process, so that a call that hangs fails the test instead
// of hanging it: the child sends back what the call answered.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>

#include "tied_child.h"

namespace testdrv {

// What `call` answered in a child of this process; nothing when it gave no answer
// within `waitMs` (the child is killed then).
inline std::optional<std::string> AnswerFromChild(const std::function<std::string()>& call, int waitMs = 30000) {
    int back[2];
    if (::pipe(back) != 0) return std::nullopt;
    const pid_t child = ForkTiedChild([&] {
        ::close(back[0]);
        const std::string answer = call();
        (void)!::write(back[1], answer.data(), answer.size());
        ::_exit(0);
    });
    ::close(back[1]);
    pollfd p{back[0], POLLIN, 0};
    const bool answered = child > 0 && ::poll(&p, 1, waitMs) == 1;
    if (child > 0 && !answered) ::kill(child, SIGKILL);
    if (child > 0) ::waitpid(child, nullptr, 0);
    std::string answer;
    char buf[512];
    for (ssize_t n; answered && (n = ::read(back[0], buf, sizeof buf)) > 0;) answer.append(buf, static_cast<size_t>(n));
    ::close(back[0]);
    if (!answered) return std::nullopt;
    return answer;
}

}  // namespace testdrv

// The firmware's command table outlives the process's static objects: the board's
// threads are not joined when a process exits, and one may still take a command then.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "firmware/commands.h"

namespace board {
namespace {

constexpr uint16_t kNodeInfoToDriver = 198;

// The exit handler is registered before the table is first used, so it runs after
// every static object made since has been destroyed.
TEST(CommandTable, StillServesWhileTheProcessExits) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::atexit([] { ::_exit(FindCommand(kNodeInfoToDriver) != nullptr ? 0 : 3); });
        if (FindCommand(kNodeInfoToDriver) == nullptr) ::_exit(2);
        std::exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace board

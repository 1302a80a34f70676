// trovan-logd's stop signals: each of them, a closed terminal's SIGHUP among them,
// stops the server cleanly, with status 0 and its socket removed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <string>

#include "../support/wait_for.h"
#include "log_test_util.h"
#include "platform/pipe.h"

namespace {

TEST(LogServerSignals, EachStopSignalStopsTheServerCleanly) {
    const std::string dir = logtest::MakeTempDir();
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        const std::string pipe = "logd-signal-" + std::to_string(signal);
        logtest::LogServer server(pipe, dir + "/" + pipe + ".log");
        ASSERT_TRUE(server.WaitListening());
        ASSERT_EQ(::kill(server.Pid(), signal), 0);
        // Ended (not yet reaped, so that Stop reads its status).
        EXPECT_TRUE(testdrv::WaitFor(
            [&] {
                siginfo_t info{};
                return ::waitid(P_PID, static_cast<id_t>(server.Pid()), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                       info.si_pid == server.Pid();
            },
            std::chrono::seconds(30)));
        EXPECT_EQ(server.Stop(), 0);
        struct stat st {};
        EXPECT_NE(::lstat(plat::PipePath(pipe).c_str(), &st), 0) << "the socket was left";
    }
}

}  // namespace

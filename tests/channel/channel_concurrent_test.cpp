// Concurrency across the channel: pending requests and cancellation, several
// threads on one handle, several client processes, clients and hosts that die or
// stop while the driver holds a request.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <map>
#include <thread>
#include <vector>

#include "guarded.h"
#include "rounds.h"
#include "transport_fixture.h"

namespace channeltest {
namespace {

using namespace testdrv;

// A pending request cancelled by its handle's close reaches its thread as −60;
// a pending request of another handle is not touched.
TEST_F(TransportTest, CloseCancelsOnlyThatHandlesPendingRequest) {
    CVexaKORDWdmMgr other;
    int lastError = 0, count = 0;
    ASSERT_TRUE(other.OpenDevices(0, &lastError, &count));
    uint32_t before = Executed();
    int32_t cancelled = 1, survived = 1;
    std::thread a([&] { cancelled = mgr_.SendRequest(0, kPendForever); });
    std::thread b([&] { survived = other.SendRequest(0, kPendLater, 150, 55); });
    WaitExecuted(before + 2);
    mgr_.CloseDevices();
    a.join();
    b.join();
    EXPECT_EQ(cancelled, -60);
    EXPECT_EQ(survived, 55);
    other.CloseDevices();
}

// Threads that loop requests while another closes the devices: every request that
// the close overtook ends as after the close (4319), also when it had found its
// handle before the close took it and reached the connection after the close began,
// whether before or after its send; none as a broken connection (1167). Rounds of
// open, loop and close meet that window again and again (fewer on a slow machine,
// within a time budget well inside the test's limit); the kinds met are shown.
TEST_F(TransportTest, RequestsThatACloseOvertookEndAsAfterTheClose) {
    constexpr int kThreads = 3;
    const Rounds rounds(300, 60, std::chrono::seconds(15));
    std::map<uint32_t, int> ends;  // the first failure of each thread in each round
    for (int round = 0; rounds.Run(round); ++round) {
        if (round > 0) {
            int lastError = 0, count = 0;
            ASSERT_TRUE(mgr_.OpenDevices(0, &lastError, &count)) << round;
        }
        std::atomic<int> calls{0};
        uint32_t raised[kThreads] = {};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                for (;;) {
                    raised[t] = Raised([&] { mgr_.SendRequest(0, kImmediate, 1); });
                    if (raised[t] != 0) return;
                    ++calls;
                }
            });
        while (calls < kThreads) std::this_thread::yield();
        mgr_.CloseDevices();
        for (std::thread& t : threads) t.join();
        for (uint32_t code : raised) ++ends[code];
    }
    for (const auto& [code, count] : ends)
        EXPECT_EQ(code, plat::kErrorDeviceNotAvailable) << count << " requests ended with " << code;
}

TEST_F(TransportTest, HostKilledMidRequestFailsTheWaiterAndLaterRequests) {
    uint32_t before = Executed();
    uint32_t raised = 0;
    std::thread waiter([&] { raised = Raised([&] { mgr_.SendRequest(0, kPendForever); }); });
    WaitExecuted(before + 1);
    host_->Kill();
    waiter.join();
    EXPECT_EQ(raised, plat::kErrorDeviceNotConnected);
    EXPECT_EQ(Raised([&] { mgr_.SendRequest(0, kBusy); }), plat::kErrorDeviceNotConnected);
}

// Threads of one process share a handle; each completion reaches its own waiter,
// immediate and pending ones mixed.
TEST_F(HostFixture, ThreadsOnOneHandleGetTheirOwnReplies) {
    plat::DeviceHandle h = Open();
    constexpr int kThreads = 8, kCalls = 100;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kCalls; ++i) {
                int32_t reply[3] = {};
                int32_t base = t * 1000 + i;
                bool pend = i % 10 == 0;
                auto rec = pend ? Record(kPendLater, {1, static_cast<DF_SLOT>(base)})
                                : Record(kImmediate, {static_cast<DF_SLOT>(base)});
                CallResult r = Call(h, rec.data(), DF_REQUEST_SIZE, reply, sizeof reply);
                bool ok = r.completion == 0 &&
                          (pend ? reply[0] == base
                                : reply[0] == DSP_IMD_REPLY_OK && reply[1] == base + 1 && reply[2] == base + 2);
                if (!ok) ++wrong;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
    plat::CloseDevice(h);
}

// Runs `body` in a child process; its exit status.
template <class F>
pid_t Fork(F body) {
    pid_t pid = ::fork();
    if (pid == 0) ::_exit(body() ? 0 : 1);
    return pid;
}

TEST_F(HostFixture, TwoClientProcessesAtOnce) {
    auto client = [this](int base) {
        return [this, base] {
            plat::DeviceHandle h = plat::OpenDevice(path_);
            if (h == plat::kInvalidHandle) return false;
            for (int i = 0; i < 200; ++i) {
                int32_t variable = 0;
                auto rec = Record(kAnswerWrite, {Addr(&variable), static_cast<DF_SLOT>(base + i)});
                int32_t status = 0;
                CallResult r = Call(h, rec.data(), DF_REQUEST_SIZE, &status, 4);
                if (!r.dispatchOk || variable != base + i) return false;
            }
            return plat::CloseDevice(h);
        };
    };
    pid_t a = Fork(client(10000));
    pid_t b = Fork(client(20000));
    for (pid_t pid : {a, b}) {
        int status = -1;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
}

TEST_F(HostFixture, ClientKilledMidRequestLeavesTheHostServing) {
    uint32_t before = Executed();
    pid_t child = Fork([this] {
        plat::DeviceHandle h = plat::OpenDevice(path_);
        auto rec = Record(kPendForever);
        int32_t status = 0;
        Call(h, rec.data(), DF_REQUEST_SIZE, &status, 4);
        return false;
    });
    WaitExecuted(before + 1);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // The dead client's handle was cleaned up and closed; others go on.
    plat::DeviceHandle h = Open();
    int32_t variable = 0;
    auto rec = Record(kAnswerWrite, {Addr(&variable), 9});
    int32_t status = 0;
    EXPECT_TRUE(Call(h, rec.data(), DF_REQUEST_SIZE, &status, 4).dispatchOk);
    EXPECT_EQ(variable, 9);
    plat::CloseDevice(h);
}

// A stop while the driver holds a request that writes its caller's variable: the
// device's stop, its removal and the host's own stop end only the reading side of
// each connection, so the call gets its reply once the handler has written, and
// nothing reaches the variable after the call returned. (Were the client's stream
// ended at once, the call would return -1167 and the handler, which writes as late
// as it can, would write after it.)
TEST_F(HostFixture, AStopLetsAHeldHandlerWriteBeforeTheCallReturns) {
    constexpr uint32_t kWritten = 0x600DF00Du, kGivenUp = 0xA5A5A5A5u;
    struct Case {
        const char* name;
        std::function<void(HostProcess&)> stop;  // returns once the host is done with the device
    } cases[] = {
        {"stop 0", [](HostProcess& host) { EXPECT_EQ(host.Control("stop 0"), "ok"); }},
        {"remove 0", [](HostProcess& host) { EXPECT_EQ(host.Control("remove 0"), "ok"); }},
        {"SIGTERM",
         [](HostProcess& host) {
             const int status = host.Terminate(SIGTERM);
             EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host_.reset();
        host_ = std::make_unique<HostProcess>(TROVAN_TEST_HOST);
        ASSERT_TRUE(host_->Ready());
        std::vector<std::string> paths;
        ASSERT_TRUE(plat::EnumerateDeviceInterfaces(TROVAN_INTERFACE_CLASS, paths));
        ASSERT_EQ(paths.size(), 1u);
        path_ = paths[0];
        CVexaKORDWdmMgr mgr;
        int lastError = 0, count = 0;
        ASSERT_TRUE(mgr.OpenDevices(0, &lastError, &count));

        Guarded variable;
        const uint32_t before = Executed();
        uint32_t raised = 0, atReturn = 0;
        int status = 1;
        std::thread caller([&] {
            try {
                status = mgr.SendRequest(0, kWriteLateOnStop, variable.Address(), kWritten, kGivenUp);
            } catch (const plat::RaisedError& e) {
                raised = e.code;
            }
            atReturn = variable.value;
            variable.value = kGivenUp;  // the call is over: nobody may write here any more
        });
        WaitExecuted(before + 1);
        c.stop(*host_);
        caller.join();
        EXPECT_EQ(raised, 0u);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(atReturn, kWritten) << "the call returned before its handler wrote";
        EXPECT_EQ(variable.value, kGivenUp) << "the variable was written after the call returned";
        EXPECT_TRUE(variable.Intact());
        mgr.CloseDevices();
    }
}

}  // namespace
}  // namespace channeltest

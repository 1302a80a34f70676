// Region locks taken through the raw id: the grant wait that the caller names is
// bounded (the mailbox lock is never held longer), and what a handle requested and
// still holds is released when that handle is cleaned up, so a service program that
// dies leaves the board usable.
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "board/registers.h"
#include "driver_host.h"
#include "trovan/trovan.h"

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

class RawRegion : public DriverHostTest {
protected:
    static void Open(CVexaKORDWdmMgr& mgr) {
        int lastError = 0, count = 0;
        ASSERT_TRUE(mgr.OpenDevices(0, &lastError, &count));
        ASSERT_EQ(count, 1);
    }
    static double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }
};

// A mask the board never grants (bit 16 is outside the request register) with counts
// up to the largest a caller can name: the driver ends the wait after at most 500
// polls and 2 ms, and another handle's request meanwhile is not kept waiting behind
// it. Judged against the time the asked polls of 1 µs would take at the least
// (halved, and at most a minute), which a crowded machine does not bring a bounded
// wait near.
TEST_F(RawRegion, AGrantWaitIsBoundedWhateverTheCallerAsks) {
    auto unboundedMs = [](uint32_t passes) { return std::min(passes / 1000.0 / 2, 60000.0); };
    for (uint32_t passes : {30000000u, 0xFFFFFFFFu}) {
        const auto start = Clock::now();
        EXPECT_EQ(g_WdmMgr.SendRequest(0, DF_DPRAM_BUSY_ENABLE, 0x10000u, 1, passes), 0);
        EXPECT_LT(Ms(Clock::now() - start), unboundedMs(passes)) << passes;
    }
    CVexaKORDWdmMgr other;
    Open(other);
    std::atomic<bool> stop{false};
    std::thread waiter([&] {
        while (!stop) g_WdmMgr.SendRequest(0, DF_DPRAM_BUSY_ENABLE, 0x10000u, 1, 0xFFFFFFFFu);
    });
    double worst = 0;
    uint32_t word = 0;
    for (int i = 0; i < 50; ++i) {
        const auto start = Clock::now();
        ASSERT_EQ(other.SendRequest(0, DF_GN_GET_COMM_STATES, 0, 1, &word), 0);
        worst = std::max(worst, Ms(Clock::now() - start));
    }
    stop = true;
    waiter.join();
    EXPECT_LT(worst, unboundedMs(0xFFFFFFFFu));
    other.CloseDevices();
    g_WdmMgr.SendRequest(0, DF_DPRAM_BUSY_DISABLE, 0xFFFFFFFFu);
}

// A stop signal is obeyed while a client keeps asking for waits without end.
TEST_F(RawRegion, TheHostStopsWhileAClientAsksForEndlessWaits) {
    std::atomic<bool> stop{false};
    std::thread waiter([&] {
        while (!stop) {
            if (RawStatus([] { return g_WdmMgr.SendRequest(0, DF_DPRAM_BUSY_ENABLE, 0x10000u, 1, 0xFFFFFFFFu); }) != 0)
                break;
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto start = Clock::now();
    const int status = host_->Terminate();
    stop = true;
    waiter.join();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_LT(Ms(Clock::now() - start), 5000.0);
}

// Region bits held through the raw id stay requested while the handle lives. With
// the delayed-reply region held the DSP cannot post a reply, so
// a delayed command waits (it would end in a time-out). The handle's clean-up (its
// program died) releases them, and the waiting command completes.
TEST_F(RawRegion, AHandlesHeldRegionsAreReleasedAtItsCleanUp) {
    const uint32_t boardRegs = MemoryBase(board::kWindowRegisters);
    auto requested = [&] {
        uint32_t bits = 0;
        EXPECT_EQ(g_WdmMgr.SendRequest(0, DF_READ_MEM_PORT_DW, boardRegs, board::kRegLockRequest / 4, &bits), 0);
        return bits;
    };
    CVexaKORDWdmMgr service, other;
    Open(service);
    Open(other);
    ASSERT_EQ(service.SendRequest(0, DF_DPRAM_BUSY_ENABLE, board::kRegionDspToPc, 0, 0), 0);
    // A second handle holding the same bit keeps it when the first goes.
    ASSERT_EQ(other.SendRequest(0, DF_DPRAM_BUSY_ENABLE, board::kRegionDspToPc | 0x100u, 0, 0), 0);
    other.CloseDevices();
    EXPECT_EQ(requested() & board::kRegionDspToPc, board::kRegionDspToPc);
    EXPECT_EQ(requested() & 0x100u, 0u);

    const uint8_t counter = CommandCounter();
    std::atomic<int> result{1};
    std::atomic<bool> done{false};
    std::thread waiting([&] {
        result = AsExport([] { return g_WdmMgr.SendRequest(0, DF_GN_SET_COMM_STATES, 0, 1, 0); });
        done = true;
    });
    WaitCommandsTaken(counter, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(done.load());  // the reply cannot be posted
    service.CloseDevices();
    waiting.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_EQ(requested() & board::kRegionDspToPc, 0u);
    EXPECT_EQ(TraceLines("released region bits", 2), 2u);
}

// A region released through DF_DPRAM_BUSY_DISABLE is no longer the handle's: its
// clean-up has nothing left to release.
TEST_F(RawRegion, ARegionReleasedByTheClientIsNotReleasedAgain) {
    CVexaKORDWdmMgr service;
    Open(service);
    ASSERT_EQ(service.SendRequest(0, DF_DPRAM_BUSY_ENABLE, board::kRegionDspToPc, 0, 0), 0);
    ASSERT_EQ(service.SendRequest(0, DF_DPRAM_BUSY_DISABLE, board::kRegionDspToPc), 0);
    service.CloseDevices();
    EXPECT_EQ(TraceLines("released region bits"), 0u);
}

}  // namespace
}  // namespace e2e

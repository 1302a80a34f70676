// Start, stop, start again and remove: nothing of a start is left behind. The
// device's own timer, interrupt path and thread run here (wall time).
#include <gtest/gtest.h>

#include <string>

#include "board/registers.h"
#include "driver_harness.h"

namespace vexa {
namespace {

struct Baseline {
    uint32_t threads = kx::LiveSystemThreadCount();
    uint32_t timers = kx::LiveTimerCount();
};

TEST(Lifecycle, StartStopStartRemoveLeavesNothing) {
    const Baseline base;
    {
        DriverHarness h(Clocking::kWallTime);
        ASSERT_EQ(h.Start(), kx::STATUS_SUCCESS);
        EXPECT_EQ(kx::LiveSystemThreadCount(), base.threads + 1);
        EXPECT_GT(kx::PoolUsageOf("Vexa").blocks, 0u);
        h.Board().WaitCycles(5, std::chrono::milliseconds(2000));
        EXPECT_EQ(h.Stop(), kx::STATUS_SUCCESS);
        // Only the real-time status block and its descriptor list outlive a stop.
        EXPECT_EQ(kx::PoolUsageOf("Vexa").blocks, 2u);
        EXPECT_EQ(kx::LiveSystemThreadCount(), base.threads);
        EXPECT_EQ(kx::LiveTimerCount(), base.timers);

        ASSERT_EQ(h.Start(), kx::STATUS_SUCCESS);
        uint32_t value = 0;
        EXPECT_EQ(h.Request(Slots({DF_GN_GET_COMM_STATES, 0, 1, Addr(&value)})).dispatch, kx::STATUS_SUCCESS);
        EXPECT_EQ(h.Remove(), kx::STATUS_SUCCESS);
        EXPECT_EQ(kx::PoolUsageOf("Vexa").blocks, 0u);
        EXPECT_EQ(kx::LiveSystemThreadCount(), base.threads);
        EXPECT_EQ(kx::LiveTimerCount(), base.timers);
        // After the ranges are gone a request touches no register.
        uint8_t buffer[4];
        h.Request(Slots({DF_DPRAM_READ, 0, 4, Addr(buffer)}));
    }
    EXPECT_EQ(kx::PoolUsageOf("Vexa").bytes, 0u);
}

TEST(Lifecycle, StatusTimerTicksWhileStarted) {
    DriverHarness h(Clocking::kWallTime);
    ASSERT_EQ(h.Start(), kx::STATUS_SUCCESS);
    EXPECT_TRUE(h.Until([&] { return h.Device().Counter(kCntTimerRearm) > 0; }));
    EXPECT_TRUE(h.Until([&] { return h.Device().Counter(kCntIsr) > 0; }));
    ASSERT_EQ(h.Stop(), kx::STATUS_SUCCESS);
    const uint32_t runs = h.Device().Counter(kCntTimerRun);
    h.Board().WaitCycles(10, std::chrono::milliseconds(2000));
    EXPECT_EQ(h.Device().Counter(kCntTimerRun), runs);
}

TEST(Lifecycle, AStartWithoutARangeFailsAndReleasesEverything) {
    const Baseline base;
    DriverHarness h;
    board::SimBoard& bus = h.Board();
    kx::ResourceList full = kx::ResourceList::TranslatedFrom(bus);
    std::vector<kx::ResourceDescriptor> fewer;
    unsigned memory = 0;
    for (const kx::ResourceDescriptor& d : full.Descriptors()) {
        if (d.kind == kx::ResourceKind::Memory && memory++ == kMemBoardRegs) continue;  // no "PciMemory5"
        fewer.push_back(d);
    }
    const kx::ResourceList raw(&bus, fewer), translated(&bus, fewer);
    kx::ClearTraceCapture();
    const kx::NTSTATUS status = h.StartWith(raw, translated);
    EXPECT_FALSE(kx::NT_SUCCESS(status));
    EXPECT_EQ(CountTrace("VexaKORDDevice::OnStartDevice Failed to initialize PciMemory5 STATUS "), 1u);
    EXPECT_EQ(kx::LiveSystemThreadCount(), base.threads);
    EXPECT_EQ(kx::LiveTimerCount(), base.timers);
    EXPECT_EQ(kx::PoolUsageOf("Vexa").blocks, 0u);
    // The device can still be started with a complete list.
    EXPECT_EQ(h.Start(), kx::STATUS_SUCCESS);
}

// Region locks granted to the host before the start (a run that ended holding them)
// are released by the start, each with its line.
TEST(Lifecycle, AStartReleasesTheRegionsLeftGranted) {
    DriverHarness h;
    constexpr uint32_t kLeft = board::kRegionRtStatus | board::kRegionPcToDsp | board::kRegionDspToPc |
                               board::kRegionNcsysStatus;
    h.Board().WriteMemory32(board::kWindowRegisters, board::kRegLockRequest, kLeft);
    ASSERT_EQ(h.Board().ReadMemory32(board::kWindowRegisters, board::kRegLockGrant) & kLeft, kLeft);
    kx::ClearTraceCapture();
    ASSERT_EQ(h.Start(), kx::STATUS_SUCCESS);
    EXPECT_EQ(h.Board().ReadMemory32(board::kWindowRegisters, board::kRegLockGrant) & kLeft, 0u);
    for (const char* name : {"dpstRTSTATUS", "dpstPC_TO_DSP", "dpstDSP_TO_PC", "dpstNCSYS_STATUS"})
        EXPECT_EQ(CountTrace(std::string("\n Unlock ") + name), 1u) << name;
}

}  // namespace
}  // namespace vexa

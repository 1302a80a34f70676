// Bridge and board registers as the driver sees them.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <mutex>
#include <set>
#include <thread>

#include "../support/child_answer.h"
#include "fifo_grant.h"
#include "host_side.h"
#include "proc_entries.h"

namespace board {
namespace {

using testing::HostSide;
using testing::kWait;

class Registers : public ::testing::Test {
protected:
    void SetUp() override {
        board_->SetManualCycles(true);  // cycles run when the test runs them (WaitCycles)
        board_->Start();
    }
    void TearDown() override {
        board_->Stop();
        EXPECT_EQ(board_->UnalignedAccessCount(), 0u);
    }
    std::unique_ptr<SimBoard> board_ = SimBoard::MakeDefault();
    HostSide host_{*board_};
};

// A board whose DSP model gets no thread does not start, and says so; it starts
// once a thread can be had. (In a child: its address space is cut to what it uses,
// which leaves no room for a thread's stack.)
TEST(BoardStart, NoThreadForTheDspModelIsRefused) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer needs more address space than this leaves";
#endif
    const std::optional<std::string> answer = testdrv::AnswerFromChild([] {
        std::unique_ptr<SimBoard> board = SimBoard::MakeDefault();
        rlimit space{};
        ::getrlimit(RLIMIT_AS, &space);
        const rlimit given = space;
        std::ifstream status("/proc/self/status");
        unsigned long usedKb = 0;
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmSize:", 0) == 0) usedKb = std::stoul(line.substr(7));
        space.rlim_cur = (usedKb + 2048) * 1024;  // 2 MB more: less than a thread's stack
        if (usedKb == 0 || ::setrlimit(RLIMIT_AS, &space) != 0) return std::string("no limit");
        std::string said = board->Start() ? "started" : "refused";
        ::setrlimit(RLIMIT_AS, &given);
        said += board->Start() ? " started" : " refused";
        board->Stop();
        return said;
    });
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, "refused started");
}

TEST(BoardResources, FiveWindowsOnePortOneInterruptDistinctPerBoard) {
    auto a = SimBoard::MakeDefault();
    auto b = SimBoard::MakeDefault();
    const auto ra = a->Resources();
    const auto rb = b->Resources();
    ASSERT_EQ(ra.size(), 7u);
    for (unsigned i = 0; i < 5; ++i) EXPECT_EQ(ra[i].kind, kx::ResourceKind::Memory) << i;
    EXPECT_EQ(ra[5].kind, kx::ResourceKind::Port);
    EXPECT_EQ(ra[6].kind, kx::ResourceKind::Interrupt);
    EXPECT_GE(ra[1].length, 0x1BC8u);
    EXPECT_GE(ra[4].length, kFdpramWindowOffset + 0x4Cu + 32 * 255);
    std::set<uint32_t> addresses;
    for (const auto* list : {&ra, &rb}) {
        for (const auto& r : *list) {
            if (r.kind != kx::ResourceKind::Interrupt) {
                EXPECT_TRUE(addresses.insert(r.busAddress).second);
            }
        }
    }
    EXPECT_NE(ra[6].busAddress, rb[6].busAddress);
}

TEST(BoardStraps, GpiocDataBitsCarryTheBoardNumberOnceTheLinesAreInputs) {
    for (unsigned id = 0; id < 16; ++id) {
        BoardConfig config = DefaultBoardConfig();
        config.boardId = id;
        SimBoard board(config);
        HostSide host{board};
        host.SetBridge(kBridgeGpioc, host.Bridge(kBridgeGpioc) & ~kGpiocStrapSetupMask);
        const uint32_t gpioc = host.Bridge(kBridgeGpioc);
        const unsigned read = ((gpioc >> 14) & 1) + 2 * ((gpioc >> 17) & 1) + 4 * ((gpioc >> 20) & 1) +
                              8 * ((gpioc >> 23) & 1);
        EXPECT_EQ(read, id);
    }
    // GPIO 4 and 7 high, 5 and 6 low: 9.
    BoardConfig config = DefaultBoardConfig();
    config.boardId = 9;
    SimBoard board(config);
    HostSide host{board};
    host.SetBridge(kBridgeGpioc, host.Bridge(kBridgeGpioc) & ~kGpiocStrapSetupMask);
    EXPECT_EQ(host.Bridge(kBridgeGpioc) & 0x00924000u, (1u << 14) | (1u << 23));
}

TEST(BoardAccess, UnalignedAndOutOfWindowAccessesAreCountedAndDoNothing) {
    auto board = SimBoard::MakeDefault();
    board->WriteMemory32(kWindowDpram, 0x102, 0xDEADBEEF);
    EXPECT_EQ(board->ReadMemory32(kWindowDpram, 0x101), 0xFFFFFFFFu);
    EXPECT_EQ(board->UnalignedAccessCount(), 2u);
    EXPECT_EQ(board->PeekDpram32(0x100), 0u);
    EXPECT_EQ(board->PeekDpram32(0x104), 0u);
    board->WriteMemory32(kWindowDpram, kDpramLength, 1);
    board->WriteMemory32(kWindowRegisters, kFdpramWindowOffset, 1);  // read-only window
    board->ReadMemory32(5, 0);
    board->ReadPort32(1, 0);
    EXPECT_EQ(board->OutOfRangeAccessCount(), 4u);
    EXPECT_EQ(board->PeekFdpram32(0), 0u);
}

TEST_F(Registers, RegionLockIsDeniedWhileTheDspHoldsItAndGrantedWhenItLetsGo) {
    ASSERT_TRUE(board_->HoldRegion(kRegionPcToDsp));
    EXPECT_FALSE(host_.TryLock(kRegionPcToDsp));
    EXPECT_EQ(host_.Reg(kRegLockRequest) & kRegionPcToDsp, kRegionPcToDsp);  // the request stays set
    EXPECT_TRUE(host_.Lock(kRegionNcsysStatus));                             // other regions are free
    board_->ReleaseRegion(kRegionPcToDsp);
    EXPECT_EQ(host_.Reg(kRegLockGrant) & kRegionPcToDsp, kRegionPcToDsp);
    // While the host holds it, the DSP cannot take it.
    EXPECT_FALSE(board_->HoldRegion(kRegionPcToDsp));
    host_.Unlock(kRegionPcToDsp | kRegionNcsysStatus);
    EXPECT_EQ(host_.Reg(kRegLockGrant), 0u);
    EXPECT_EQ(host_.Reg(kRegLockRequest), 0u);
}

TEST_F(Registers, HoldRegionKnobKeepsTheHostOutUntilItIsCleared) {
    std::string error;
    ASSERT_TRUE(board_->SetKnob("hold_region", "0x40", error)) << error;
    ASSERT_TRUE(board_->WaitCycles(2, kWait));
    EXPECT_FALSE(host_.TryLock(kRegionNcsysStatus));
    ASSERT_TRUE(board_->SetKnob("hold_region", "0", error));
    ASSERT_TRUE(board_->WaitCycles(1, kWait));     // the DSP lets go in its next cycle
    EXPECT_TRUE(host_.Lock(kRegionNcsysStatus));  // the pending request is granted
    host_.Unlock(kRegionNcsysStatus);
}

TEST_F(Registers, SourceTwoFiresEveryCycleWhileEnabledAndShowsInIntcsr) {
    ASSERT_TRUE(board_->WaitCycles(2, kWait));
    EXPECT_EQ(host_.Reg(kRegControl) & kControlSource2Pending, 0u);  // disabled: never pending
    EXPECT_EQ(host_.Bridge(kBridgeIntcsr) & kIntcsrLint1Active, 0u);

    host_.SetReg(kRegControl, host_.Reg(kRegControl) | kControlSource2Enable);
    ASSERT_TRUE(board_->WaitCycles(2, kWait));
    EXPECT_NE(host_.Reg(kRegControl) & kControlSource2Pending, 0u);
    EXPECT_NE(host_.Bridge(kBridgeIntcsr) & kIntcsrLint1Active, 0u);
    EXPECT_EQ(host_.Bridge(kBridgeIntcsr) & kIntcsrLint2Active, 0u);

    // Cleared, it comes back with the next cycle.
    host_.SetReg(kRegSource2Clear, 1);
    host_.SetBridge(kBridgeIntcsr, host_.Bridge(kBridgeIntcsr) | 0xC00);
    EXPECT_EQ(host_.Bridge(kBridgeIntcsr) & (kIntcsrLint1Active | 0xC00u), 0u);
    ASSERT_TRUE(board_->WaitCycles(2, kWait));
    EXPECT_NE(host_.Bridge(kBridgeIntcsr) & kIntcsrLint1Active, 0u);
}

TEST_F(Registers, InterruptSinkIsCalledOncePerCycleWhileTheLineIsEnabled) {
    std::mutex mutex;
    std::vector<uint64_t> cycles;  // the cycle count at each call
    board_->SetInterruptSink([&] {
        std::lock_guard lock(mutex);
        cycles.push_back(board_->CycleCount());
        // An ISR claims the interrupt by clearing source 2.
        board_->WriteMemory32(kWindowRegisters, kRegSource2Clear, 1);
    });
    host_.SetReg(kRegControl, kControlSource2Enable);
    ASSERT_TRUE(board_->WaitCycles(3, kWait));
    {
        std::lock_guard lock(mutex);
        EXPECT_TRUE(cycles.empty());  // the bridge does not pass it on yet
    }

    host_.SetBridge(kBridgeIntcsr, host_.Bridge(kBridgeIntcsr) | 0x49);
    ASSERT_TRUE(board_->WaitCycles(6, kWait));
    host_.SetBridge(kBridgeIntcsr, 0);
    ASSERT_TRUE(board_->WaitCycles(1, kWait));
    board_->SetInterruptSink(nullptr);
    ASSERT_GE(cycles.size(), 4u);  // no sink runs any more
    for (size_t i = 1; i < cycles.size(); ++i) EXPECT_EQ(cycles[i], cycles[i - 1] + 1) << i;

    // Disabled in the bridge: no further calls.
    std::atomic<int> calls{0};
    board_->SetInterruptSink([&] { ++calls; });
    ASSERT_TRUE(board_->WaitCycles(3, kWait));
    board_->SetInterruptSink(nullptr);
    EXPECT_EQ(calls.load(), 0);
}

TEST_F(Registers, DspHeldInResetIgnoresTheDoorbellAndRebootsOnRelease) {
    // Let the boot's node-table change be taken so the reboot's shows.
    host_.SetDp(kDpNodeChangeMask, 0);
    ASSERT_TRUE(board_->WaitCycles(2, kWait));
    ASSERT_NE(host_.Dp(kDpStatusWord1) & kStatusNodeTableValid, 0u);

    host_.SetReg(kRegControl, kControlDspReset);
    const uint64_t taken = board_->CommandsTaken();
    host_.Post(40, {1});
    ASSERT_TRUE(board_->WaitCycles(20, kWait));
    EXPECT_EQ(board_->CommandsTaken(), taken);
    uint32_t header = 0;
    ASSERT_TRUE(host_.ReadHeader(header));
    EXPECT_EQ(header >> 24, 1u);

    host_.SetReg(kRegControl, 0);
    ASSERT_TRUE(board_->WaitCycles(2, kWait));
    EXPECT_EQ(host_.Dp(kDpStatusWord1) & kStatusNodeTableValid, 0u);  // a fresh node table is signalled
    EXPECT_EQ(host_.Dp(kDpNodeChangeMask), 0xFFFFFFFFu);
    host_.Ring();
    EXPECT_TRUE(host_.WaitTaken());
}

// A release that the firmware did not see before the DSP went back in reset is not
// a wake-up that stays due: the firmware thread sleeps (it would spin, at real-time
// priority, until the next release) and boots at the next release.
TEST_F(Registers, ADspPutBackInResetBeforeItSawTheReleaseSleepsUntilTheNext) {
    host_.SetReg(kRegControl, kControlDspReset);
    ASSERT_TRUE(board_->WaitCycles(2, kWait));
    host_.SetDp(kDpNodeChangeMask, 0);
    uint64_t woken = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (int round = 0; round < 50 && woken <= 100 && std::chrono::steady_clock::now() < end; ++round) {
        host_.SetReg(kRegControl, 0);                 // a release, and back in reset: most
        host_.SetReg(kRegControl, kControlDspReset);  // often before the firmware looks
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const uint64_t before = board_->FirmwareWakes();  // with manual cycles nothing is due
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        woken = board_->FirmwareWakes() - before;
    }
    EXPECT_LE(woken, 100u) << "the firmware thread kept waking while the DSP was held in reset";

    host_.SetReg(kRegControl, 0);
    ASSERT_TRUE(board_->WaitCycles(2, kWait));
    EXPECT_EQ(host_.Dp(kDpNodeChangeMask), 0xFFFFFFFFu);  // it booted: a fresh node table
}

// The firmware thread plays hardware: it takes SCHED_FIFO where this process may.
TEST_F(Registers, TheFirmwareThreadRunsWithRealTimeMeansWhereTheSystemGrantsThem) {
    ASSERT_TRUE(board_->WaitCycles(1, kWait));
    const bool granted = testdrv::SystemGrantsFifo();
    EXPECT_EQ(board_->FirmwareRealTime(), granted);
    const pid_t thread = testdrv::ThreadNamed(::getpid(), "dsp b0");
    ASSERT_NE(thread, -1);
    EXPECT_EQ(testdrv::ThreadPolicy(::getpid(), thread), granted ? SCHED_FIFO : SCHED_OTHER);
}

}  // namespace
}  // namespace board

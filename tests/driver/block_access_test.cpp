// DPRAM block access through the raw-access ids, with the board's record of every
// host access: only aligned 32-bit accesses may reach it.
#include <gtest/gtest.h>

#include <numeric>

#include "driver_harness.h"

namespace vexa {
namespace {

constexpr uint32_t kScratch = 0x1400;  // DPRAM the firmware leaves alone

// Fixture: each test starts the driver with the 16 scratch bytes holding 0xA0 to 0xAF, and after
// the test the board must have logged no unaligned host access, so every case below has to be
// split into aligned 32-bit accesses.
class BlockAccess : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(h.Start(), kx::STATUS_SUCCESS);
        std::vector<uint8_t> pattern(16);
        // Byte i of the scratch area holds 0xA0 + i; the read test checks against exactly this.
        std::iota(pattern.begin(), pattern.end(), uint8_t{0xA0});
        h.Board().PokeDpram(kScratch, pattern);
    }
    void TearDown() override { EXPECT_EQ(h.Board().UnalignedAccessCount(), 0u); }

    DriverHarness h;
};

struct BlockCase {
    uint32_t offset;  // relative to the scratch area (same alignment as the DPRAM offset)
    uint32_t length;
};

TEST_F(BlockAccess, ReadTakesExactlyTheRequestedBytes) {
    // Offsets and lengths start or end mid-word, e.g. {10, 3} takes bytes 10 to 12 (0xAA to 0xAC)
    // across the word boundary at 12; {5, 0} must leave the destination untouched.
    const BlockCase cases[] = {{10, 3}, {1, 1}, {3, 6}, {0, 16}, {2, 5}, {5, 0}};
    for (const BlockCase& c : cases) {
        // The two 0x55 guard bytes past the length catch any write beyond it.
        std::vector<uint8_t> dest(c.length + 2, 0x55);
        const Outcome o = h.Request(Slots({DF_DPRAM_READ, kScratch + c.offset, c.length, Addr(dest.data())}));
        ASSERT_EQ(o.status, kx::STATUS_SUCCESS);
        for (uint32_t i = 0; i < c.length; ++i) EXPECT_EQ(dest[i], 0xA0 + c.offset + i) << c.offset << "+" << i;
        EXPECT_EQ(dest[c.length], 0x55) << "wrote past the length at offset " << c.offset;
        EXPECT_EQ(dest[c.length + 1], 0x55);
    }
}

TEST_F(BlockAccess, WriteChangesOnlyTheRange) {
    const BlockCase cases[] = {{3, 1}, {2, 5}, {1, 9}, {4, 4}, {6, 3}};
    for (const BlockCase& c : cases) {
        // The snapshot before each case lets the bytes outside the range be checked as unchanged.
        std::vector<uint8_t> before = h.Board().PeekDpram(kScratch, 16);
        std::vector<uint8_t> src(c.length + 4, 0x11);  // bytes past the length must not be read into DPRAM
        for (uint32_t i = 0; i < c.length; ++i) src[i] = static_cast<uint8_t>(0x30 + i);
        const Outcome o = h.Request(Slots({DF_DPRAM_WRITE, kScratch + c.offset, c.length, Addr(src.data())}));
        ASSERT_EQ(o.status, kx::STATUS_SUCCESS);
        const std::vector<uint8_t> after = h.Board().PeekDpram(kScratch, 16);
        for (uint32_t i = 0; i < 16; ++i) {
            const bool inside = i >= c.offset && i < c.offset + c.length;
            // For {2, 5}, bytes 2 to 6 become 0x30 to 0x34 while bytes 0, 1 and 7 to 15 keep their
            // old values.
            EXPECT_EQ(after[i], inside ? 0x30 + (i - c.offset) : before[i]) << "case " << c.offset << " byte " << i;
        }
    }
}

TEST_F(BlockAccess, FdpramReadIsDispatchedWithItsTraceLines) {
    // Clearing the capture first makes the counts cover only this request's entry and exit lines.
    kx::ClearTraceCapture();
    std::vector<uint8_t> dest(5);
    const Outcome o = h.Request(Slots({DF_FDPRAM_READ, 0x21, 5, Addr(dest.data())}));
    EXPECT_EQ(o.status, kx::STATUS_SUCCESS);
    EXPECT_EQ(CountTrace("DF_FDPRAM_READ++\n"), 1u);
    EXPECT_EQ(CountTrace("DF_FDPRAM_READ--\n"), 1u);
}

TEST(BoardNumber, ComesFromTheStraps) {
    for (unsigned id : {0u, 9u, 15u}) {
        board::BoardConfig config = board::DefaultBoardConfig();
        config.boardId = id;
        DriverHarness h(std::make_unique<board::SimBoard>(config));
        ASSERT_EQ(h.Start(), kx::STATUS_SUCCESS);
        EXPECT_EQ(h.Device().BoardId(), id);
    }
}

// While the DSP holds the region, the lock attempt returns 1 and the host's request bit stays set;
// once the DSP releases it, the lock succeeds and the host's release clears the bit.
TEST(RegionLocks, ARegionTheDspHoldsIsRefusedAndTheRequestBitStays) {
    DriverHarness h;
    ASSERT_EQ(h.Start(), kx::STATUS_SUCCESS);
    ASSERT_TRUE(h.Board().HoldRegion(dpstNCSYS_STATUS));
    VexaKORDDeviceTestPeer peer = h.Peer();
    EXPECT_EQ(peer.LockRegion(dpstNCSYS_STATUS), 1);
    uint32_t request = 0;
    // The memory-port read takes a dword index, hence the byte offset divided by 4.
    h.Request(Slots({DF_READ_MEM_PORT_DW, h.BusAddress(kMemBoardRegs), regs::kRegionRequest / 4, Addr(&request)}));
    EXPECT_TRUE(request & dpstNCSYS_STATUS);
    h.Board().ReleaseRegion(dpstNCSYS_STATUS);
    EXPECT_EQ(peer.LockRegion(dpstNCSYS_STATUS), 0);
    peer.ReleaseRegion(dpstNCSYS_STATUS);
    h.Request(Slots({DF_READ_MEM_PORT_DW, h.BusAddress(kMemBoardRegs), regs::kRegionRequest / 4, Addr(&request)}));
    EXPECT_FALSE(request & dpstNCSYS_STATUS);
}

}  // namespace
}  // namespace vexa

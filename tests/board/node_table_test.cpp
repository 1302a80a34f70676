// The node table, status block and cyclic data the DSP publishes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "host_side.h"

namespace board {
namespace {

using testing::HostSide;
using testing::kWait;

// Decoded form of one node table entry. Word 9 carries numMod in bits 8-15 and dataSize in bits
// 16-23, and word 10 carries dataOffset in its low half and slaveType in its high half.
struct Entry {
    uint32_t modules[9];
    uint8_t numMod;
    uint8_t dataSize;
    uint16_t dataOffset;
    uint16_t slaveType;
};

// Reads eleven DP words starting at kDpNodeTable + kNodeEntryBytes * node: module words at offsets
// 0 to 32, then the packed words at 36 and 40. Bits 0-7 and 24-31 of word 9 are dropped.
Entry ReadEntry(HostSide& host, unsigned node) {
    Entry e{};
    const uint32_t base = kDpNodeTable + kNodeEntryBytes * node;
    for (unsigned i = 0; i < 9; ++i) e.modules[i] = host.Dp(base + 4 * i);
    const uint32_t w9 = host.Dp(base + 36);
    const uint32_t w10 = host.Dp(base + 40);
    e.numMod = static_cast<uint8_t>(w9 >> 8);
    e.dataSize = static_cast<uint8_t>(w9 >> 16);
    e.dataOffset = static_cast<uint16_t>(w10);
    e.slaveType = static_cast<uint16_t>(w10 >> 16);
    return e;
}

// Type goes in bits 4-7 and the channel count from bit 8 up, so Module(1, 32) = 0x10 | 0x2000 =
// 0x2010. kUnused is type 7 with no channels, which every empty slot must hold.
constexpr uint32_t Module(uint32_t type, uint32_t channels) { return (type << 4) | (channels << 8); }
constexpr uint32_t kUnused = 7u << 4;

struct ExpectedNode {
    unsigned node;
    uint16_t slaveType;
    uint8_t dataSize;
    uint16_t dataOffset;
    std::vector<uint32_t> modules;
};

// Checks all 32 entries. A node missing from present must show slaveType 0xFFFF, data size 0, no
// modules and kUnused in all nine slots. If present lists a node twice, the later one is used.
void ExpectTable(HostSide& host, const std::vector<ExpectedNode>& present, uint32_t total) {
    for (unsigned n = 0; n < 32; ++n) {
        const Entry e = ReadEntry(host, n);
        const ExpectedNode* expected = nullptr;
        for (const auto& p : present) {
            if (p.node == n) expected = &p;
        }
        SCOPED_TRACE(n);
        EXPECT_EQ(e.slaveType, expected ? expected->slaveType : 0xFFFF);
        EXPECT_EQ(e.dataSize, expected ? expected->dataSize : 0);
        EXPECT_EQ(e.numMod, expected ? expected->modules.size() : 0u);
        if (expected) {
            EXPECT_EQ(e.dataOffset, expected->dataOffset);
        }
        for (unsigned slot = 0; slot < 9; ++slot) {
            const bool used = expected && slot < expected->modules.size();
            EXPECT_EQ(e.modules[slot], used ? expected->modules[slot] : kUnused) << slot;
        }
    }
    // Offsets are the running sums of the data sizes.
    uint32_t sum = 0;
    // Second pass over every node, listed or not. With the default board, nodes 0-3 take 56 bytes
    // each (offsets 0, 56, 112, 168), node 4 sits at 224 with 13, and node 5 at 237 with 30,
    // giving 267.
    for (unsigned n = 0; n < 32; ++n) {
        const Entry e = ReadEntry(host, n);
        EXPECT_EQ(e.dataOffset, sum) << n;
        sum += e.dataSize;
    }
    EXPECT_EQ(sum, total);
    EXPECT_EQ(host.Dp(kDpCyclicDataSize), total);
}

TEST(NodeTable, DefaultBoard) {
    auto board = SimBoard::MakeDefault();
    board->SetManualCycles(true);  // cycles run when the test runs them (WaitCycles)
    board->Start();
    HostSide host{*board};
    ExpectTable(host,
                {{0, 0, 56, 0, {}},
                 {1, 0, 56, 56, {}},
                 {2, 0, 56, 112, {}},
                 {3, 0, 56, 168, {}},
                 // DI 32 + DIO 16 bits = 6 bytes, two AI pairs 6 bytes, 1 sign byte.
                 {4, 1, 13, 224, {Module(0, 32), Module(1, 32), Module(2, 16), Module(3, 4), Module(4, 4)}},
                 // PM 2 channels x 13 bytes, DI 32 bits.
                 {5, 1, 30, 237, {Module(5, 2), Module(1, 32)}}},
                267);
    // Only the servo nodes 0-3 are set in the axis map, and they are counted as four servos.
    EXPECT_EQ(host.Dp(kDpAxisMapMask), 0xFu);
    EXPECT_EQ(host.DpByte(kDpServoCount), 4u);
    board->Stop();
}

TEST(NodeTable, BoardFile) {
    // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array.
    char dir[] = "/tmp/board_test_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/two.board";
    // The temporary stream is flushed and closed at the end of this statement, before LoadFile
    // opens the file.
    std::ofstream(path) << "board_id = 3\n"
                           "[node 2]\nkind = servo\n"
                           "[node 7]\nkind = io\nmodule = AI 8\nmodule = PM\nmodule = DIO\n"
                           "[node 31]\nkind = servo\n";
    std::string error;
    auto board = SimBoard::LoadFile(path, error);
    ASSERT_NE(board, nullptr) << error;
    board->SetManualCycles(true);  // cycles run when the test runs them (WaitCycles)
    board->Start();
    // Node 7 follows node 2, so its offset is 56. Node 31's offset is 56 + 41 = 97, and its 56
    // bytes bring the total to 153.
    HostSide host{*board};
    // Node 7: PM 26 bytes, DIO 2 bytes, 8 AI: 12 value bytes, 1 sign byte.
    ExpectTable(host,
                {{2, 0, 56, 0, {}},
                 {7, 1, 41, 56, {Module(3, 8), Module(5, 2), Module(2, 16)}},
                 {31, 0, 56, 97, {}}},
                153);
    // Bits 2 and 31 are the two servo nodes. The unsigned shift keeps bit 31 well defined.
    EXPECT_EQ(host.Dp(kDpAxisMapMask), (1u << 2) | (1u << 31));
    EXPECT_EQ(host.DpByte(kDpServoCount), 2u);
    board->Stop();
    // The file must be removed before rmdir, which only deletes an empty directory. A failed
    // ASSERT above returns before this cleanup.
    std::remove(path.c_str());
    rmdir(dir);
}

TEST(NodeTable, ChangeIsSignalledUntilTheDriverTakesTheMask) {
    auto board = SimBoard::MakeDefault();
    board->SetManualCycles(true);  // cycles run when the test runs them (WaitCycles)
    board->Start();
    HostSide host{*board};
    // At start-up the table is not yet marked valid and every node's change bit is set.
    EXPECT_EQ(host.Dp(kDpStatusWord1) & kStatusNodeTableValid, 0u);
    EXPECT_EQ(host.Dp(kDpNodeChangeMask), 0xFFFFFFFFu);
    host.SetDp(kDpNodeChangeMask, 0);  // the driver's node refresh takes the mask
    // Once the mask is cleared, the valid bit appears within two cycles.
    ASSERT_TRUE(board->WaitCycles(2, kWait));
    EXPECT_NE(host.Dp(kDpStatusWord1) & kStatusNodeTableValid, 0u);
    ASSERT_TRUE(board->WaitCycles(5, kWait));
    EXPECT_NE(host.Dp(kDpStatusWord1) & kStatusNodeTableValid, 0u);  // stays set

    // Changing one node's communication state flags that node only.
    host.Post(2, {4, 1, 0});
    ASSERT_TRUE(host.WaitTaken());
    // Command 2 for node 4 clears the valid bit again and sets only bit 4 (0x10) of the change
    // mask.
    ASSERT_TRUE(board->WaitCycles(2, kWait));
    EXPECT_EQ(host.Dp(kDpStatusWord1) & kStatusNodeTableValid, 0u);
    EXPECT_EQ(host.Dp(kDpNodeChangeMask), 1u << 4);
    board->Stop();
}

TEST(StatusBlock, WriteBackRequestAndServoCountSurviveTheHost) {
    auto board = SimBoard::MakeDefault();
    board->SetManualCycles(true);  // cycles run when the test runs them (WaitCycles)
    board->Start();
    HostSide host{*board};
    board->RequestStatusWriteBack();
    ASSERT_TRUE(board->WaitCycles(2, kWait));
    // The write-back request shows up as kStatusWriteBack within two cycles.
    ASSERT_NE(host.Dp(kDpStatusWord1) & kStatusWriteBack, 0u);
    // The driver writes the block back under its region with bit 3 clear.
    ASSERT_TRUE(host.Lock(kRegionNcsysStatus));
    host.SetDp(kDpStatusWord1, host.Dp(kDpStatusWord1) & ~kStatusWriteBack);
    host.Unlock(kRegionNcsysStatus);
    ASSERT_TRUE(board->WaitCycles(3, kWait));
    // After the unlock, the cleared bit is not set again, and the servo count byte still reads 4.
    EXPECT_EQ(host.Dp(kDpStatusWord1) & kStatusWriteBack, 0u);
    EXPECT_EQ(host.DpByte(kDpServoCount), 4u);
    board->Stop();
}

TEST(CyclicData, RewrittenEveryCycleExceptWhileTheHostHoldsTheWindow) {
    auto board = SimBoard::MakeDefault();
    board->SetManualCycles(true);  // cycles run when the test runs them (WaitCycles)
    board->Start();
    HostSide host{*board};
    ASSERT_TRUE(board->WaitCycles(1, kWait));
    // 0x3F is bits 0 to 5, one per default node.
    EXPECT_EQ(host.Fd(kFdCommWord), 0x3Fu);  // nodes 0 to 5 communicate
    EXPECT_EQ(host.Fd(kFdCommState) & 0xFF, 1u);
    EXPECT_EQ(host.Fd(kFdListReadyMask), 0xFFFFu);

    // 267 bytes covers exactly the default board's cyclic data size.
    const std::vector<uint8_t> garbage(267, 0xAA);
    ASSERT_TRUE(host.Lock(kRegionRtStatus));
    // While the host holds kRegionRtStatus, the board leaves the cyclic area alone, so the poked
    // bytes survive three cycles. Within two cycles after the unlock, the area is rewritten to
    // zeros.
    board->PokeFdpram(kFdCyclicData, garbage);
    ASSERT_TRUE(board->WaitCycles(3, kWait));
    EXPECT_EQ(board->PeekFdpram(kFdCyclicData, 267), garbage);
    host.Unlock(kRegionRtStatus);
    ASSERT_TRUE(board->WaitCycles(2, kWait));
    EXPECT_EQ(board->PeekFdpram(kFdCyclicData, 267), std::vector<uint8_t>(267, 0));
    board->Stop();
}

}  // namespace
}  // namespace board

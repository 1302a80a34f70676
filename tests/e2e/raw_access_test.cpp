// Raw access through the real driver and a simulated board: the board's resources,
// the registers of its windows, DPRAM and FDPRAM blocks with their range checks, and
// caller addresses that fail their check.
#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <functional>

#include "board/registers.h"
#include "driver_host.h"

namespace e2e {
namespace {

// Output words must keep this value unless the driver writes them. The resource test relies on a
// written value never being equal to it.
constexpr uint32_t kSentinel = 0xA5A5A5A5u;
constexpr uint8_t kFill = 0x5A;
// These tests compare the raw SendRequest return with this driver status, not the AsExport
// mapping.
constexpr int32_t kRange = DF_ERR_PARAM_RANGE;
constexpr uint32_t kDpramLength = board::kDpramLength;
constexpr uint32_t kFdpramLength = board::kFdpramLength;
// DPRAM bytes that neither the firmware nor the driver uses (past the firmware frame area).
constexpr uint32_t kScratch = kDpramLength - 0x100;
// Keeps the scratch words past the firmware frame, so writes there cannot disturb firmware or
// driver state.
static_assert(kScratch >= board::kDpFirmwareFrame + board::kDpFirmwareFrameBytes);

using RawAccess = DriverHostTest;

TEST_F(RawAccess, GetResourcesWritesAtMostFiveOfEachAndSkipsNullAddresses) {
    struct Case {
        const char* what;
        int ports, memories;
        bool vector, portArray, memoryArray;
    };
    const Case cases[] = {
        {"counts 0", 0, 0, true, true, true},
        {"counts 2", 2, 2, true, true, true},
        {"counts 9", 9, 9, true, true, true},
        {"negative counts", -1, -1, true, true, true},
        {"null arrays", 9, 9, true, false, false},
        {"null vector", 2, 9, false, true, true},
    };
    // At most five entries of an array are written, and none of an absent one.
    auto written = [](bool given, int count) { return given ? static_cast<size_t>(std::clamp(count, 0, 5)) : 0; };
    // For example, "counts 9" with both arrays given expects entries 0 to 4 written and 5 to 8
    // still at the sentinel. Negative counts clamp to 0, so nothing changes. "null arrays" passes
    // count 9 with null pointers and still expects status 0.
    for (const Case& c : cases) {
        uint32_t vector = kSentinel;
        std::array<uint32_t, 9> ports, memories;
        ports.fill(kSentinel);
        memories.fill(kSentinel);
        EXPECT_EQ(g_WdmMgr.SendRequest(0, DF_GET_RESOURCES, c.vector ? &vector : nullptr,
                                       c.portArray ? ports.data() : nullptr, c.ports,
                                       c.memoryArray ? memories.data() : nullptr, c.memories),
                  0)
            << c.what;
        // A null vector address is skipped rather than refused.
        EXPECT_EQ(vector != kSentinel, c.vector) << c.what;
        for (size_t i = 0; i < ports.size(); ++i) {
            EXPECT_EQ(ports[i] != kSentinel, i < written(c.portArray, c.ports)) << c.what << " port " << i;
            EXPECT_EQ(memories[i] != kSentinel, i < written(c.memoryArray, c.memories)) << c.what << " memory " << i;
        }
    }
}

TEST_F(RawAccess, GetResourcesReportsTheBoardsRanges) {
    std::array<uint32_t, 5> ports{}, memories{};
    ASSERT_EQ(g_WdmMgr.SendRequest(0, DF_GET_RESOURCES, nullptr, ports.data(), 5, memories.data(), 5), 0);
    // One I/O range, five distinct memory windows.
    EXPECT_NE(ports[0], 0u);
    // Port slots past the single I/O range come back as 0.
    for (size_t i = 1; i < ports.size(); ++i) EXPECT_EQ(ports[i], 0u) << i;
    std::array<uint32_t, 5> sorted = memories;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_NE(sorted[0], 0u);
    // After sorting, equal bases would be neighbours, so reaching the end means all five differ. A
    // nonzero smallest base means none of them is 0.
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
    // A reported base is the window's bus address: the register path reads through it
    // what the DPRAM path reads (the axis map of the default board: axes 0 to 3).
    uint32_t axisMap = kSentinel;
    // The index counts 32-bit words, so the byte offset is divided by 4.
    ASSERT_EQ(g_WdmMgr.SendRequest(0, DF_READ_MEM_PORT_DW, memories[board::kWindowDpram],
                                   board::kDpAxisMapMask / 4, &axisMap),
              0);
    // 0xF sets bits 0 to 3, one bit per axis.
    EXPECT_EQ(axisMap, 0xFu);
    EXPECT_EQ(ReadDpram32(board::kDpAxisMapMask), axisMap);
}

TEST_F(RawAccess, RegisterReadsOnlyInsideAReportedWindow) {
    const uint32_t bridge = MemoryBase(board::kWindowBridge);
    const uint32_t dpram = MemoryBase(board::kWindowDpram);
    const uint32_t registers = MemoryBase(board::kWindowRegisters);
    uint32_t port = 0;
    ASSERT_EQ(g_WdmMgr.SendRequest(0, DF_GET_RESOURCES, nullptr, &port, 1, nullptr, 0), 0);
    struct Case {
        const char* what;
        uint32_t base, index;
        int32_t status;
    };
    // Indices count words. For the wrap case, (0x40000000 + kScratch/4) * 4 equals 2^32 +
    // kScratch, which a 32-bit multiply would reduce to kScratch, inside the window. A base only
    // counts if it matches a reported base exactly; dpram + 4 does not.
    const Case cases[] = {
        {"last bridge register", bridge, board::kBridgeLength / 4 - 1, 0},
        {"first word past the bridge", bridge, board::kBridgeLength / 4, kRange},
        {"last DPRAM word", dpram, kDpramLength / 4 - 1, 0},
        {"first word past the DPRAM", dpram, kDpramLength / 4, kRange},
        {"index whose byte offset wraps at 32 bits", dpram, 0x40000000u + kScratch / 4, kRange},
        {"last word of the FDPRAM view", registers, board::kRegistersLength / 4 - 1, 0},
        {"base inside a window but never reported", dpram + 4, 0, kRange},
        {"the I/O port base", port, 0, kRange},
        {"base 0", 0, 0, kRange},
    };
    for (const Case& c : cases) {
        uint32_t value = kSentinel;
        EXPECT_EQ(g_WdmMgr.SendRequest(0, DF_READ_MEM_PORT_DW, c.base, c.index, &value), c.status) << c.what;
        // A refused read must leave the caller's output as it was.
        if (c.status != 0) {
            EXPECT_EQ(value, kSentinel) << c.what;
        }
    }
    uint32_t* none = nullptr;
    // A null output is refused even at a valid address.
    EXPECT_EQ(g_WdmMgr.SendRequest(0, DF_READ_MEM_PORT_DW, dpram, 0, none), DF_ERR_NULL_POINTER);
}

TEST_F(RawAccess, RegisterWritesOnlyInsideAReportedWindow) {
    const uint32_t dpram = MemoryBase(board::kWindowDpram);
    constexpr uint32_t kValue = 0x12345678u;
    // This write is checked through the block read, so both paths must agree on the same byte
    // offset.
    ASSERT_EQ(g_WdmMgr.SendRequest(0, DF_WRITE_MEM_PORT_DW, dpram, kScratch / 4, kValue), 0);
    EXPECT_EQ(ReadDpram32(kScratch), kValue);
    struct Case {
        const char* what;
        uint32_t base, index;
    };
    // Each would land on the scratch word if its check were missing or computed in 32 bits.
    const Case refused[] = {
        {"index whose byte offset wraps at 32 bits", dpram, 0x40000000u + kScratch / 4},
        {"base inside the window but never reported", dpram + 4, kScratch / 4 - 1},
        {"first word past the DPRAM", dpram, kDpramLength / 4},
    };
    for (const Case& c : refused) {
        // For example, dpram + 4 with index kScratch/4 - 1 would reach dpram + kScratch if an
        // unreported base were accepted. Reading the scratch word after each attempt proves 0xBAD
        // never landed.
        EXPECT_EQ(g_WdmMgr.SendRequest(0, DF_WRITE_MEM_PORT_DW, c.base, c.index, 0xBADu), kRange) << c.what;
        EXPECT_EQ(ReadDpram32(kScratch), kValue) << c.what;
    }
}

TEST_F(RawAccess, BlocksOnlyInsideTheirWindows) {
    struct Case {
        const char* what;
        int id;
        uint32_t offset, length;
        int32_t status;
    };
    // A block is accepted when offset + length does not exceed the window length, so a zero-length
    // request at offset kDpramLength is allowed. In 32 bits, 0xFFFFFFFE + 4 wraps to 2, so the sum
    // must not be taken in 32 bits.
    const Case cases[] = {
        {"DPRAM read, the whole window", DF_DPRAM_READ, 0, kDpramLength, 0},
        {"DPRAM read, the last byte", DF_DPRAM_READ, kDpramLength - 1, 1, 0},
        {"DPRAM read, empty at the end", DF_DPRAM_READ, kDpramLength, 0, 0},
        {"DPRAM read, one byte past the end", DF_DPRAM_READ, kDpramLength - 3, 4, kRange},
        {"DPRAM read, starting past the end", DF_DPRAM_READ, kDpramLength, 1, kRange},
        {"DPRAM read, longer than the window", DF_DPRAM_READ, 0, kDpramLength + 1, kRange},
        {"DPRAM read, offset plus length wraps", DF_DPRAM_READ, 0xFFFFFFFEu, 4, kRange},
        {"DPRAM write, the last bytes", DF_DPRAM_WRITE, kDpramLength - 4, 4, 0},
        {"DPRAM write, one byte past the end", DF_DPRAM_WRITE, kDpramLength - 3, 4, kRange},
        {"DPRAM write, offset plus length wraps", DF_DPRAM_WRITE, 0xFFFFFFFCu, 8, kRange},
        {"FDPRAM read, the whole view", DF_FDPRAM_READ, 0, kFdpramLength, 0},
        {"FDPRAM read, the last byte", DF_FDPRAM_READ, kFdpramLength - 1, 1, 0},
        {"FDPRAM read, one byte past the end", DF_FDPRAM_READ, kFdpramLength - 3, 4, kRange},
        {"FDPRAM read, offset wraps past the view's start", DF_FDPRAM_READ, 0xFFFFF000u, 16, kRange},
    };
    for (const Case& c : cases) {
        // Room for the length and a few bytes behind it that must stay as they are.
        std::vector<uint8_t> buffer(std::min<uint32_t>(c.length, 0x10000) + 8, kFill);
        // Copy of the fill pattern, used to compare every byte the request must not have changed.
        const std::vector<uint8_t> before = buffer;
        EXPECT_EQ(g_WdmMgr.SendRequest(0, c.id, c.offset, c.length, buffer.data()), c.status) << c.what;
        // Only a successful read may change the first `length` bytes. A write only reads this
        // buffer, and a refused request must touch nothing.
        const size_t touched = c.status == 0 && c.id != DF_DPRAM_WRITE ? c.length : 0;
        EXPECT_TRUE(std::equal(buffer.begin() + touched, buffer.end(), before.begin() + touched)) << c.what;
    }
    uint8_t* none = nullptr;
    for (int id : {DF_DPRAM_READ, DF_DPRAM_WRITE, DF_FDPRAM_READ}) {
        // A null buffer is refused only when there are bytes to copy; with length 0 the request
        // succeeds.
        EXPECT_EQ(g_WdmMgr.SendRequest(0, id, 0u, 4u, none), DF_ERR_NULL_POINTER) << id;
        EXPECT_EQ(g_WdmMgr.SendRequest(0, id, 0u, 0u, none), 0) << id;
    }
}

TEST_F(RawAccess, UnalignedBlocksTouchExactlyTheirBytes) {
    const std::vector<uint8_t> zeros(20, 0);
    // Zeroing 20 bytes first makes every byte that the writes below leave alone read back as 0.
    ASSERT_EQ(g_WdmMgr.SendRequest(0, DF_DPRAM_WRITE, kScratch, 20u, zeros.data()), 0);
    const uint8_t five[5] = {1, 2, 3, 4, 5};
    ASSERT_EQ(g_WdmMgr.SendRequest(0, DF_DPRAM_WRITE, kScratch + 2, 5u, five), 0);
    const uint8_t one = 0xEE;
    ASSERT_EQ(g_WdmMgr.SendRequest(0, DF_DPRAM_WRITE, kScratch + 0xF, 1u, &one), 0);
    // The 5-byte write at +2 fills bytes 2 to 6 and the single byte lands at 15. Every neighbour
    // stays 0, so an unaligned write is not widened to whole words.
    EXPECT_EQ(ReadDpram(kScratch, 20),
              (std::vector<uint8_t>{0, 0, 1, 2, 3, 4, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0xEE, 0, 0, 0, 0}));
    // Three bytes across a word boundary, and nothing written behind them.
    std::vector<uint8_t> three(8, kFill);
    ASSERT_EQ(g_WdmMgr.SendRequest(0, DF_DPRAM_READ, kScratch + 0xE, 3u, three.data()), 0);
    // Bytes 14, 15 and 16 read 0, 0xEE, 0; the five bytes after them keep kFill.
    EXPECT_EQ(three, (std::vector<uint8_t>{0, 0xEE, 0, kFill, kFill, kFill, kFill, kFill}));
}

TEST_F(RawAccess, CommStatesSelectors) {
    uint8_t fdpram[8] = {};
    ASSERT_EQ(g_WdmMgr.SendRequest(0, DF_FDPRAM_READ, 0u, 8u, fdpram), 0);
    // The first four FDPRAM bytes as a little-endian word, the value expected for selector 1.
    const uint32_t commWord = fdpram[0] | fdpram[1] << 8 | fdpram[2] << 16 | uint32_t{fdpram[3]} << 24;
    const uint8_t replySequence = ReadDpram(board::kDpReplySequence, 1)[0];
    struct Case {
        uint32_t selector, value;
    };
    // Selector 0 gives the single FDPRAM byte at kFdCommState, 1 the whole first word, 2 the DPRAM
    // reply-sequence byte. Other selectors, such as 7 and 0xFFFFFFFF, succeed with 0 rather than
    // an error.
    const Case cases[] = {{0, fdpram[board::kFdCommState]}, {1, commWord}, {2, replySequence}, {7, 0}, {0xFFFFFFFFu, 0}};
    for (const Case& c : cases) {
        uint32_t value = kSentinel;
        EXPECT_EQ(g_WdmMgr.SendRequest(0, DF_GN_GET_COMM_STATES, 0, c.selector, &value), 0) << c.selector;
        EXPECT_EQ(value, c.value) << c.selector;
    }
    uint32_t* none = nullptr;
    EXPECT_EQ(g_WdmMgr.SendRequest(0, DF_GN_GET_COMM_STATES, 0, 1, none), DF_ERR_NULL_POINTER);
}

// A caller address that is not readable or writable memory of the caller ends the
// request with ERROR_NOACCESS before anything reaches the board.
TEST_F(RawAccess, BadCallerAddressIsRefusedWithNothingDone) {
    // A PROT_NONE page can be neither read nor written. The PROT_READ page is readable but not
    // writable, so it serves as a read-only output.
    void* noAccess = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    void* readOnly = ::mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(noAccess, MAP_FAILED);
    ASSERT_NE(readOnly, MAP_FAILED);
    constexpr uint32_t kValue = 0x11223344u;
    // Puts a known word in scratch, so any DPRAM write that slipped through would show up in the
    // check below.
    ASSERT_EQ(g_WdmMgr.SendRequest(0, DF_DPRAM_WRITE, kScratch, 4u, &kValue), 0);
    std::vector<uint8_t> block(396, 0);
    struct Case {
        const char* what;
        std::function<int()> send;
    };
    // The 8-byte write from noAccess - 4 starts outside the protected page and ends inside it, so
    // the whole range must be checked, not just its first byte. Address 8 lies in page zero.
    const Case cases[] = {
        {"DPRAM write from an unreadable buffer",
         [&] { return g_WdmMgr.SendRequest(0, DF_DPRAM_WRITE, kScratch, 4u, noAccess); }},
        {"DPRAM write from a buffer running into an unreadable page",
         [&] { return g_WdmMgr.SendRequest(0, DF_DPRAM_WRITE, kScratch, 8u, static_cast<uint8_t*>(noAccess) - 4); }},
        {"DPRAM read into a read-only buffer",
         [&] { return g_WdmMgr.SendRequest(0, DF_DPRAM_READ, kScratch, 4u, readOnly); }},
        {"comm states into a read-only variable",
         [&] { return g_WdmMgr.SendRequest(0, DF_GN_GET_COMM_STATES, 0, 1, readOnly); }},
        {"resources into page zero",
         [&] { return g_WdmMgr.SendRequest(0, DF_GET_RESOURCES, reinterpret_cast<void*>(8), nullptr, 0, nullptr, 0); }},
        {"a listed item's unreadable block",
         [&] { return g_WdmMgr.SendRequest(0, static_cast<int>(DF_LM_FLAG | DF_SX_MOVE), noAccess); }},
    };
    const uint8_t counter = CommandCounter();
    // ERROR_NOACCESS comes back negated through the export mapping.
    for (const Case& c : cases) EXPECT_EQ(AsExport(c.send), -static_cast<int>(plat::kErrorNoAccess)) << c.what;
    EXPECT_EQ(ReadDpram32(kScratch), kValue);
    // The counter is unchanged, so the refused listed DF_SX_MOVE never reached the DSP.
    EXPECT_EQ(CommandCounter(), counter);
    ::munmap(noAccess, 4096);
    ::munmap(readOnly, 4096);
}

}  // namespace
}  // namespace e2e

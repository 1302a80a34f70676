// The raw-access exports (registers, DPRAM and FDPRAM blocks, region locks), the
// driver's diagnostics (counters, the DSP's diagnostic setting) and the build stamps.
#include <algorithm>
#include <cstring>
#include <regex>
#include <string>

#include "service_fixture.h"

namespace {

using RawExports = ServiceTest;

// Register accesses outside a window expect this driver range code, while the block cases below
// expect API_ERR_DRIVER_CALL for the same kind of refusal.
constexpr int kRange = DF_ERR_PARAM_RANGE;
constexpr int kNullBuffer = API_ERR_NULL_BUFFER;
// It lies 0x100 bytes below the DPRAM's end, so word index kScratch / 4 and the five bytes at
// kScratch + 1 both fall inside the window.
constexpr uint32_t kScratch = board::kDpramLength - 0x100;  // used by neither the DSP nor the driver

// The index counts 32-bit words: kDpAxisMapMask / 4 reads the axis-map word, 0xF on this board,
// and a write at index kScratch / 4 shows up at byte offset kScratch.
TEST_F(RawExports, RegistersOnlyInsideTheBoardsWindows) {
    const unsigned dpram = Window(board::kWindowDpram);
    unsigned value = 0;
    ASSERT_EQ(ReadMemPortDW(kBoard, dpram, board::kDpAxisMapMask / 4, &value), 0);
    EXPECT_EQ(value, 0xFu);
    ASSERT_EQ(WriteMemPortDW(kBoard, dpram, kScratch / 4, 0xC0FFEE), 0);
    EXPECT_EQ(Dpram32(kScratch), 0xC0FFEEu);
    struct Case {
        const char* what;
        unsigned base;
        int index;
    };
    // For the wrap case the byte offset 0x40000000 * 4 + kScratch is 2^32 + kScratch, which is
    // kScratch in 32 bits; the scratch word still reading 0xC0FFEE afterwards shows nothing landed
    // there. A base must match a window's bus address exactly, so dpram + 4 is refused even at
    // index 0.
    const Case outside[] = {
        {"first word past the DPRAM", dpram, static_cast<int>(board::kDpramLength / 4)},
        {"index -1", dpram, -1},
        {"byte offset wrapping 32 bits onto the scratch word", dpram, static_cast<int>(0x40000000u + kScratch / 4)},
        {"index INT_MIN", dpram, INT32_MIN},
        {"a base no window has", dpram + 4, 0},
    };
    for (const Case& c : outside) {
        // Preset so the check below shows that a refused read leaves the caller's variable
        // untouched.
        unsigned read = 0x5A5A5A5A;
        EXPECT_EQ(ReadMemPortDW(kBoard, c.base, c.index, &read), kRange) << c.what;
        EXPECT_EQ(read, 0x5A5A5A5Au) << c.what;
        EXPECT_EQ(WriteMemPortDW(kBoard, c.base, c.index, 0xBAD), kRange) << c.what;
    }
    EXPECT_EQ(Dpram32(kScratch), 0xC0FFEEu);
    EXPECT_EQ(ReadMemPortDW(kBoard, dpram, 0, nullptr), kNullBuffer);
    // Board 9 gives -1168, the result the service tests expect for an unknown board.
    EXPECT_EQ(ReadMemPortDW(9, dpram, 0, &value), -1168);
    unsigned irq = 0, ports[5] = {};
    // Window passes all three arrays; here the memory array is null with a count of 5, and the
    // call is refused with -87.
    EXPECT_EQ(GetResources(kBoard, &irq, ports, 5, nullptr, 5), -87);
}

TEST_F(RawExports, BlocksOnlyInsideTheirWindows) {
    std::vector<uint8_t> buffer(std::max(board::kDpramLength, board::kFdpramLength) + 16, 0);
    struct Case {
        const char* what;
        int (*call)(int, unsigned, int, void*);
        unsigned offset;
        int length;
        int expected;
    };
    // kDpramLength - 3 plus 4 ends one byte past the window; 0xFFFFFFFC plus 8 is 0x100000004,
    // only 4 in 32 bits, so the end must be checked without wrapping; a negative length, down to
    // INT32_MIN, is refused too.
    const Case cases[] = {
        {"DPRAM read, whole window", DpramRead, 0, static_cast<int>(board::kDpramLength), 0},
        {"DPRAM read, one past the end", DpramRead, board::kDpramLength - 3, 4, API_ERR_DRIVER_CALL},
        {"DPRAM read, negative length", DpramRead, 0, -1, API_ERR_DRIVER_CALL},
        {"DPRAM read, offset + length wraps", DpramRead, 0xFFFFFFFCu, 8, API_ERR_DRIVER_CALL},
        {"DPRAM write, last word", DpramWrite, board::kDpramLength - 4, 4, 0},
        {"DPRAM write, negative length", DpramWrite, kScratch, INT32_MIN, API_ERR_DRIVER_CALL},
        {"DPRAM write, offset + length wraps", DpramWrite, 0xFFFFFFFFu, 2, API_ERR_DRIVER_CALL},
        {"FDPRAM read, whole view", FbDpramRead, 0, static_cast<int>(board::kFdpramLength), 0},
        {"FDPRAM read, one past the end", FbDpramRead, board::kFdpramLength - 1, 2, API_ERR_DRIVER_CALL},
        {"FDPRAM read, negative length", FbDpramRead, 0, -4, API_ERR_DRIVER_CALL},
    };
    for (const Case& c : cases) EXPECT_EQ(c.call(kBoard, c.offset, c.length, buffer.data()), c.expected) << c.what;
    for (auto call : {DpramRead, DpramWrite, FbDpramRead}) {
        EXPECT_EQ(call(kBoard, 0, 4, nullptr), kNullBuffer);
        EXPECT_EQ(call(9, 0, 4, buffer.data()), -1168);
    }
    const uint8_t bytes[5] = {1, 2, 3, 4, 5};
    // An offset of kScratch + 1 and a length of 5 are not word-aligned, yet the bytes come back as
    // written.
    ASSERT_EQ(DpramWrite(kBoard, kScratch + 1, 5, const_cast<uint8_t*>(bytes)), 0);
    uint8_t back[7] = {};
    ASSERT_EQ(DpramRead(kBoard, kScratch + 1, 5, back), 0);
    EXPECT_EQ(std::memcmp(back, bytes, 5), 0);
}

// The request bit shows in kRegLockRequest at once, while the grant bit follows later, so the
// grant is awaited with Eventually both when taking and when releasing the lock.
TEST_F(RawExports, RegionLocksAreTakenAndReleased) {
    const unsigned regs = Window(board::kWindowRegisters);
    auto reg = [&](uint32_t offset) {
        unsigned value = 0;
        EXPECT_EQ(ReadMemPortDW(kBoard, regs, static_cast<int>(offset / 4), &value), 0);
        return value;
    };
    const uint32_t region = board::kRegionRtStatus;
    ASSERT_EQ(DpramBusyEnable(kBoard, region, 1, 500), 0);
    EXPECT_EQ(reg(board::kRegLockRequest) & region, region);
    ASSERT_TRUE(Eventually([&] { return (reg(board::kRegLockGrant) & region) == region; }));
    ASSERT_EQ(DpramBusyDisable(kBoard, region), 0);
    EXPECT_EQ(reg(board::kRegLockRequest) & region, 0u);
    ASSERT_TRUE(Eventually([&] { return (reg(board::kRegLockGrant) & region) == 0; }));
    EXPECT_EQ(DpramBusyEnable(9, region, 0, 0), -1168);
}

TEST_F(RawExports, CountersArePresetAndRead) {
    // Each request enters and leaves the router once; the read counts itself.
    ASSERT_EQ(AdvNSet(kBoard, 0, -1, 0), 0);
    // After the preset, its own exit makes exits 1; the read of counter 6 enters, returning
    // entries 1, then exits, making exits 2; the read of counter 7 returns that 2 before its own
    // exit is counted.
    int entries = -1, exits = -1, dpcDone = -1;
    ASSERT_EQ(AdvNGet(kBoard, 0, 6, &entries), 0);
    ASSERT_EQ(AdvNGet(kBoard, 0, 7, &exits), 0);
    EXPECT_EQ(entries, 1);
    EXPECT_EQ(exits, 2);
    ASSERT_EQ(AdvNSet(kBoard, 0, 3, 1000), 0);
    ASSERT_EQ(AdvNSet(kBoard, 0, 12, 5), 0);
    ASSERT_EQ(AdvNGet(kBoard, 0, 3, &dpcDone), 0);
    EXPECT_EQ(dpcDone, 1000);  // polling mode: the interrupt path does no work
    // Counter 12 accepts a set, but a get of index 12 still returns 0 without writing the
    // variable, which keeps its 77.
    int untouched = 77;
    ASSERT_EQ(AdvNGet(kBoard, 0, 12, &untouched), 0);
    EXPECT_EQ(untouched, 77);
    int mark = -1;
    ASSERT_EQ(AdvNGet(kBoard, 2, 40, &mark), 0);
    EXPECT_EQ(mark, 0);
    EXPECT_EQ(AdvNGet(kBoard, 0, 6, nullptr), -87);
    EXPECT_EQ(AdvNSet(9, 0, -1, 0), -1168);
}

TEST_F(RawExports, DiagnosticSettingOfTheDsp) {
    // The setting is kept per index: (3, 4) returns the 1234 written, while (3, 5), never set,
    // reads 0.
    ASSERT_EQ(AdvFWSet(kBoard, 3, 4, 1234), 0);
    int value = -1;
    ASSERT_EQ(AdvFWGet(kBoard, 3, 4, &value), 0);
    EXPECT_EQ(value, 1234);
    ASSERT_EQ(AdvFWGet(kBoard, 3, 5, &value), 0);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(AdvFWGet(kBoard, 3, 4, nullptr), -87);
    EXPECT_EQ(AdvFWSet(9, 0, 0, 0), -1168);
}

TEST(BuildStamps, DateAndTimeOfTheLibrarysBuild) {
    char text[16];
    // Prefilled with 0x7F so the first untouched byte shows the length written: the date pattern
    // is 11 characters plus its zero, so text[12] keeps 0x7F; the time, 8 characters plus the
    // zero, leaves text[9].
    std::memset(text, 0x7F, sizeof text);
    ASSERT_EQ(AdvGetBuildDate(text), 0);
    EXPECT_TRUE(std::regex_match(std::string(text), std::regex("(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ 1-3][0-9] [0-9]{4}")))
        << text;
    EXPECT_EQ(text[12], 0x7F);  // 12 bytes with the zero
    std::memset(text, 0x7F, sizeof text);
    ASSERT_EQ(AdvGetBuildTime(text), 0);
    EXPECT_TRUE(std::regex_match(std::string(text), std::regex("[0-2][0-9]:[0-5][0-9]:[0-5][0-9]"))) << text;
    EXPECT_EQ(text[9], 0x7F);
    EXPECT_EQ(AdvGetBuildDate(nullptr), -87);
    EXPECT_EQ(AdvGetBuildTime(nullptr), -87);
}

}  // namespace

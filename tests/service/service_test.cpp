// Node configuration, command-acknowledge mode, servo parameters and device
// identification through the exports; their argument checks and log lines; and the
// failed requests that the exports whose reply status decides nothing still report.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "service_fixture.h"

namespace {

using Services = ServiceTest;

// Every result is computed in the array's initializer, between the two reads of the DSP's command
// counter byte, so an unchanged counter shows that none of these 37 calls sent a command.
TEST_F(Services, ArgumentChecksRefuseBeforeAnythingIsSent) {
    int v = 0, t1[16] = {}, t2[16] = {}, t3[16] = {};
    unsigned u = 0;
    int words[4] = {};
    uint8_t buffer[64] = {};
    uint8_t before = 0;
    ASSERT_EQ(DpramRead(kBoard, board::kDpCommandCounter, 1, &before), 0);
    struct Case {
        const char* what;
        int result, expected;
    };
    // Each case sits just outside what an export takes: size 5 where sizes 0 to 4 round-trip
    // below, count 1029 where a frame of 1026 data words plus header and check word, 1028,
    // verifies in the update test, and a verification type offered to the download export or the
    // reverse.
    const Case cases[] = {
        {"node config read, unknown board", AdvQWNodeCfgRead(7, &v, &v, t1, t2, t3), -1168},
        {"node config read, null table", AdvQWNodeCfgRead(kBoard, &v, &v, t1, nullptr, t3), -87},
        {"node config read, null value", AdvQWNodeCfgRead(kBoard, nullptr, &v, t1, t2, t3), -87},
        {"node config write, value 1 zero", AdvQWNodeCfgWrite(kBoard, 0, 1, t1, t2, t3), -87},
        {"node config write, value 2 zero", AdvQWNodeCfgWrite(kBoard, 1, 0, t1, t2, t3), -87},
        {"node config write, null table", AdvQWNodeCfgWrite(kBoard, 1, 1, t1, t2, nullptr), -87},
        {"ack mode, unknown board", AdvSetCmdAckMode(7, 1), -1168},
        {"ack mode get, null", AdvGetCmdAckMode(kBoard, nullptr), -87},
        {"version, first null", AdvFwGetVersion(kBoard, nullptr, &u), -87},
        {"version, second null", AdvFwGetVersion(kBoard, &u, nullptr), -87},
        {"system state, null", AdvFwGetSystemState(kBoard, nullptr), -87},
        {"download, verification type", AdvFwDnFrame(kBoard, 0x5010, words, 4), -87},
        {"download, null words", AdvFwDnFrame(kBoard, 0xA001, nullptr, 4), -87},
        {"download, count 0", AdvFwDnFrame(kBoard, 0xA010, words, 0), -87},
        {"verify, download type", AdvFwDnFrameVerify(kBoard, 0xA001, words, 4), -87},
        {"verify, 1029 words", AdvFwDnFrameVerify(kBoard, 0x5010, words, 1029), -87},
        {"verify, count 0", AdvFwDnFrameVerify(kBoard, 0x5010, words, 0), -87},
        {"verify, null words", AdvFwDnFrameVerify(kBoard, 0x5010, nullptr, 4), -87},
        {"reset, unknown board", AdvFwSystemReset(7, 1), -1168},
        {"fwu bit 2", AdvFwSetFwuBit(kBoard, 2, 1), -87},
        {"fwu value 2", AdvFwSetFwuBit(kBoard, 0, 2), -87},
        {"fwu get bit 2", AdvFwGetFwuBit(kBoard, 2, &v), -87},
        {"fwu get null", AdvFwGetFwuBit(kBoard, 0, nullptr), -87},
        {"boot flag 2", AdvFwSetBootFlag(kBoard, 2), -87},
        {"boot flag get null", AdvFwGetBootFlag(kBoard, nullptr), -87},
        {"update mode 2", AdvFwUpdateMode(kBoard, 2), -87},
        {"param read, unknown board", ServoParamRead(7, 0, 1, 2, buffer), -1168},
        {"param read, axis 32", ServoParamRead(kBoard, 32, 1, 2, buffer), -87},
        {"param read, size 5", ServoParamRead(kBoard, 0, 1, 5, buffer), -87},
        {"param read, null", ServoParamRead(kBoard, 0, 1, 2, nullptr), -87},
        {"param write, axis -1", ServoParamWrite(kBoard, -1, 1, 2, buffer), -87},
        {"param write, size -1", ServoParamWrite(kBoard, 0, 1, -1, buffer), -87},
        {"param set, null", ServoParamSet(kBoard, 0, 1, 2, nullptr), -87},
        {"validate, axis 32", ServoParamValidate(kBoard, 32, 0), -87},
        {"device id, length 65", AdvDeviceIDRead(kBoard, 0, 0, 0, 65, buffer), -87},
        {"device id, length -1", AdvDeviceIDRead(kBoard, 0, 0, 0, -1, buffer), -87},
        {"device id, null", AdvDeviceIDRead(kBoard, 0, 0, 0, 4, nullptr), -87},
    };
    for (const Case& c : cases) EXPECT_EQ(c.result, c.expected) << c.what;
    uint8_t after = 0;
    ASSERT_EQ(DpramRead(kBoard, board::kDpCommandCounter, 1, &after), 0);
    EXPECT_EQ(after, before);
}

// The first read shows the booted values and tables all nonzero; the tables' contents are then
// stored without checks, so negative lengths and type 0 come back exactly as written.
TEST_F(Services, NodeConfigurationIsKeptAndAnsweredAsWritten) {
    int v1 = 0, v2 = 0;
    std::array<int, 16> ids{}, lengths{}, types{};
    ASSERT_EQ(AdvQWNodeCfgRead(kBoard, &v1, &v2, ids.data(), lengths.data(), types.data()), 0);
    EXPECT_NE(v1, 0);
    EXPECT_NE(v2, 0);
    for (int i = 0; i < 16; ++i) EXPECT_TRUE(ids[i] && lengths[i] && types[i]) << i;

    std::array<int, 16> newIds, newLengths, newTypes;
    for (int i = 0; i < 16; ++i) {
        newIds[i] = 100 + i;
        newLengths[i] = -i;
        newTypes[i] = i % 3;
    }
    ASSERT_EQ(AdvQWNodeCfgWrite(kBoard, 7, -9, newIds.data(), newLengths.data(), newTypes.data()), 0);
    EXPECT_TRUE(Logged("AdvQBNodeCfgWrite (7,-9,<Id_table>,<Crdlen_table>,<Slv_type>) 0 0 - -"));
    // Refilled with -1 so the comparison shows that the read wrote every entry.
    ids.fill(-1);
    ASSERT_EQ(AdvQWNodeCfgRead(kBoard, &v1, &v2, ids.data(), lengths.data(), types.data()), 0);
    EXPECT_TRUE(Logged("AdvQBNodeCfgRead (7,-9,<Id_table>,<Crdlen_table>,<Slv_type>) 0 0 - -"));
    EXPECT_EQ(ids, newIds);
    EXPECT_EQ(lengths, newLengths);
    EXPECT_EQ(types, newTypes);
    // Not applied: the network is as it was.
    unsigned axes = 0;
    ASSERT_EQ(GnGetAxisMap(kBoard, &axes), 0);
    EXPECT_EQ(axes, 0xFu);
}

TEST_F(Services, CommandAcknowledgeModeRoundTrip) {
    int mode = -1;
    ASSERT_EQ(AdvGetCmdAckMode(kBoard, &mode), 0);
    EXPECT_EQ(mode, 0);
    ASSERT_EQ(AdvSetCmdAckMode(kBoard, 1), 0);
    ASSERT_EQ(AdvGetCmdAckMode(kBoard, &mode), 0);
    EXPECT_EQ(mode, 1);
    // In mode 1 an axis whose servo command is done takes the next one.
    ASSERT_EQ(SwitchServo(1, 1), 0);
    ASSERT_EQ(SwitchServo(1, 0), 0);
    // The expected log line carries only the mode argument; the board number does not appear in
    // it.
    EXPECT_TRUE(Logged("AdvSetCmdAckMode (1) 0 0 - -"));
}

// Sizes 0 to 4 are each written on axis 1 with ServoParamWrite and on axis 2 with ServoParamSet,
// then read back as 4 bytes from both axes.
TEST_F(Services, ServoParametersOfEverySizeRoundTrip) {
    const uint32_t value = 0x89ABCDEFu;
    for (int size = 0; size <= 4; ++size) {
        SCOPED_TRACE(size);
        // Only the low `size` bytes are kept: size 2 gives 0x89ABCDEF & 0xFFFF = 0xCDEF, size 0 a
        // mask of 0 and so 0; size 4 is taken whole because 1u << 32 is undefined for a 32-bit
        // shift.
        const uint32_t expected = size == 4 ? value : value & ((1u << (8 * size)) - 1);
        ASSERT_EQ(ServoParamWrite(kBoard, 1, 100 + size, size, &value), 0);
        ASSERT_EQ(ServoParamSet(kBoard, 2, 100 + size, size, &value), 0);
        for (int axis : {1, 2}) {
            uint32_t read[2] = {0xFFFFFFFFu, 0xFFFFFFFFu};
            ASSERT_EQ(ServoParamRead(kBoard, axis, 100 + size, 4, read), 0);
            EXPECT_EQ(read[0], expected);
            // The second word of the eight-byte buffer is cleared even on a 4-byte read.
            EXPECT_EQ(read[1], 0u);
        }
    }
    // A read of fewer bytes clears the rest of the caller's eight.
    uint8_t read[8];
    std::memset(read, 0xFF, sizeof read);
    // Parameter 104 holds the full 0x89ABCDEF from the size-4 pass; a 2-byte read gives EF then
    // CD, the low bytes in little-endian order.
    ASSERT_EQ(ServoParamRead(kBoard, 1, 104, 2, read), 0);
    EXPECT_EQ(read[0], 0xEF);
    EXPECT_EQ(read[1], 0xCD);
    for (int i = 2; i < 8; ++i) EXPECT_EQ(read[i], 0) << i;
    // The expected line rebuilds the buffer address as bare lowercase hex of its low 32 bits;
    // 52719 is 0xCDEF, the two bytes read.
    EXPECT_TRUE(Logged("ServoParamRead (1, 104, 2, 0x" + [&] {
                    char hex[16];
                    std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(reinterpret_cast<uintptr_t>(read)));
                    return std::string(hex);
                }() + ") 52719 0 - -"));
    // Never written: 0.
    uint32_t unset[2] = {1, 1};
    // A parameter never written, 999 on axis 3, reads 0 with a 0 result.
    ASSERT_EQ(ServoParamRead(kBoard, 3, 999, 4, unset), 0);
    EXPECT_EQ(unset[0], 0u);
    EXPECT_EQ(ServoParamValidate(kBoard, 1, 0), 0);
    EXPECT_TRUE(Logged("ServoParamValidate (1, 0) 0 - -"));
}

// The value is read only within its size: a one-byte value at the very end of the
// caller's memory is enough, and a null value is refused with the entry line first.
TEST_F(Services, ServoParamWriteReadsNoMoreThanTheDataSize) {
    // The second page is made inaccessible, so the one byte at the end of the first page can be
    // read but any read past it would fault the process.
    const long page = ::sysconf(_SC_PAGESIZE);
    auto* pages = static_cast<uint8_t*>(::mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(pages, MAP_FAILED);
    ASSERT_EQ(::mprotect(pages + page, page, PROT_NONE), 0);
    uint8_t* last = pages + page - 1;
    *last = 0xAB;
    // Discards earlier log lines so that the next TakeLines holds only these two calls.
    TakeLines();
    EXPECT_EQ(ServoParamWrite(kBoard, 0, 7, 1, last), 0);
    EXPECT_EQ(ServoParamSet(kBoard, 0, 8, 1, last), 0);
    const auto lines = TakeLines();
    // The entry line shows the value in hex, 0xab, and the result line shows the same byte in
    // decimal, 171.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "ServoParamWrite (0, 7, 1, 0xab) - - + -"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "ServoParamWrite (0, 7, 1, 171) 0 - -"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "ServoParamSet (0, 8, 1, 171) 0 - -"), lines.end());
    uint8_t read[8] = {};
    ASSERT_EQ(ServoParamRead(kBoard, 0, 7, 4, read), 0);
    EXPECT_EQ(read[0], 0xAB);
    EXPECT_EQ(read[1], 0);
    ::munmap(pages, 2 * page);

    EXPECT_EQ(ServoParamWrite(kBoard, 0, 7, 2, nullptr), -87);
    const auto refused = TakeLines();
    // The search for the result line starts at the entry line, so the test passes only if the
    // refusal is logged after the entry.
    const auto entry = std::find(refused.begin(), refused.end(), "ServoParamWrite (0, 7, 2, 0x0) - - + -");
    ASSERT_NE(entry, refused.end());
    EXPECT_NE(std::find(entry, refused.end(), "ServoParamWrite (0, 7, 2, 0x0) -87 - -"), refused.end());
}

// Two reads of node 0 compare equal and differ from node 1, so the identification stays fixed per
// node across calls.
TEST_F(Services, DeviceIdentificationPerNode) {
    std::array<uint8_t, 64> node0{}, again{}, node1{};
    ASSERT_EQ(AdvDeviceIDRead(kBoard, 0, 0, 0, 64, node0.data()), 0);
    ASSERT_EQ(AdvDeviceIDRead(kBoard, 0, 0, 0, 64, again.data()), 0);
    ASSERT_EQ(AdvDeviceIDRead(kBoard, 1, 0, 0, 64, node1.data()), 0);
    EXPECT_TRUE(std::all_of(node0.begin(), node0.end(), [](uint8_t b) { return b != 0; }));
    EXPECT_EQ(node0, again);
    EXPECT_NE(node0, node1);
    // Only the bytes asked for are copied.
    std::array<uint8_t, 64> part;
    part.fill(0xEE);
    ASSERT_EQ(AdvDeviceIDRead(kBoard, 1, 0, 0, 10, part.data()), 0);
    EXPECT_TRUE(std::equal(part.begin(), part.begin() + 10, node1.begin()));
    EXPECT_TRUE(std::all_of(part.begin() + 10, part.end(), [](uint8_t b) { return b == 0xEE; }));
    // An absent node: the DSP's non-zero status is the result.
    EXPECT_GT(AdvDeviceIDRead(kBoard, 9, 0, 0, 64, part.data()), 0);
}

// A DSP that never takes a command: every export reports the time-out, including
// those whose reply status otherwise decides nothing.
TEST_F(Services, FailedRequestsAreReportedByExportsThatIgnoreTheirStatus) {
    // Every result is taken in the initializer while the knob is set; the loop uses EXPECT, not
    // ASSERT, so the knob is always restored below.
    Knob("ignore_doorbell", "1");
    int v = 0, t[16] = {};
    unsigned u = 0;
    uint32_t value[2] = {};
    struct Case {
        const char* what;
        int result;
    };
    const Case cases[] = {
        {"AdvQWNodeCfgRead", AdvQWNodeCfgRead(kBoard, &v, &v, t, t, t)},
        {"AdvQWNodeCfgWrite", AdvQWNodeCfgWrite(kBoard, 1, 1, t, t, t)},
        {"AdvGetCmdAckMode", AdvGetCmdAckMode(kBoard, &v)},
        {"AdvFwGetVersion", AdvFwGetVersion(kBoard, &u, &u)},
        {"ServoParamRead", ServoParamRead(kBoard, 0, 1, 4, value)},
        {"ServoParamWrite", ServoParamWrite(kBoard, 0, 1, 4, value)},
        {"ServoParamSet", ServoParamSet(kBoard, 0, 1, 4, value)},
        {"ServoParamValidate", ServoParamValidate(kBoard, 0, 0)},
        {"AdvFWGet", AdvFWGet(kBoard, 0, 0, &v)},
    };
    for (const Case& c : cases) EXPECT_EQ(c.result, API_ERR_DSP_REPLY_TIMEOUT) << c.what;
    Knob("ignore_doorbell", "0");
}

}  // namespace

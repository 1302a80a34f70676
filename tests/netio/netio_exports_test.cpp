// GnGetNodeInfo, the GnTotal channel counts and the Di, Do and Dio exports against
// trovan-host running the default board's layout (node 4: DO 32, DI 32, DIO 16,
// AI 4, AO 4; node 5: PM 2, DI 32), with node 4's output channel 0 looped back to
// its digital input 0.
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "netio_host_test.h"
#include "trovan/trovan.h"

namespace {

constexpr int kBoard = 0;
constexpr int kIo = 4;
// Node 4's 32 DO and 32 DI channels come before its DIO module in the all-digital numbering, so
// the first DIO channel is 64.
constexpr int kDioFirst = 64;  // node 4's first DIO channel in the all-digital numbering

const char* const kBoardFile =
    "board_id = 0\n"
    "loopback = 4 0 4 32\n"  // all-digital 0 (DO local 0) drives all-digital 32 (DI local 0)
    "[node 0]\nkind = servo\n[node 1]\nkind = servo\n[node 2]\nkind = servo\n[node 3]\nkind = servo\n"
    "[node 4]\nkind = io\nmodule = DO 32\nmodule = DI 32\nmodule = DIO 16\nmodule = AI 4\nmodule = AO 4\n"
    "[node 5]\nkind = io\nmodule = PM 2\nmodule = DI 32\n";

class NetioExports : public NetioHostTest {
protected:
    NetioExports() : NetioHostTest(kBoardFile) {}
    // Waits for the firmware's cycles to show `expected` on digital input `channel`.
    bool InputReads(int channel, int expected) {
        // The wait gives up after 5000 passes of at least 1 ms each, so it lasts about five
        // seconds or more. A pass whose DiGetOne call fails is retried like one that reads the
        // wrong value.
        for (int pass = 0; pass < 5000; ++pass) {
            int value = -1;
            if (DiGetOne(kBoard, kIo, channel, &value) == 0 && value == expected) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
};

TEST_F(NetioExports, NodesAreDescribedAndCounted) {
    // Each row lists nine slots. Unused slots read 7, a servo drive reports no modules and
    // SlaveType 0, and an absent node reports SlaveType 0xFFFF. Node 4's DIO count is 80 (32 DO +
    // 32 DI + 16 DIO). Node 5's count is 32, so its PM module adds no digital channels.
    constexpr uint16_t E = 7;  // an empty slot
    const struct {
        int node;
        std::vector<uint16_t> types;
        uint16_t numMod, slaveType;
        int dio, ai, ao;
    } nodes[] = {
        {0, {E, E, E, E, E, E, E, E, E}, 0, 0, 0, 0, 0},  // a servo drive
        {kIo, {NIO_MOD_DO, NIO_MOD_DI, NIO_MOD_DIO, NIO_MOD_AI, NIO_MOD_AO, E, E, E, E}, 5, 1, 80, 4, 4},
        {5, {NIO_MOD_PM, NIO_MOD_DI, E, E, E, E, E, E, E}, 2, 1, 32, 0, 0},
        {6, {E, E, E, E, E, E, E, E, E}, 0, 0xFFFF, 0, 0, 0},  // no node
    };
    for (const auto& n : nodes) {
        SCOPED_TRACE(::testing::Message() << "node " << n.node);
        TSlaveInfo info{};
        ASSERT_EQ(GnGetNodeInfo(kBoard, n.node, &info), 0);
        // The comparison copies NIO_MODULE_SLOTS entries. It matches the nine-entry rows only if
        // that constant is nine.
        EXPECT_EQ(std::vector<uint16_t>(info.ModuleType, info.ModuleType + NIO_MODULE_SLOTS), n.types);
        EXPECT_EQ(info.NumMod, n.numMod);
        EXPECT_EQ(info.SlaveType, n.slaveType);
        int dio = -1, ai = -1, ao = -1;
        EXPECT_EQ(GnTotalDIOChannel(kBoard, n.node, &dio), 0);
        EXPECT_EQ(GnTotalAIChannel(kBoard, n.node, &ai), 0);
        EXPECT_EQ(GnTotalAOChannel(kBoard, n.node, &ao), 0);
        EXPECT_EQ(dio, n.dio);
        EXPECT_EQ(ai, n.ai);
        EXPECT_EQ(ao, n.ao);
    }
}

// The library's own checks: nothing reaches the driver, the variable is untouched.
TEST_F(NetioExports, LibraryChecksBoardNodeValuesAndPointers) {
    // The value 55 is a marker: if a refused call wrote through its pointer, a check after the
    // loop would show it.
    int v = 55;
    uint32_t m = 55;
    TSlaveInfo info{};
    const struct {
        const char* what;
        int result, expected;
    } cases[] = {
        {"GnGetNodeInfo node 32", GnGetNodeInfo(kBoard, 32, &info), -87},
        {"GnGetNodeInfo null", GnGetNodeInfo(kBoard, kIo, nullptr), -87},
        {"GnGetNodeInfo board", GnGetNodeInfo(9, kIo, &info), -1168},
        {"GnTotalDIOChannel node -1", GnTotalDIOChannel(kBoard, -1, &v), -87},
        {"GnTotalAIChannel null", GnTotalAIChannel(kBoard, kIo, nullptr), -87},
        {"GnTotalAOChannel board", GnTotalAOChannel(9, kIo, &v), -1168},
        {"DiGetLogic node 32", DiGetLogic(kBoard, 32, 0, &v), -87},
        {"DiGetOne node 40", DiGetOne(kBoard, 40, 0, &v), -97},
        {"DiGetOne node -1", DiGetOne(kBoard, -1, 0, &v), -97},
        {"DiGetOne null", DiGetOne(kBoard, kIo, 0, nullptr), -87},
        {"DoPutOne node 32", DoPutOne(kBoard, 32, 0, 1), -97},
        {"DoPutOne value 2", DoPutOne(kBoard, kIo, 0, 2), -87},
        {"DoSetLogic value -1", DoSetLogic(kBoard, kIo, 0, -1), -87},
        {"DioSetIomode value 2", DioSetIomode(kBoard, kIo, kDioFirst, 2), -87},
        {"DioPutOne node 32", DioPutOne(kBoard, 32, 0, 1), -87},
        {"DoGetMulti null", DoGetMulti(kBoard, kIo, 0, 4, nullptr), -87},
        {"DioGetLogicMulti node -1", DioGetLogicMulti(kBoard, -1, 0, 4, &m), -87},
        {"DioSetLogicMulti node 32", DioSetLogicMulti(kBoard, 32, 0, 4, 0xF), -87},
        {"DiGetMulti board", DiGetMulti(9, kIo, 0, 4, &m), -1168},
    };
    // All the cases are compared first, and the untouched variables are checked afterwards.
    for (const auto& c : cases) EXPECT_EQ(c.result, c.expected) << c.what;
    EXPECT_EQ(v, 55);
    EXPECT_EQ(m, 55u);
    // Channels, counts and masks are the driver's: any mask goes out.
    EXPECT_EQ(DoPutMulti(kBoard, kIo, 0, 4, 0xFFFFFFFF), 0);
}

TEST_F(NetioExports, DriverRefusalsArePassedThrough) {
    int v = 0;
    uint32_t m = 0;
    const struct {
        const char* what;
        int result, expected;
    } cases[] = {
        {"servo node", DiGetOne(kBoard, 0, 0, &v), DF_ERR_NOT_NETIO_NODE},
        {"servo node put", DoPutOne(kBoard, 1, 0, 1), DF_ERR_NOT_NETIO_NODE},
        {"absent node", DioGetLogic(kBoard, 6, 0, &v), DF_ERR_NODE_NOT_PRESENT},
        {"absent node run", DoPutMulti(kBoard, 31, 0, 2, 0x3), DF_ERR_NODE_NOT_PRESENT},
        {"channel beyond the node", DoGetOne(kBoard, kIo, 32, &v), DF_ERR_INVALID_CHANNEL},
        {"run past the end", DiGetMulti(kBoard, kIo, 40, 9, &m), DF_ERR_INVALID_CHANNEL},
        {"run of 33", DioGetMulti(kBoard, kIo, 0, 33, &m), DF_ERR_INVALID_CHANNEL},
        {"negative first", DioSetLogicMulti(kBoard, kIo, -1, 2, 0x3), DF_ERR_INVALID_CHANNEL},
        {"input written", DioPutOne(kBoard, kIo, kDioFirst, 1), DF_ERR_DIO_NOT_OUTPUT},
    };
    for (const auto& c : cases) EXPECT_EQ(c.result, c.expected) << c.what;
}

TEST_F(NetioExports, InvertedLogicReadsBackUnchanged) {
    ASSERT_EQ(DoSetLogic(kBoard, kIo, 0, 1), 0);
    ASSERT_EQ(DiSetLogic(kBoard, kIo, 0, 1), 0);
    int logic = -1;
    EXPECT_EQ(DoGetLogic(kBoard, kIo, 0, &logic), 0);
    EXPECT_EQ(logic, 1);
    // Output 0 written 1 reads 1 and drives input 0 high, which reads 0 through its logic.
    ASSERT_EQ(DoPutOne(kBoard, kIo, 0, 1), 0);
    int value = -1;
    EXPECT_EQ(DoGetOne(kBoard, kIo, 0, &value), 0);
    EXPECT_EQ(value, 1);
    EXPECT_TRUE(InputReads(0, 0));
    // Only the input's logic changes here. Output 0 stays high, and the same input now reads 1.
    ASSERT_EQ(DiSetLogic(kBoard, kIo, 0, 0), 0);
    EXPECT_TRUE(InputReads(0, 1));
}

TEST_F(NetioExports, OutputLoopedBackToAnInput) {
    // The input is first confirmed low, so the later reading of 1 can only come from the write.
    ASSERT_TRUE(InputReads(0, 0));
    ASSERT_EQ(DoPutOne(kBoard, kIo, 0, 1), 0);
    EXPECT_TRUE(InputReads(0, 1));
    ASSERT_EQ(DoPutOne(kBoard, kIo, 0, 0), 0);
    EXPECT_TRUE(InputReads(0, 0));
}

TEST_F(NetioExports, BidirectionalChannelSetToOutputIsWrittenAndRead) {
    // Iomode 1 makes channel 65 an output. Channel 64 keeps the input mode, so writing it is
    // refused later in this test.
    ASSERT_EQ(DioSetIomode(kBoard, kIo, kDioFirst + 1, 1), 0);
    int mode = -1, value = -1;
    EXPECT_EQ(DioGetIomode(kBoard, kIo, kDioFirst + 1, &mode), 0);
    EXPECT_EQ(mode, 1);
    ASSERT_EQ(DioPutOne(kBoard, kIo, kDioFirst + 1, 1), 0);
    EXPECT_EQ(DioGetOne(kBoard, kIo, kDioFirst + 1, &value), 0);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(DoGetOne(kBoard, kIo, 32, &value), 0);  // the first output after the DO module
    EXPECT_EQ(value, 1);
    EXPECT_EQ(DioPutOne(kBoard, kIo, kDioFirst, 1), DF_ERR_DIO_NOT_OUTPUT);
}

TEST_F(NetioExports, RunsCrossModuleBoundaries) {
    // The mask sets DIO channels 64 and 65 to outputs. In the output numbering they then follow DO
    // 31 as outputs 32 and 33.
    ASSERT_EQ(DioSetIomodeMulti(kBoard, kIo, kDioFirst, 2, 0b11), 0);
    uint32_t mask = 0;
    // Bit 0 of the mask is channel 30. The two DO channels report output (1), and channels 32 and
    // 33 report input (0).
    EXPECT_EQ(DioGetIomodeMulti(kBoard, kIo, 30, 4, &mask), 0);  // DO 30, 31, DI 32, 33
    EXPECT_EQ(mask, 0b0011u);
    // For 0b1101, output 30 gets 1, output 31 gets 0, and outputs 32 and 33 (the two DIO outputs)
    // both get 1.
    ASSERT_EQ(DoPutMulti(kBoard, kIo, 30, 4, 0b1101), 0);  // DO 30, 31 and DIO 0, 1
    EXPECT_EQ(DoGetMulti(kBoard, kIo, 30, 4, &mask), 0);
    EXPECT_EQ(mask, 0b1101u);
    ASSERT_EQ(DoSetLogicMulti(kBoard, kIo, 30, 4, 0b0110), 0);
    EXPECT_EQ(DoGetLogicMulti(kBoard, kIo, 30, 4, &mask), 0);
    EXPECT_EQ(mask, 0b0110u);
    EXPECT_EQ(DoGetMulti(kBoard, kIo, 30, 4, &mask), 0);
    // Logic 0b0110 inverts bits 1 and 2 of the written image 0b1101, so the read gives 0b1011.
    EXPECT_EQ(mask, 0b1011u);  // the images stayed; the logic now inverts two of them
}

}  // namespace

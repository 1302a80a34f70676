// The router through the real driver: board numbers from the straps, ids without a
// handler, the listed gate and requests shorter than their id's slots.
#include <set>

#include "board/registers.h"
#include "driver_host.h"

namespace e2e {
namespace {

// Two boards with their own numbers: 9 (GPIO 4 and 7 high, 5 and 6 low) and 6.
class NumberedBoards : public DriverHostTest {
protected:
    std::vector<std::string> BoardFiles() const override {
        return {"board_id = 9\n[node 0]\nkind = servo\n", "board_id = 6\n[node 0]\nkind = servo\n"};
    }
};

TEST_F(NumberedBoards, EachBoardReportsTheNumberOfItsStraps) {
    std::set<uint32_t> numbers;
    for (int device = 0; device < 2; ++device) {
        uint32_t number = 0xFFFFFFFFu;
        const int status = AsExport([&] { return g_WdmMgr.SendRequest(device, DF_GN_GET_BOARD_ID, &number); });
        if (status == -static_cast<int>(plat::kErrorInvalidFunction))
            GTEST_SKIP() << "DF_GN_GET_BOARD_ID has no handler in this driver yet";
        EXPECT_EQ(status, 0);
        numbers.insert(number);
    }
    EXPECT_EQ(numbers, (std::set<uint32_t>{6, 9}));
}

// The straps as the bridge shows them: board 9 has GPIO 4 and 7 high and 5 and 6 low.
TEST_F(NumberedBoards, StrapsReadThroughTheBridgeRegisters) {
    std::set<uint32_t> numbers;
    for (int device = 0; device < 2; ++device) {
        uint32_t gpioc = 0;
        ASSERT_EQ(g_WdmMgr.SendRequest(device, DF_READ_MEM_PORT_DW, MemoryBase(board::kWindowBridge, device),
                                       board::kBridgeGpioc / 4, &gpioc),
                  0);
        uint32_t number = 0;
        for (unsigned gpio = 4; gpio <= 7; ++gpio) number |= ((gpioc >> board::GpiocDataBit(gpio)) & 1u) << (gpio - 4);
        numbers.insert(number);
    }
    EXPECT_EQ(numbers, (std::set<uint32_t>{6, 9}));
}

using Router = DriverHostTest;

// Values that are no id, and a direct id with a bit set above the id: the router
// compares the whole word, so it reaches the dispatcher, which knows no such id.
TEST_F(Router, IdsWithoutAHandlerAreInvalidFunctions) {
    const uint8_t counter = CommandCounter();
    for (int id : {0, 0x203, 0x1FFF, 0x1FFFF, 1 << 17 | DF_GN_GET_COMM_STATES}) {
        EXPECT_EQ(AsExport([&] { return g_WdmMgr.SendRequest(0, id, 1, 2, 3); }),
                  -static_cast<int>(plat::kErrorInvalidFunction))
            << std::hex << id;
    }
    EXPECT_EQ(CommandCounter(), counter);
}

// A gated listed word is queued and answered at once; any other listed word is
// refused, and so is a word with bits outside the id, the list and the flag.
TEST_F(Router, ListedGate) {
    std::vector<uint8_t> block(396, 0);
    struct Case {
        const char* what;
        uint32_t word;
        int status;
    };
    const Case cases[] = {
        {"DF_SX_MOVE on list 3", DF_LM_FLAG | 3u << 24 | DF_SX_MOVE, 0},
        {"DF_IX_ARC3P on list 15", DF_LM_FLAG | 15u << 24 | DF_IX_ARC3P, 0},
        {"DF_CFG_SET_SPEEDPATTERN on list 0", DF_LM_FLAG | DF_CFG_SET_SPEEDPATTERN, 0},
        {"the immediate DF_SX_MOVE_START", DF_LM_FLAG | 3u << 24 | DF_SX_MOVE_START, DF_ERR_PARAM_RANGE},
        {"DF_SX_VMOVE_START", DF_LM_FLAG | 3u << 24 | DF_SX_VMOVE_START, DF_ERR_PARAM_RANGE},
        {"a direct id", DF_LM_FLAG | DF_GN_GET_COMM_STATES, DF_ERR_PARAM_RANGE},
        {"a gated id with a stray bit", DF_LM_FLAG | 1u << 20 | DF_SX_MOVE, DF_ERR_PARAM_RANGE},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AsExport([&] { return g_WdmMgr.SendRequest(0, static_cast<int>(c.word), block.data()); }), c.status)
            << c.what;
    }
}

// A record shorter than its id's slots is refused before its handler runs: nothing
// is read, written or posted to the DSP.
TEST_F(Router, ShortRecordsAreRefusedBeforeTheHandler) {
    struct Case {
        const char* what;
        int id;
        size_t slots;  // slots sent, the request word included
    };
    uint32_t variable = 0xFFFFFFFFu;
    const Case cases[] = {
        {"the request word cut short", DF_GN_GET_COMM_STATES, 0},
        {"a direct id without its variable", DF_GN_GET_COMM_STATES, 3},
        {"a DSP command without its argument", DF_GN_SET_COMM_PERIOD, 1},
        {"a DSP command with a delayed reply, two of three arguments", DF_GN_SET_COMM_STATES, 3},
    };
    const uint8_t counter = CommandCounter();
    for (const Case& c : cases) {
        const DF_SLOT record[4] = {static_cast<DF_SLOT>(c.id), 0, 1, reinterpret_cast<DF_SLOT>(&variable)};
        const int inSize = c.slots == 0 ? 2 : static_cast<int>(c.slots * sizeof(DF_SLOT));
        int32_t status = 0;
        EXPECT_EQ(AsExport([&] { return g_WdmMgr.SendRecord(0, record, inSize, &status, sizeof status); }),
                  DF_ERR_PARAM_RANGE)
            << c.what;
    }
    EXPECT_EQ(variable, 0xFFFFFFFFu);
    EXPECT_EQ(CommandCounter(), counter);
}

}  // namespace
}  // namespace e2e

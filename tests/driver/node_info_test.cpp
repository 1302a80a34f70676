// The node-information ids, the node-kind check, the per-channel state and the
// readers of a node's real-time input area, on the default board and on a board
// file. The board file's table is loaded through the DSP; for the default board the
// table is taken into the driver's copy before start, as that load leaves it.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <thread>

#include "driver_harness.h"
#include "trovan/api_netio_types.h"

namespace vexa {

// Reaches the node-table copy and the direction words of the device.
class NetioTestPeer {
public:
    explicit NetioTestPeer(VexaKORDDevice& device) : d_(device) {}
    void LoadNodeTable(board::SimBoard& board) {
        const std::vector<uint8_t> table = board.PeekDpram(dpram::kNodeTable, sizeof d_.m_IoSlaveInfo);
        std::memcpy(d_.m_IoSlaveInfo, table.data(), table.size());
        d_._netioOnNodeTableLoaded();
    }
    // Runs `f` on the device under its mailbox lock and handler state, as the
    // handlers run.
    template <typename F>
    auto Locked(F f) {
        kx::SpinLockGuard<kx::SpinLock> hold(d_.m_MailboxLock);
        kx::SpinLockGuard<kx::SpinLock> state(d_.m_StateLock);
        return f(d_);
    }
    uint16_t Iomode(uint32_t node, uint32_t slot) { return Locked([&](VexaKORDDevice& d) { return d.m_DioIomode[node][slot]; }); }
    TNodeEntry Node(uint32_t node) { return Locked([&](VexaKORDDevice& d) { return d.m_IoSlaveInfo[node]; }); }

private:
    VexaKORDDevice& d_;
};

namespace {

constexpr uint16_t E = 7;  // type of an empty slot

// The node table is loaded before the device starts, while nothing else reads it.
class NodeInfo : public ::testing::Test {
protected:
    explicit NodeInfo(std::unique_ptr<board::SimBoard> board = board::SimBoard::MakeDefault(), bool preload = true)
        : h(std::move(board)) {
        if (preload) NetioTestPeer(h.Device()).LoadNodeTable(h.Board());
        EXPECT_EQ(h.Start(), kx::STATUS_SUCCESS);
        kx::ClearTraceCapture();
    }

    // The node-table load as GnLoadDevice makes it: pending until the status engine
    // takes the DSP's delayed reply.
    void LoadThroughTheDsp() {
        auto call = h.Begin({DF_NETIO_GN_GET_NODE_INFO_TO_DRIVER}, 4, h.File());
        ASSERT_EQ(call->dispatch, kx::STATUS_PENDING);
        ASSERT_TRUE(WaitCompleted(*call));
        EXPECT_EQ(call->request.IoStatus.Status, kx::STATUS_SUCCESS);
    }

    TSlaveInfo Describe(int node) {
        TSlaveInfo info;
        std::memset(&info, 0xA5, sizeof info);
        const Outcome o = h.Request({DF_NETIO_GN_GET_NODE_INFO_TO_USER, DF_SLOT(node), Addr(&info)});
        EXPECT_TRUE(o.completed);
        EXPECT_EQ(o.dispatch, kx::STATUS_SUCCESS);
        EXPECT_EQ(o.status, kx::STATUS_SUCCESS);
        return info;
    }
    int32_t Total(uint32_t id, int node) {
        int32_t total = -77;
        const Outcome o = h.Request({id, DF_SLOT(node), Addr(&total)});
        EXPECT_EQ(o.dispatch, kx::STATUS_SUCCESS);
        EXPECT_EQ(o.status, kx::STATUS_SUCCESS);
        return total;
    }
    void ExpectNode(int node, std::vector<uint16_t> types, uint16_t numMod, uint16_t slaveType) {
        const TSlaveInfo info = Describe(node);
        SCOPED_TRACE(::testing::Message() << "node " << node);
        EXPECT_EQ(std::vector<uint16_t>(info.ModuleType, info.ModuleType + NIO_MODULE_SLOTS), types);
        EXPECT_EQ(info.NumMod, numMod);
        EXPECT_EQ(info.SlaveType, slaveType);
    }
    void ExpectTotals(int node, int32_t dio, int32_t ai, int32_t ao) {
        SCOPED_TRACE(::testing::Message() << "node " << node);
        EXPECT_EQ(Total(DF_NETIO_GN_TOTAL_DIO_CHANNEL, node), dio);
        EXPECT_EQ(Total(DF_NETIO_GN_TOTAL_AI_CHANNEL, node), ai);
        EXPECT_EQ(Total(DF_NETIO_GN_TOTAL_AO_CHANNEL, node), ao);
    }
    // Writes `bytes` into node `node`'s input area (the firmware is stopped first, so
    // that its cycle does not rewrite them).
    void PokeInputArea(int node, uint32_t at, const std::vector<uint8_t>& bytes) {
        h.Board().Stop();
        h.Board().PokeFdpram(netio::rtdpaddrRTS + Peer().Node(node).DPRAMoffset + at, bytes);
    }
    NetioTestPeer Peer() { return NetioTestPeer(h.Device()); }
    template <typename F>
    auto Locked(F f) {
        return Peer().Locked(f);
    }

    DriverHarness h;
};

TEST_F(NodeInfo, DefaultBoardNodesDescribedAndCounted) {
    ExpectNode(0, {E, E, E, E, E, E, E, E, E}, 0, 0);  // a servo drive
    ExpectNode(4, {NIO_MOD_DO, NIO_MOD_DI, NIO_MOD_DIO, NIO_MOD_AI, NIO_MOD_AO, E, E, E, E}, 5, 1);
    ExpectNode(5, {NIO_MOD_PM, NIO_MOD_DI, E, E, E, E, E, E, E}, 2, 1);
    ExpectNode(6, {E, E, E, E, E, E, E, E, E}, 0, 0xFFFF);  // no node
    ExpectTotals(0, 0, 0, 0);
    ExpectTotals(4, 80, 4, 4);
    ExpectTotals(5, 32, 0, 0);
    ExpectTotals(31, 0, 0, 0);
}

TEST_F(NodeInfo, DioTotalIgnoresDirections) {
    Locked([](VexaKORDDevice& d) {
        for (int local = 0; local < 16; ++local) d._dioSetIomode(4, 2, local, 1);
        EXPECT_EQ(d._diGetNumChannels(4), 32);
        EXPECT_EQ(d._doGetNumChannels(4), 48);
    });
    EXPECT_EQ(Total(DF_NETIO_GN_TOTAL_DIO_CHANNEL, 4), 80);
}

TEST_F(NodeInfo, NodeOutsideTheTableOrNullVariableIsRefused) {
    int32_t total = -77;
    TSlaveInfo info;
    std::memset(&info, 0xA5, sizeof info);
    const TSlaveInfo before = info;
    const uint32_t ids[] = {DF_NETIO_GN_TOTAL_DIO_CHANNEL, DF_NETIO_GN_TOTAL_AI_CHANNEL, DF_NETIO_GN_TOTAL_AO_CHANNEL,
                            DF_NETIO_GN_GET_NODE_INFO_TO_USER};
    for (uint32_t id : ids) {
        const DF_SLOT variable = id == DF_NETIO_GN_GET_NODE_INFO_TO_USER ? Addr(&info) : Addr(&total);
        const struct {
            DF_SLOT node, variable;
            int32_t code;
        } cases[] = {{32, variable, DF_ERR_PARAM_RANGE},
                     {DF_SLOT(uint32_t(-1)), variable, DF_ERR_PARAM_RANGE},
                     {4, 0, DF_ERR_NULL_POINTER}};
        for (const auto& c : cases) {
            const Outcome o = h.Request({id, c.node, c.variable});
            SCOPED_TRACE(::testing::Message() << std::hex << id << " node " << c.node);
            EXPECT_EQ(o.dispatch, kx::STATUS_INVALID_PARAMETER);
            EXPECT_EQ(o.information, 4u);
            EXPECT_EQ(o.Word(0), c.code);
        }
    }
    EXPECT_EQ(total, -77);
    EXPECT_EQ(std::memcmp(&info, &before, sizeof info), 0);
}

TEST_F(NodeInfo, NodeTableLoadPostsCommand198AndWaitsForTheReply) {
    std::string error;
    ASSERT_TRUE(h.Board().SetKnob("withhold_delayed_reply", "1", error)) << error;
    auto call = h.Begin({DF_NETIO_GN_GET_NODE_INFO_TO_DRIVER}, 4, h.File());
    EXPECT_EQ(call->dispatch, kx::STATUS_PENDING);
    EXPECT_FALSE(call->completed);
    const board::TakenCommand taken = h.Board().RecentCommands().back();
    EXPECT_EQ(taken.code, 198);
    EXPECT_EQ(taken.params, std::vector<uint32_t>{0});
    EXPECT_EQ(CountTrace("in -> WDMKORD_ApiNetioGnGetNodeInfoToDriver. \n"), 1u);
    h.CleanUp(h.File());
    EXPECT_TRUE(call->completed);
}

TEST_F(NodeInfo, NodeKindCheckCodes) {
    const struct {
        int node;
        int32_t code;
    } cases[] = {{4, 0}, {5, 0}, {0, DF_ERR_NOT_NETIO_NODE}, {6, DF_ERR_NODE_NOT_PRESENT},
                 {31, DF_ERR_NODE_NOT_PRESENT}, {32, DF_ERR_PARAM_RANGE}, {-1, DF_ERR_PARAM_RANGE}};
    Locked([&](VexaKORDDevice& d) {
        for (const auto& c : cases) EXPECT_EQ(d._netioCheckNode(c.node), c.code) << c.node;
        EXPECT_EQ(d._netioCheckRun(netio::Family::kDi, 4, 16, 32), 0);  // DI 32 + DIO 16 inputs
        EXPECT_EQ(d._netioCheckRun(netio::Family::kDi, 4, 17, 32), DF_ERR_INVALID_CHANNEL);
        EXPECT_EQ(d._netioCheckRun(netio::Family::kDi, 32, 0, 0), DF_ERR_INVALID_CHANNEL);
    });
}

TEST_F(NodeInfo, CallerIndexesAreBoundedBeforeTheyIndexTheTables) {
    Locked([&](VexaKORDDevice& d) {
        int16_t slot = 5, local = 5;
        for (int node : {-1, 32, 1 << 20}) {
            EXPECT_EQ(d._dioGetLocalModuleInfo(node, 0, &slot, &local), netio::kModuleIndexError);
            EXPECT_EQ(d._pmGetDevIdx(node, 0), netio::kModuleIndexError);
            EXPECT_EQ(d._aiGetNumChannels(node), 0);
            EXPECT_EQ(d.diGetOne(node, 0, 0), 0u);
            EXPECT_EQ(d._aiReadDigit(node, 0), 0u);
            EXPECT_EQ(d.diGetGlobChan(node, 0, 0), -1);
            EXPECT_EQ(d._ioGetLogic(node, 0, 0), 0u);
            d._ioSetLogic(node, 0, 0, 1);
            d._dioSetIomode(node, 2, 0, 1);
        }
        EXPECT_EQ(slot, 5);
        d._ioSetLogic(4, 9, 0, 1);
        d._ioSetLogic(4, 1, 32, 1);
        d._dioSetIomode(4, 2, 16, 1);
        d._dioSetIomode(4, -1, 0, 1);
        EXPECT_EQ(d._ioGetLogic(4, 1, -1), 0u);
        EXPECT_EQ(d._dioGetIomode(4, 9, 0), 0u);
        EXPECT_EQ(d._dioGetIomode(4, 2, 16), 0u);
        EXPECT_EQ(d.diGetGlobChan(4, 9, 0), -1);
    });
    EXPECT_EQ(Peer().Iomode(4, 2), 0u);
}

TEST_F(NodeInfo, LogicAndDirectionBitsPerChannel) {
    Locked([&](VexaKORDDevice& d) {
        d._ioSetLogic(4, 1, 31, 7);
        d._doSetLogic(4, 0, 3, 1);
        EXPECT_EQ(d._ioGetLogic(4, 1, 31), 1u);
        EXPECT_EQ(d._ioGetLogic(4, 0, 3), 1u);
        EXPECT_EQ(d._ioGetLogic(4, 1, 30), 0u);
        EXPECT_EQ(CountTrace("[4]--[0]--[3]--[0x1]\n"), 1u);
        d._ioSetLogic(4, 1, 31, 0);
        EXPECT_EQ(d._ioGetLogic(4, 1, 31), 0u);

        d._dioSetIomode(4, 2, 5, 1);
        d._dioSetIomode(4, 0, 5, 0);  // a DO module keeps no direction
        d._dioSetIomode(4, 1, 5, 1);  // nor does a DI module
        EXPECT_EQ(d._dioGetIomode(4, 2, 5), 1u);
        EXPECT_EQ(d._dioGetIomode(4, 2, 4), 0u);
        EXPECT_EQ(d._dioGetIomode(4, 0, 5), 1u);
        EXPECT_EQ(d._dioGetIomode(4, 1, 5), 0u);
        EXPECT_EQ(d._dioGetIomode(4, 3, 0), 0u);  // an AI module
        // The numberings follow the direction at once.
        int16_t slot = 0, local = 0;
        ASSERT_EQ(d._doGetLocalModuleInfo(4, 0, &slot, &local), 0);
        EXPECT_EQ(slot, 0);  // the DO module's channels come first
        ASSERT_EQ(d._doGetLocalModuleInfo(4, 32, &slot, &local), 0);
        EXPECT_EQ(slot, 2);
        EXPECT_EQ(local, 5);
        EXPECT_EQ(d.diGetGlobChan(4, 2, 6), 32 + 5);
        EXPECT_EQ(d.diGetGlobChan(4, 2, 5), -1);
    });
    EXPECT_EQ(Peer().Iomode(4, 0), 0u);
    EXPECT_EQ(Peer().Iomode(4, 1), 0u);
    EXPECT_EQ(Peer().Iomode(4, 2), 1u << 5);
}

TEST_F(NodeInfo, DigitalInputReadAtItsOwnBitWhateverTheDirections) {
    // Node 4: DI bits 0-31, DIO bits 32-47 in the area (no pulse modules); DIO
    // local channels 0-3 are outputs, so digital-input channel 32 is DIO local 4.
    Locked([](VexaKORDDevice& d) {
        for (int local = 0; local < 4; ++local) d._dioSetIomode(4, 2, local, 1);
    });
    PokeInputArea(4, 0, {0x01, 0x00, 0x00, 0x80, 0x10, 0x00});  // DI 0, DI 31, DIO local 4
    const struct {
        int first, offset;
        uint32_t bit;
    } cases[] = {{0, 0, 1}, {1, 0, 0}, {31, 0, 1}, {30, 1, 1}, {32, 0, 1}, {33, 0, 0}, {44, 0, 0}, {-1, 0, 0}};
    Locked([&](VexaKORDDevice& d) {
        for (const auto& c : cases) EXPECT_EQ(d.diGetOne(4, c.first, c.offset), c.bit) << c.first << "+" << c.offset;
    });
    EXPECT_EQ(CountTrace("diGetOne: nAxis[4] nIniChan[32] nNumChan[0] nPmNumChannels[0] nValue[0x10]"), 1u);
}

TEST_F(NodeInfo, DigitalInputsBehindPulseModuleData) {
    // Node 5: PM 2 (26 bytes), then DI 32.
    std::vector<uint8_t> area(26 + 4, 0xFF);
    area[26] = 0x08;  // digital input 3
    area[27] = area[28] = area[29] = 0x00;
    PokeInputArea(5, 0, area);
    Locked([](VexaKORDDevice& d) {
        EXPECT_EQ(d.diGetOne(5, 3, 0), 1u);
        EXPECT_EQ(d.diGetOne(5, 0, 3), 1u);
        EXPECT_EQ(d.diGetOne(5, 0, 0), 0u);
        EXPECT_EQ(d.diGetOne(5, 31, 0), 0u);
    });
}

TEST_F(NodeInfo, AnalogueDigitsWithSignBits) {
    // Node 4: 48 input bits, so the analogue part starts at byte 6; four channels,
    // sign bits at byte 12. Channel 0 0x123, channel 1 0xABC (sign), 2 0, 3 0x7FF (sign).
    PokeInputArea(4, 6, {0x23, 0xC1, 0xAB, 0x00, 0xF0, 0x7F, 0x0A});
    const uint32_t expected[] = {0x123, 0x1ABC, 0x000, 0x17FF};
    Locked([&](VexaKORDDevice& d) {
        for (int c = 0; c < 4; ++c) EXPECT_EQ(d._aiReadDigit(4, c), expected[c]) << c;
        EXPECT_EQ(d._aiReadDigit(4, 4), 0u);
        EXPECT_EQ(d._aiReadDigit(5, 0), 0u);
    });
    EXPECT_EQ(CountTrace("NumOfPM[0(d)] NumOfDI[48(d)] NumOfAI[4(d)] fbRtsOffset["), 4u);
}

// A board file's nodes, read back the same way.
std::unique_ptr<board::SimBoard> BoardFromFile() {
    char dir[] = "/tmp/netio-node-info-XXXXXX";
    if (mkdtemp(dir) == nullptr) return nullptr;
    const std::string path = std::string(dir) + "/nodes.board";
    std::ofstream(path) << "board_id = 3\n"
                           "[node 1]\nkind = servo\n"
                           "[node 9]\nkind = io\nmodule = DIO 16\nmodule = AO 2\nmodule = DI 32\n"
                           "module = AI 6\nmodule = PM 2\nmodule = DO 32\nmodule = DIO 16\n"
                           "[node 31]\nkind = io\nmodule = AI 8\n";
    std::string error;
    auto board = board::SimBoard::LoadFile(path, error);
    EXPECT_NE(board, nullptr) << error;
    unlink(path.c_str());
    rmdir(dir);
    return board;
}

class NodeInfoFromFile : public NodeInfo {
protected:
    NodeInfoFromFile() : NodeInfo(BoardFromFile(), false) {}
};

TEST_F(NodeInfoFromFile, NodesDescribedAndCounted) {
    LoadThroughTheDsp();
    ExpectNode(1, {E, E, E, E, E, E, E, E, E}, 0, 0);
    ExpectNode(9, {NIO_MOD_DIO, NIO_MOD_AO, NIO_MOD_DI, NIO_MOD_AI, NIO_MOD_PM, NIO_MOD_DO, NIO_MOD_DIO, E, E}, 7, 1);
    ExpectNode(31, {NIO_MOD_AI, E, E, E, E, E, E, E, E}, 1, 1);
    ExpectNode(0, {E, E, E, E, E, E, E, E, E}, 0, 0xFFFF);
    ExpectTotals(9, 16 + 32 + 32 + 16, 6, 2);
    ExpectTotals(31, 0, 8, 0);
    EXPECT_EQ(Locked([](VexaKORDDevice& d) { return d._pmGetNumChannels(9); }), 2);
    // The driver's input-area layout is the one the board's data size was made for.
    for (int node : {9, 31}) {
        const TNodeEntry entry = Peer().Node(node);
        EXPECT_EQ(netio::MakeInputArea(entry).Size(), entry.DataSize) << node;
    }
}

}  // namespace
}  // namespace vexa

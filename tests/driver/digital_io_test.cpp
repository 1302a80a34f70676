// The digital I/O ids on the default board's node 4 (slots DO 32, DI 32, DIO 16,
// AI 4, AO 4): inversion logic, directions, the output image and what the DSP
// drives, inputs from the node's input area, runs across module boundaries, the
// refusals, and the image and directions given back when the DSP refuses a command.
//
// Node 4's numberings with every DIO channel an input: digital inputs 0-31 the DI
// slot, 32-47 the DIO slot; digital outputs 0-31 the DO slot (then the DIO channels
// set to output); all digital 0-31 DO, 32-63 DI, 64-79 DIO.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "driver_harness.h"

namespace vexa {

class DigitalIoTestPeer {
public:
    explicit DigitalIoTestPeer(VexaKORDDevice& device) : d_(device) {}
    void LoadNodeTable(board::SimBoard& board) {
        const std::vector<uint8_t> table = board.PeekDpram(dpram::kNodeTable, sizeof d_.m_IoSlaveInfo);
        std::memcpy(d_.m_IoSlaveInfo, table.data(), table.size());
    }
    uint32_t Image(int node, int slot) {
        kx::SpinLockGuard<kx::SpinLock> hold(d_.m_StateLock);
        return d_.m_IoOutput[node][slot];
    }

private:
    VexaKORDDevice& d_;
};

namespace {

constexpr int kIo = 4;
constexpr int kDoSlot = 0;
constexpr int kDioSlot = 2;
constexpr int kDioFirst = 64;  // the first DIO channel in the all-digital numbering

class DigitalIo : public ::testing::Test {
protected:
    DigitalIo() {
        DigitalIoTestPeer(h.Device()).LoadNodeTable(h.Board());
        EXPECT_EQ(h.Start(), kx::STATUS_SUCCESS);
    }

    // A request whose reply is its status word.
    int32_t Send(std::initializer_list<DF_SLOT> slots) {
        const Outcome o = h.Request(slots);
        EXPECT_TRUE(o.completed);
        return o.Word(0);  // a direct id answered with no reply bytes: status 0
    }
    // A getter: {id, node, channel, &value} or {id, node, first, count, &mask}.
    uint32_t Get(uint32_t id, int node, int channel) {
        uint32_t value = 0xDEAD;
        EXPECT_EQ(Send({id, DF_SLOT(node), DF_SLOT(channel), Addr(&value)}), 0) << std::hex << id;
        return value;
    }
    uint32_t GetRun(uint32_t id, int node, int first, int count) {
        uint32_t mask = 0xDEAD;
        EXPECT_EQ(Send({id, DF_SLOT(node), DF_SLOT(first), DF_SLOT(count), Addr(&mask)}), 0) << std::hex << id;
        return mask;
    }
    // Accepted by the DSP: the reply carries its acknowledge.
    void Post(std::initializer_list<DF_SLOT> slots) { EXPECT_EQ(Send(slots), DSP_IMD_REPLY_OK); }

    void SetKnob(const std::string& key, const std::string& value) {
        std::string error;
        ASSERT_TRUE(h.Board().SetKnob(key, value, error)) << error;
    }
    // Waits for the firmware's cycles to show `expected` on a digital input.
    bool InputReads(uint32_t id, int channel, uint32_t expected) {
        return h.Until([&] { return Get(id, kIo, channel) == expected; });
    }
    void MakeDioOutputs(uint32_t mask) {
        Post({DF_NETIO_DIO_SET_IOMODE_MULTI, kIo, kDioFirst, 16, mask});
    }

    DigitalIoTestPeer Peer() { return DigitalIoTestPeer(h.Device()); }
    DriverHarness h;
};

TEST_F(DigitalIo, LogicReadsBackUnchangedInEachNumbering) {
    MakeDioOutputs(0b1111);  // digital outputs 32-35: DIO local 0-3; digital inputs 32-43: DIO local 4-15
    const struct {
        uint32_t set, get, setMulti, getMulti;
        int channel;
    } families[] = {
        {DF_NETIO_DI_SET_LOGIC, DF_NETIO_DI_GET_LOGIC, DF_NETIO_DI_SET_LOGIC_MULTI, DF_NETIO_DI_GET_LOGIC_MULTI, 30},
        {DF_NETIO_DO_SET_LOGIC, DF_NETIO_DO_GET_LOGIC, DF_NETIO_DO_SET_LOGIC_MULTI, DF_NETIO_DO_GET_LOGIC_MULTI, 30},
        {DF_NETIO_DIO_SET_LOGIC, DF_NETIO_DIO_GET_LOGIC, DF_NETIO_DIO_SET_LOGIC_MULTI, DF_NETIO_DIO_GET_LOGIC_MULTI, 62},
    };
    for (const auto& f : families) {
        SCOPED_TRACE(::testing::Message() << std::hex << f.set);
        EXPECT_EQ(Send({f.set, kIo, DF_SLOT(f.channel), 5}), 0);  // any non-zero value sets the logic
        EXPECT_EQ(Get(f.get, kIo, f.channel), 1u);
        // A run across the end of the module: channels channel .. channel + 3.
        EXPECT_EQ(Send({f.setMulti, kIo, DF_SLOT(f.channel), 4, 0b1010}), 0);
        EXPECT_EQ(GetRun(f.getMulti, kIo, f.channel, 4), 0b1010u);
        EXPECT_EQ(Get(f.get, kIo, f.channel), 0u);
        EXPECT_EQ(Get(f.get, kIo, f.channel + 1), 1u);
    }
}

TEST_F(DigitalIo, InvertedOutputReadsBackWhatWasWrittenAndTheDspGetsIt) {
    EXPECT_EQ(Send({DF_NETIO_DO_SET_LOGIC, kIo, 3, 1}), 0);
    Post({DF_NETIO_DO_PUT_ONE, kIo, 3, 1});
    EXPECT_EQ(Get(DF_NETIO_DO_GET_ONE, kIo, 3), 1u);
    EXPECT_EQ((Peer().Image(kIo, kDoSlot) >> 3) & 1u, 0u);  // the image holds value XOR logic
    EXPECT_EQ((h.Board().Outputs(kIo).digital[kDoSlot] >> 3) & 1u, 1u);
    const board::TakenCommand last = h.Board().RecentCommands().back();
    EXPECT_EQ(last.code, 226);
    EXPECT_EQ(last.params, (std::vector<uint32_t>{kIo, 3, 1}));
    EXPECT_EQ(Send({DF_NETIO_DO_SET_LOGIC, kIo, 3, 0}), 0);
    EXPECT_EQ(Get(DF_NETIO_DO_GET_ONE, kIo, 3), 0u);
}

TEST_F(DigitalIo, InvertedInputReadsTheInverseOfItsLevel) {
    SetKnob("input", "4 32 1");  // all-digital 32: digital input 0
    ASSERT_TRUE(InputReads(DF_NETIO_DI_GET_ONE, 0, 1));
    EXPECT_EQ(Send({DF_NETIO_DI_SET_LOGIC, kIo, 0, 1}), 0);
    EXPECT_EQ(Get(DF_NETIO_DI_GET_ONE, kIo, 0), 0u);
    EXPECT_EQ(Send({DF_NETIO_DI_SET_LOGIC_MULTI, kIo, 0, 2, 0b11}), 0);
    EXPECT_EQ(GetRun(DF_NETIO_DI_GET_MULTI, kIo, 0, 2), 0b10u);  // channel 0 high, channel 1 low, both inverted
    EXPECT_EQ(Get(DF_NETIO_DIO_GET_ONE, kIo, 32), 0u);        // the same channel, same logic word
}

// A DIO input is read at its own bit of the input area even when DIO channels
// before it are outputs.
TEST_F(DigitalIo, DioInputKeepsItsBitWhenEarlierChannelsAreOutputs) {
    MakeDioOutputs(0b11);              // DIO local 0 and 1 outputs
    SetKnob("input", "4 69 1");        // DIO local 5
    ASSERT_TRUE(InputReads(DF_NETIO_DIO_GET_ONE, kDioFirst + 5, 1));
    EXPECT_EQ(Get(DF_NETIO_DI_GET_ONE, kIo, 32 + 3), 1u);  // the 4th DIO input channel is local 5
    EXPECT_EQ(Get(DF_NETIO_DI_GET_ONE, kIo, 32 + 2), 0u);
}

TEST_F(DigitalIo, BidirectionalChannelSetToOutputIsWrittenAndRead) {
    Post({DF_NETIO_DIO_SET_IOMODE, kIo, kDioFirst + 2, 1});
    EXPECT_EQ(Get(DF_NETIO_DIO_GET_IOMODE, kIo, kDioFirst + 2), 1u);
    EXPECT_EQ(h.Board().Outputs(kIo).directions[kDioSlot], 0b100);
    Post({DF_NETIO_DIO_PUT_ONE, kIo, kDioFirst + 2, 1});
    EXPECT_EQ(Get(DF_NETIO_DIO_GET_ONE, kIo, kDioFirst + 2), 1u);
    EXPECT_EQ(Get(DF_NETIO_DO_GET_ONE, kIo, 32), 1u);  // the first output after the DO slot
    EXPECT_EQ((h.Board().Outputs(kIo).digital[kDioSlot] >> 2) & 1u, 1u);

    // A channel set to input is refused and nothing goes to the DSP.
    const uint64_t taken = h.Board().CommandsTaken();
    EXPECT_EQ(Send({DF_NETIO_DIO_PUT_ONE, kIo, kDioFirst + 3, 1}), DF_ERR_DIO_NOT_OUTPUT);
    EXPECT_EQ(Send({DF_NETIO_DIO_PUT_ONE, kIo, 40, 1}), DF_ERR_DIO_NOT_OUTPUT);  // a DI channel
    EXPECT_EQ(h.Board().CommandsTaken(), taken);
}

TEST_F(DigitalIo, DirectionOfDiAndDoModulesIsFixed) {
    Post({DF_NETIO_DIO_SET_IOMODE, kIo, 40, 1});  // a DI channel: the DSP gets it anyway
    Post({DF_NETIO_DIO_SET_IOMODE, kIo, 5, 0});   // a DO channel
    EXPECT_EQ(Get(DF_NETIO_DIO_GET_IOMODE, kIo, 40), 0u);
    EXPECT_EQ(Get(DF_NETIO_DIO_GET_IOMODE, kIo, 5), 1u);
    EXPECT_EQ(GetRun(DF_NETIO_DIO_GET_IOMODE_MULTI, kIo, 62, 4), 0u);       // DI 62, 63, DIO 64, 65
    EXPECT_EQ(GetRun(DF_NETIO_DIO_GET_IOMODE_MULTI, kIo, 30, 4), 0b0011u);  // DO 30, 31, DI 32, 33
}

TEST_F(DigitalIo, RunsCrossModuleBoundaries) {
    MakeDioOutputs(0b11);
    EXPECT_EQ(GetRun(DF_NETIO_DIO_GET_IOMODE_MULTI, kIo, kDioFirst, 4), 0b0011u);
    // Outputs 30, 31 are the DO slot, 32 and 33 DIO local 0 and 1.
    Post({DF_NETIO_DO_PUT_MULTI, kIo, 30, 4, 0b1011});
    EXPECT_EQ(GetRun(DF_NETIO_DO_GET_MULTI, kIo, 30, 4), 0b1011u);
    EXPECT_EQ(h.Board().Outputs(kIo).digital[kDoSlot] >> 30, 0b11u);
    EXPECT_EQ(h.Board().Outputs(kIo).digital[kDioSlot] & 0b11u, 0b10u);
    // The all-digital run: outputs written, the inputs among them skipped.
    Post({DF_NETIO_DIO_PUT_MULTI, kIo, kDioFirst, 4, 0b1101});
    EXPECT_EQ(GetRun(DF_NETIO_DIO_GET_MULTI, kIo, kDioFirst, 4), 0b0001u);  // DIO 2, 3 read their (low) inputs
    EXPECT_EQ(Peer().Image(kIo, kDioSlot), 0b01u);
    // Count 0 passes the run check and reads nothing.
    EXPECT_EQ(GetRun(DF_NETIO_DO_GET_MULTI, kIo, 0, 0), 0u);
}

TEST_F(DigitalIo, RefusalsChangeNothing) {
    const struct {
        int node, channel, count;
        int32_t code;
    } cases[] = {
        {0, 0, 1, DF_ERR_NOT_NETIO_NODE},     // a servo drive
        {6, 0, 1, DF_ERR_NODE_NOT_PRESENT},   // no node
        {40, 0, 1, DF_ERR_PARAM_RANGE},       // outside the node table
        {kIo, 80, 1, DF_ERR_INVALID_CHANNEL},  // the all-digital total
        {kIo, -1, 1, DF_ERR_INVALID_CHANNEL},
        {kIo, 0, -1, DF_ERR_INVALID_CHANNEL},
        {kIo, 0, 33, DF_ERR_INVALID_CHANNEL},
        {kIo, 78, 3, DF_ERR_INVALID_CHANNEL},  // runs past the end
    };
    const uint64_t taken = h.Board().CommandsTaken();
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "node " << c.node << " channel " << c.channel << " count " << c.count);
        uint32_t mask = 0xABCD;
        EXPECT_EQ(Send({DF_NETIO_DIO_PUT_MULTI, DF_SLOT(c.node), DF_SLOT(c.channel), DF_SLOT(c.count), 0xF}), c.code);
        EXPECT_EQ(Send({DF_NETIO_DIO_GET_LOGIC_MULTI, DF_SLOT(c.node), DF_SLOT(c.channel), DF_SLOT(c.count), Addr(&mask)}),
                  c.code);
        EXPECT_EQ(mask, 0xABCDu);
        if (c.count == 1) {
            EXPECT_EQ(Send({DF_NETIO_DIO_SET_IOMODE, DF_SLOT(c.node), DF_SLOT(c.channel), 1}), c.code);
            EXPECT_EQ(Send({DF_NETIO_DI_GET_ONE, DF_SLOT(c.node), DF_SLOT(c.channel == 80 ? 48 : c.channel), Addr(&mask)}),
                      c.code);
        }
    }
    EXPECT_EQ(h.Board().CommandsTaken(), taken);
    EXPECT_EQ(Peer().Image(kIo, kDioSlot), 0u);
}

// The DSP answers a full queue to the next command: every setter gives back the
// bits it changed, and the caller sees the status.
TEST_F(DigitalIo, RefusedCommandGivesBackImageAndDirections) {
    MakeDioOutputs(0x00FF);
    Post({DF_NETIO_DO_PUT_MULTI, kIo, 0, 32, 0x0000F0F0});
    Post({DF_NETIO_DIO_PUT_MULTI, kIo, kDioFirst, 8, 0x5A});
    const struct {
        const char* what;
        std::vector<DF_SLOT> put;
    } puts[] = {
        {"DO put one", {DF_NETIO_DO_PUT_ONE, kIo, 4, 0}},
        {"DO put multi", {DF_NETIO_DO_PUT_MULTI, kIo, 0, 32, 0x0F0F0F0F}},
        {"DIO put one", {DF_NETIO_DIO_PUT_ONE, kIo, kDioFirst + 1, 0}},
        {"DIO put multi", {DF_NETIO_DIO_PUT_MULTI, kIo, kDioFirst, 8, 0xA5}},
        {"DIO set iomode", {DF_NETIO_DIO_SET_IOMODE, kIo, kDioFirst + 12, 1}},
        {"DIO set iomode multi", {DF_NETIO_DIO_SET_IOMODE_MULTI, kIo, kDioFirst, 16, 0xFF00}},
    };
    for (const auto& p : puts) {
        SCOPED_TRACE(p.what);
        const uint32_t doImage = Peer().Image(kIo, kDoSlot);
        const uint32_t dioImage = Peer().Image(kIo, kDioSlot);
        const uint32_t directions = GetRun(DF_NETIO_DIO_GET_IOMODE_MULTI, kIo, kDioFirst, 16);
        SetKnob("queue_full", "1");
        const Outcome o = h.Request(p.put);
        ASSERT_TRUE(o.completed);
        EXPECT_EQ(o.Word(0), DSP_QUE_FULL);
        EXPECT_EQ(Peer().Image(kIo, kDoSlot), doImage);
        EXPECT_EQ(Peer().Image(kIo, kDioSlot), dioImage);
        EXPECT_EQ(GetRun(DF_NETIO_DIO_GET_IOMODE_MULTI, kIo, kDioFirst, 16), directions);
    }
    EXPECT_EQ(GetRun(DF_NETIO_DO_GET_MULTI, kIo, 0, 32), 0x0000F0F0u);
}

// The handler learns of the refusal from the post itself, not from the caller's
// reply: a caller that reads no reply word (its buffer still holds the request word)
// gets the image and directions back all the same.
TEST_F(DigitalIo, RefusalSeenWithoutAReplyWordGivesBackTheImage) {
    MakeDioOutputs(0x00FF);
    Post({DF_NETIO_DO_PUT_MULTI, kIo, 0, 32, 0x0000F0F0});
    const uint32_t directions = GetRun(DF_NETIO_DIO_GET_IOMODE_MULTI, kIo, kDioFirst, 16);
    for (uint32_t outLength : {0u, 2u}) {
        SCOPED_TRACE(outLength);
        SetKnob("queue_full", "1");
        EXPECT_TRUE(h.Request({DF_NETIO_DO_PUT_MULTI, kIo, 0, 32, 0x0F0F0F0F}, outLength).completed);
        EXPECT_EQ(GetRun(DF_NETIO_DO_GET_MULTI, kIo, 0, 32), 0x0000F0F0u);
        SetKnob("queue_full", "1");
        EXPECT_TRUE(h.Request({DF_NETIO_DIO_SET_IOMODE, kIo, kDioFirst + 12, 1}, outLength).completed);
        EXPECT_EQ(GetRun(DF_NETIO_DIO_GET_IOMODE_MULTI, kIo, kDioFirst, 16), directions);
    }
}

// With inversion logic on, the image is restored as it was, not as its logical value.
TEST_F(DigitalIo, RestoreKeepsTheImageOfAnInvertedOutput) {
    EXPECT_EQ(Send({DF_NETIO_DO_SET_LOGIC_MULTI, kIo, 0, 8, 0xFF}), 0);
    Post({DF_NETIO_DO_PUT_MULTI, kIo, 0, 8, 0x0F});
    SetKnob("queue_full", "1");
    EXPECT_EQ(Send({DF_NETIO_DO_PUT_ONE, kIo, 0, 0}), DSP_QUE_FULL);
    SetKnob("queue_full", "1");
    EXPECT_EQ(Send({DF_NETIO_DO_PUT_MULTI, kIo, 0, 8, 0xF0}), DSP_QUE_FULL);
    EXPECT_EQ(GetRun(DF_NETIO_DO_GET_MULTI, kIo, 0, 8), 0x0Fu);
    EXPECT_EQ(Peer().Image(kIo, kDoSlot) & 0xFFu, 0xF0u);
}

}  // namespace
}  // namespace vexa

// The DSP reset: holding the DSP in reset and releasing it through the interrupt
// and reset control register, what the firmware keeps across it, the
// command-acknowledge mode that the reset ends, and the firmware frames written while
// the restarted DSP announces its node table in the same DPRAM area.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "board/config.h"
#include "board/registers.h"
#include "driver_harness.h"
#include "registers.h"

namespace vexa {
namespace {

using namespace std::chrono_literals;

// A default board that, once armed, runs one firmware cycle just before the host's
// next write to the first word of the firmware frame area lands: a DSP that does its
// cycle's work (a restarted DSP announces its node table in its first one) in the
// moment between a frame handler's look at status word 1 and its frame.
class CycleBeforeTheFrameBoard : public board::SimBoard {
public:
    CycleBeforeTheFrameBoard() : SimBoard(board::DefaultBoardConfig()) {}
    void WriteMemory32(unsigned index, uint32_t offset, uint32_t value) override {
        if (index == kMemDpram && offset == dpram::kFirmwareFrame && armed.exchange(false)) RunCycles(1);
        SimBoard::WriteMemory32(index, offset, value);
    }
    std::atomic<bool> armed{false};
};

class SystemReset : public ::testing::Test {
protected:
    struct FrameRequest {
        const char* name;
        std::vector<DF_SLOT> slots;
    };

    void SetUp() override {
        ASSERT_EQ(h.Start(), kx::STATUS_SUCCESS);
        ASSERT_TRUE(AxisMapBecomes(0xF));
        // The boot's announcement is over: the driver took it and the DSP marked the
        // table valid again in its next cycle.
        ASSERT_TRUE(h.Until([&] { return NodeTableValid(); }));
        for (uint32_t n = 0; n < kNodes; ++n) nodesAtStart[n] = peer.Node(n);
    }
    CycleBeforeTheFrameBoard& Board() { return static_cast<CycleBeforeTheFrameBoard&>(h.Board()); }
    // The register's writable bits (bits 0 and 1 are the board's pending sources).
    uint32_t Control() { return h.Board().ReadMemory32(kMemBoardRegs, regs::kIntControl) & 0xFC; }
    bool AxisMapBecomes(uint32_t mask) {
        h.Until([&] { return peer.AxisMapMask() == mask; });
        return peer.AxisMapMask() == mask;
    }
    Outcome Reset(DF_SLOT isReset) { return h.Request({DF_AV_FW_SYSTEM_RESET, isReset}); }
    uint32_t Dpram32(uint32_t offset) { return h.Board().ReadMemory32(kMemDpram, offset); }
    bool NodeTableValid() { return (Dpram32(dpram::kStatusWord1) & dpram::kStatusNodeTableValid) != 0; }
    // Holds the DSP in reset and releases it; no firmware cycle has run since.
    void RestartDsp() {
        ASSERT_EQ(Reset(1).status, kx::STATUS_SUCCESS);
        ASSERT_EQ(Reset(0).status, kx::STATUS_SUCCESS);
    }

    // The two requests that write `frame` to the frame area: it lies over the change
    // mask (nodes 1, 2, 5 and 6), the axis map and the first entries.
    std::vector<FrameRequest> FrameRequests() const {
        const DF_SLOT count = frame.size();
        std::vector<DF_SLOT> verify = {DF_AV_FW_DN_FRAME_VERIFY, 0x5010, count};
        verify.insert(verify.end(), frame.begin(), frame.end());
        return {{"download frame of no known type", {DF_AV_FW_DN_FRAME, 0x1234, Addr(frame.data()), count}},
                {"verification frame", verify}};
    }
    std::vector<uint32_t> FrameArea() {
        std::vector<uint32_t> words(frame.size());
        for (uint32_t i = 0; i < words.size(); ++i) words[i] = Dpram32(dpram::kFirmwareFrame + 4 * i);
        return words;
    }
    // The driver's copy holds the nodes it loaded at start, none of them read from a frame.
    void ExpectTheNodesOfTheStart() {
        EXPECT_EQ(peer.AxisMapMask(), 0xFu);
        std::vector<uint32_t> differing;
        for (uint32_t n = 0; n < kNodes; ++n) {
            const TNodeEntry now = peer.Node(n);
            if (std::memcmp(&now, &nodesAtStart[n], sizeof now) != 0) differing.push_back(n);
        }
        EXPECT_EQ(differing, std::vector<uint32_t>{}) << "the nodes whose entry differs";
    }

    DriverHarness h{std::make_unique<CycleBeforeTheFrameBoard>()};
    VexaKORDDeviceTestPeer peer = h.Peer();
    TNodeEntry nodesAtStart[kNodes] = {};
    const std::vector<uint32_t> frame = [] {
        std::vector<uint32_t> words(40);
        for (uint32_t i = 0; i < words.size(); ++i) words[i] = 0x9E3779B9u * (i + 1);
        words[0] = 0x66;
        return words;
    }();
};

TEST_F(SystemReset, AssertHoldsTheDspAndEndsTheAcknowledgeMode) {
    peer.SetCmdAckMode(1);
    const uint32_t before = Control();
    const Outcome o = Reset(1);
    ASSERT_TRUE(o.completed);
    EXPECT_EQ(o.status, kx::STATUS_SUCCESS);
    EXPECT_EQ(Control(), before | regs::kDspReset);  // the other bits are kept
    EXPECT_EQ(peer.CmdAckMode(), 0u);

    // A DSP held in reset takes no command.
    const uint64_t taken = h.Board().CommandsTaken();
    EXPECT_EQ(h.Request({DF_GN_GET_COMM_PERIOD}, 8).Word(0), DSP_IMD_REPLY_TIMEOUT);
    EXPECT_EQ(h.Board().CommandsTaken(), taken);

    EXPECT_EQ(Reset(0).status, kx::STATUS_SUCCESS);
    EXPECT_EQ(Control(), before & ~regs::kDspReset);
}

TEST_F(SystemReset, OtherValuesChangeNothing) {
    peer.SetCmdAckMode(1);
    const uint32_t before = Control();
    EXPECT_EQ(Reset(2).status, kx::STATUS_SUCCESS);
    EXPECT_EQ(Control(), before);
    EXPECT_EQ(peer.CmdAckMode(), 1u);
}

// After the release the DSP boots again: the communication period and update
// interval it was given survive, and it announces the same nodes, which the driver
// takes (the copy had forgotten two of them while the DSP was held).
TEST_F(SystemReset, ReleasedDspKeepsItsPeriodAndNodes) {
    ASSERT_EQ(h.Request({DF_GN_SET_COMM_PERIOD, 4}).Word(0), DSP_IMD_REPLY_OK);
    ASSERT_EQ(h.Request({DF_GN_SET_UPDATE_INTERVAL, 3}).Word(0), DSP_IMD_REPLY_OK);
    ASSERT_EQ(Reset(1).status, kx::STATUS_SUCCESS);
    TNodeEntry forgotten{};
    forgotten.SlaveType = kSlaveNone;
    for (uint32_t n : {0u, 4u}) peer.SetNode(n, forgotten);
    ASSERT_EQ(Reset(0).status, kx::STATUS_SUCCESS);
    EXPECT_EQ(h.Request({DF_GN_GET_COMM_PERIOD}, 8).Word(1), 4);
    EXPECT_EQ(h.Request({DF_GN_GET_UPDATE_INTERVAL}, 8).Word(1), 3);
    ASSERT_TRUE(h.Until([&] { return peer.Node(0).SlaveType == kSlaveServo && peer.Node(4).SlaveType == kSlaveNetio; }))
        << "the restarted DSP's node table never reached the driver";
    ExpectTheNodesOfTheStart();
}

// The DSP announces the node table it boots with in the DPRAM area that the firmware
// frames also go to. A frame written there before a status tick took the
// announcement (the verification that follows an update, say) must not become the
// node table, and must lie there as it was written.
TEST_F(SystemReset, FrameAfterTheReleaseLeavesTheAnnouncedNodeTableToTheDriver) {
    for (const FrameRequest& r : FrameRequests()) {
        SCOPED_TRACE(r.name);
        ASSERT_NO_FATAL_FAILURE(RestartDsp());
        ASSERT_TRUE(h.Board().RunCycles(1));  // the DSP boots and announces; no tick has run
        ASSERT_FALSE(NodeTableValid());
        const auto call = h.Begin(r.slots, 4, h.File());
        ASSERT_TRUE(WaitCompleted(*call));
        EXPECT_EQ(FrameArea(), frame);
        h.Step(5);
        ExpectTheNodesOfTheStart();
    }
}

// The announcement may also come just after the handler looked at status word 1 (the
// table there taken) and before its frame lands: the frame goes down only while the
// DSP can announce nothing, and the announcement comes whole to the driver after it.
TEST_F(SystemReset, AnnouncementBetweenTheLookAndTheFrameReachesTheDriver) {
    for (const FrameRequest& r : FrameRequests()) {
        SCOPED_TRACE(r.name);
        ASSERT_NO_FATAL_FAILURE(RestartDsp());
        ASSERT_TRUE(NodeTableValid());  // the table of before the reset, taken
        Board().armed = true;
        const auto call = h.Begin(r.slots, 4, h.File());
        ASSERT_FALSE(Board().armed) << "the frame was not written";
        EXPECT_EQ(FrameArea(), frame);  // no cycle since
        ASSERT_TRUE(WaitCompleted(*call));
        h.Step(5);
        ExpectTheNodesOfTheStart();
    }
}

// While the DSP keeps region "dpstNCSYS_STATUS" it may be announcing its node table.
// A frame handler not granted the region writes nothing, whether or not a table lies
// there untaken, and posts nothing. A frame the DSP is to be told of answers as for a
// DSP that never took its command; a download type the DSP is never told of still
// succeeds without a reply word, and a verification record of another type is still
// refused as an invalid parameter. The table stays the driver's to take once the DSP
// lets go.
TEST_F(SystemReset, NoFrameIsWrittenWithoutTheStatusRegion) {
    struct Case {
        const char* name;
        std::vector<DF_SLOT> slots;
        kx::NTSTATUS dispatch;
        uintptr_t information;
        int32_t word0;
    };
    const DF_SLOT count = frame.size();
    const auto download = [&](DF_SLOT type) {
        return std::vector<DF_SLOT>{DF_AV_FW_DN_FRAME, type, Addr(frame.data()), count};
    };
    const auto verify = [&](DF_SLOT type) {
        std::vector<DF_SLOT> slots = {DF_AV_FW_DN_FRAME_VERIFY, type, count};
        slots.insert(slots.end(), frame.begin(), frame.end());
        return slots;
    };
    const Case cases[] = {
        {"download frame of no known type", download(0x1234), kx::STATUS_SUCCESS, 0, 0},
        {"verification record of a download type", verify(0xA001), kx::STATUS_INVALID_PARAMETER, 4,
         DF_ERR_PARAM_RANGE},
        {"first download frame", download(0xA001), kx::STATUS_SUCCESS, 4, DSP_IMD_REPLY_TIMEOUT},
        {"next download frame", download(0xA010), kx::STATUS_SUCCESS, 4, DSP_IMD_REPLY_TIMEOUT},
        {"last download frame", download(0xA100), kx::STATUS_SUCCESS, 4, DSP_IMD_REPLY_TIMEOUT},
        {"verification frame", verify(0x5010), kx::STATUS_SUCCESS, 4, DSP_IMD_REPLY_TIMEOUT},
    };
    for (const bool announced : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (announced ? ", over an announced table" : ", over a taken table"));
            if (announced) {
                ASSERT_NO_FATAL_FAILURE(RestartDsp());
                ASSERT_TRUE(h.Board().RunCycles(1));
                ASSERT_FALSE(NodeTableValid());
            }
            const std::vector<uint32_t> area = FrameArea();
            const uint64_t taken = h.Board().CommandsTaken();
            ASSERT_TRUE(h.Board().HoldRegion(board::kRegionNcsysStatus));
            const Outcome o = h.Request(c.slots, 4);
            h.Board().ReleaseRegion(board::kRegionNcsysStatus);
            EXPECT_EQ(o.dispatch, c.dispatch);
            EXPECT_TRUE(o.completed);
            EXPECT_EQ(o.status, kx::STATUS_SUCCESS);
            EXPECT_EQ(o.information, c.information);
            EXPECT_EQ(o.Word(0), c.word0);
            EXPECT_EQ(FrameArea(), area);
            EXPECT_EQ(h.Board().CommandsTaken(), taken);
            h.Step(5);
            ExpectTheNodesOfTheStart();
            EXPECT_TRUE(NodeTableValid());
        }
    }
}

}  // namespace
}  // namespace vexa

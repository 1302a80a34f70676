// The DSP reset: holding the DSP in reset and releasing it through the interrupt
// and reset control register, what the firmware keeps across it, and the
// command-acknowledge mode that the reset ends.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "driver_harness.h"
#include "registers.h"

namespace vexa {
namespace {

using namespace std::chrono_literals;

class SystemReset : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(h.Start(), kx::STATUS_SUCCESS);
        ASSERT_TRUE(AxisMapBecomes(0xF));
    }
    // The register's writable bits (bits 0 and 1 are the board's pending sources).
    uint32_t Control() { return h.Board().ReadMemory32(kMemBoardRegs, regs::kIntControl) & 0xFC; }
    bool AxisMapBecomes(uint32_t mask) {
        h.Until([&] { return peer.AxisMapMask() == mask; });
        return peer.AxisMapMask() == mask;
    }
    Outcome Reset(DF_SLOT isReset) { return h.Request({DF_AV_FW_SYSTEM_RESET, isReset}); }
    uint32_t Dpram32(uint32_t offset) { return h.Board().ReadMemory32(kMemDpram, offset); }

    DriverHarness h;
    VexaKORDDeviceTestPeer peer = h.Peer();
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
// interval it was given survive, and it reports the same nodes.
TEST_F(SystemReset, ReleasedDspKeepsItsPeriodAndNodes) {
    ASSERT_EQ(h.Request({DF_GN_SET_COMM_PERIOD, 4}).Word(0), DSP_IMD_REPLY_OK);
    ASSERT_EQ(h.Request({DF_GN_SET_UPDATE_INTERVAL, 3}).Word(0), DSP_IMD_REPLY_OK);
    ASSERT_EQ(Reset(1).status, kx::STATUS_SUCCESS);
    ASSERT_EQ(Reset(0).status, kx::STATUS_SUCCESS);
    EXPECT_EQ(h.Request({DF_GN_GET_COMM_PERIOD}, 8).Word(1), 4);
    EXPECT_EQ(h.Request({DF_GN_GET_UPDATE_INTERVAL}, 8).Word(1), 3);
    EXPECT_TRUE(AxisMapBecomes(0xF));
    EXPECT_EQ(peer.Node(4).SlaveType, kSlaveNetio);
}

// The DSP announces the node table it boots with in the DPRAM area that the firmware
// frames also go to. A frame written there before a status tick took the
// announcement (the verification that follows an update, say) must not become the
// node table, and must lie there as it was written.
TEST_F(SystemReset, FrameAfterTheReleaseLeavesTheAnnouncedNodeTableToTheDriver) {
    // Over the change mask (nodes 1, 2, 5 and 6), the axis map and the first entries.
    std::vector<uint32_t> frame(40);
    for (uint32_t i = 0; i < frame.size(); ++i) frame[i] = 0x9E3779B9u * (i + 1);
    frame[0] = 0x66;
    const DF_SLOT count = frame.size();
    std::vector<DF_SLOT> verify = {DF_AV_FW_DN_FRAME_VERIFY, 0x5010, count};
    verify.insert(verify.end(), frame.begin(), frame.end());
    struct Case {
        const char* name;
        std::vector<DF_SLOT> slots;
    };
    const Case cases[] = {
        {"download frame of no known type", {DF_AV_FW_DN_FRAME, 0x1234, Addr(frame.data()), count}},
        {"verification frame", verify},
    };
    TNodeEntry before[kNodes];
    for (uint32_t n = 0; n < kNodes; ++n) before[n] = peer.Node(n);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Reset(1).status, kx::STATUS_SUCCESS);
        ASSERT_EQ(Reset(0).status, kx::STATUS_SUCCESS);
        ASSERT_TRUE(h.Board().RunCycles(1));  // the DSP boots and announces; no tick has run
        ASSERT_EQ(Dpram32(dpram::kStatusWord1) & dpram::kStatusNodeTableValid, 0u);
        const auto call = h.Begin(c.slots, 4, h.File());
        ASSERT_TRUE(WaitCompleted(*call));
        for (uint32_t i = 0; i < count; ++i) EXPECT_EQ(Dpram32(dpram::kNodeChangeMask + 4 * i), frame[i]) << i;
        h.Step(5);
        EXPECT_EQ(peer.AxisMapMask(), 0xFu);
        for (uint32_t n = 0; n < kNodes; ++n) {
            const TNodeEntry now = peer.Node(n);
            EXPECT_EQ(std::memcmp(&now, &before[n], sizeof now), 0) << "node " << n;
        }
    }
}

}  // namespace
}  // namespace vexa

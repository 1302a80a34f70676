// What a driver does to the board, made of bus accesses only: register and DPRAM
// words, region locks, posting a command through the mailbox.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "board/board.h"
#include "board/registers.h"

namespace board::testing {

// A generous bound on waits for an outcome of the firmware thread (the mailbox
// served, a cycle run): it only keeps a broken build from hanging.
constexpr auto kWait = std::chrono::seconds(60);

struct HostSide {
    SimBoard& board;

    uint32_t Reg(uint32_t offset) { return board.ReadMemory32(kWindowRegisters, offset); }
    void SetReg(uint32_t offset, uint32_t value) { board.WriteMemory32(kWindowRegisters, offset, value); }
    uint32_t Bridge(uint32_t offset) { return board.ReadMemory32(kWindowBridge, offset); }
    void SetBridge(uint32_t offset, uint32_t value) { board.WriteMemory32(kWindowBridge, offset, value); }
    uint32_t Dp(uint32_t offset) { return board.ReadMemory32(kWindowDpram, offset); }
    void SetDp(uint32_t offset, uint32_t value) { board.WriteMemory32(kWindowDpram, offset, value); }
    uint32_t Fd(uint32_t offset) { return board.ReadMemory32(kWindowRegisters, kFdpramWindowOffset + offset); }
    uint8_t DpByte(uint32_t offset) { return static_cast<uint8_t>(Dp(offset & ~3u) >> (8 * (offset & 3))); }
    // The FDPRAM word at any byte offset, put together from aligned reads as the
    // driver's block read does (a node's data need not start on a word).
    uint32_t FdAt(uint32_t offset) {
        const unsigned shift = 8 * (offset % 4);
        const uint64_t pair = Fd(offset - offset % 4) | (uint64_t{Fd(offset - offset % 4 + 4)} << 32);
        return static_cast<uint32_t>(pair >> shift);
    }
    // FDPRAM offset of a node's cyclic data, from its node-table entry.
    uint32_t NodeData(unsigned node) {
        return kFdCyclicData + (Dp(kDpNodeTable + kNodeEntryBytes * node + kEntryDataOffset) & 0xFFFF);
    }

    // Requests the regions; true when they are granted at once.
    bool TryLock(uint32_t mask) {
        SetReg(kRegLockRequest, Reg(kRegLockRequest) | mask);
        return (Reg(kRegLockGrant) & mask) == mask;
    }
    // Requests the regions and waits until the DSP has let go of them.
    bool Lock(uint32_t mask) {
        const auto end = std::chrono::steady_clock::now() + kWait;
        bool granted = TryLock(mask);
        while (!granted && std::chrono::steady_clock::now() < end) {
            std::this_thread::yield();
            granted = (Reg(kRegLockGrant) & mask) == mask;
        }
        return granted;
    }
    void Unlock(uint32_t mask) { SetReg(kRegLockRequest, Reg(kRegLockRequest) & ~mask); }

    void Ring() {
        SetReg(kRegDoorbell, 0);
        SetReg(kRegDoorbell, 1);
        SetReg(kRegDoorbell, 0);
    }

    // Writes the record and the header {code, length, 1}; rings when asked.
    void Post(uint16_t code, const std::vector<uint32_t>& params, bool ring = true) {
        for (size_t i = 0; i < params.size(); ++i) SetDp(kDpCommandParams + 4 * static_cast<uint32_t>(i), params[i]);
        SetDp(kDpCommandHeader, code | (static_cast<uint32_t>(params.size() * 4) << 16) | (1u << 24));
        if (ring) Ring();
    }

    // The command header as the driver reads it, under the command region.
    bool ReadHeader(uint32_t& header) {
        const bool granted = TryLock(kRegionPcToDsp);
        if (granted) header = Dp(kDpCommandHeader);
        Unlock(kRegionPcToDsp);
        return granted;
    }

    // Polls until the DSP cleared the flag.
    bool WaitTaken() {
        const auto end = std::chrono::steady_clock::now() + kWait;
        while (std::chrono::steady_clock::now() < end) {
            uint32_t header = 0;
            if (ReadHeader(header) && (header >> 24) == 0) return true;
            std::this_thread::sleep_for(std::chrono::microseconds(25));
        }
        return false;
    }

    // Posts, waits until the DSP took the command and reads the immediate reply:
    // the status word and `values` words behind it (empty when it was not taken).
    std::vector<uint32_t> Command(uint16_t code, const std::vector<uint32_t>& params, size_t values = 0) {
        Post(code, params);
        if (!WaitTaken()) return {};
        std::vector<uint32_t> reply;
        for (uint32_t i = 0; i <= values; ++i) reply.push_back(Dp(kDpCommandParams + 4 * i));
        return reply;
    }

    // Waits for the delayed reply, reads its status word and `values` words behind it
    // and hands the area back to the DSP (empty when none came).
    std::vector<uint32_t> TakeDelayedReply(size_t values) {
        if (!WaitDelayedReply()) return {};
        std::vector<uint32_t> reply;
        for (uint32_t i = 0; i <= values; ++i) reply.push_back(Dp(kDpDelayedReply + 4 * i));
        SetDp(kDpDelayedHeader, 0);
        return reply;
    }

    // A delayed reply is posted in a cycle: checks once per cycle, for at most
    // `cycles` cycles (run by the test when the board's cycles are manual).
    bool WaitDelayedReply(unsigned cycles = 3000) {
        for (unsigned i = 0; i < cycles; ++i) {
            if (DpByte(kDpDelayedPresent) != 0) return true;
            if (!board.WaitCycles(1, kWait)) return false;
        }
        return DpByte(kDpDelayedPresent) != 0;
    }
};

// A default board whose firmware runs fast: servo commands take 2 cycles and the
// motion profiles run 100 times faster than the cycles. Its cycles are manual: they
// run only when the test runs them (WaitCycles, WaitFor), so a state the host reads
// holds until the test runs the next cycle.
class RunningBoard : public ::testing::Test {
protected:
    void SetUp() override {
        Knob("servo_on_cycles", "2");
        Knob("motion_speedup", "100");
        board_->SetManualCycles(true);
        board_->Start();
    }
    void TearDown() override { board_->Stop(); }

    void Knob(const std::string& key, const std::string& value) {
        std::string error;
        ASSERT_TRUE(board_->SetKnob(key, value, error)) << error;
    }
    // The immediate reply's status word (0 when the command was not taken).
    uint32_t Post(uint16_t code, const std::vector<uint32_t>& params) {
        const auto reply = host_.Command(code, params);
        return reply.empty() ? 0 : reply[0];
    }
    // Checks once per cycle, running at most `cycles` cycles.
    bool WaitFor(const std::function<bool()>& done, unsigned cycles = 3000) {
        for (unsigned i = 0; i < cycles; ++i) {
            if (done()) return true;
            if (!board_->WaitCycles(1, kWait)) return false;
        }
        return done();
    }

    std::unique_ptr<SimBoard> board_ = SimBoard::MakeDefault();
    HostSide host_{*board_};
};

}  // namespace board::testing

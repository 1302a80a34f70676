// What a driver does to the board, made of bus accesses only: register and DPRAM
// words, region locks, posting a command through the mailbox.
#pragma once

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "board/board.h"
#include "board/registers.h"

namespace board::testing {

constexpr auto kWait = std::chrono::seconds(5);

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

    bool WaitDelayedReply() {
        const auto end = std::chrono::steady_clock::now() + kWait;
        while (std::chrono::steady_clock::now() < end) {
            if (DpByte(kDpDelayedPresent) != 0) return true;
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        return false;
    }
};

}  // namespace board::testing

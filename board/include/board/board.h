// The simulated board: a PCI function with a PCI9030 bridge, board registers, a
// dual-port RAM (DPRAM), the DSP's read-only status window (FDPRAM) and a DSP whose
// firmware model runs a 1 ms field-network cycle on a thread of its own.
//
// Resources, in bus order: memory windows 0 "PciMemory0" (bridge registers),
// 1 "PciMemory2" (DPRAM), 2 "PciMemory3" and 3 "PciMemory4" (unused), 4 "PciMemory5"
// (board registers, FDPRAM view from 0x1000); port 0 "PciPort1" (the bridge
// registers again, I/O mapped); one interrupt. Bus addresses differ per board.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "board/config.h"
#include "kernel/bus.h"

namespace board {

// One command as the firmware took it from the mailbox.
struct TakenCommand {
    uint16_t code = 0;
    uint8_t length = 0;             // parameter bytes the header announced
    std::vector<uint32_t> params;   // the parameter record, as 32-bit words (length rounded up)
    uint8_t counter = 0;            // command counter (DPRAM byte 0x0A) once it was taken; a
                                    // delayed reply carries the same value at byte 0x10E
    uint32_t status = 0;            // the immediate reply's status word
};

// What the firmware drives on an io node, as the last commands left it.
struct NodeOutputs {
    std::array<uint32_t, kModuleSlots> digital{};     // DO and DIO slots: bit k the level of local channel k
    std::array<uint16_t, kModuleSlots> directions{};  // DIO slots: bit k set = local channel k is an output
    std::vector<int32_t> analogue;                    // node-level AO channels: the last digit written
};

class SimBoard : public kx::BusDevice {
public:
    explicit SimBoard(const BoardConfig& config);
    ~SimBoard() override;
    SimBoard(const SimBoard&) = delete;
    SimBoard& operator=(const SimBoard&) = delete;

    // A board described by a board file; nullptr with `error` = "<file>:<line>: <message>"
    // (or "<file>: cannot be read: <reason>" when the file cannot be read).
    static std::unique_ptr<SimBoard> LoadFile(const std::string& path, std::string& error);
    static std::unique_ptr<SimBoard> MakeDefault();

    // Test knobs at run time, same keys and value texts as the board file.
    bool SetKnob(const std::string& key, const std::string& value, std::string& error);
    // A knob's present value; `key` may carry a read-only knob's arguments ("ao 4 1").
    // False with `error` for an unknown key or a node or channel the board does not have.
    bool GetKnob(const std::string& key, std::string& value, std::string& error) const;
    // The same, "" when refused.
    std::string GetKnob(const std::string& key) const;

    // The firmware thread. Start boots the DSP (status block, node table, cyclic
    // data) and runs the network cycle; Stop ends the thread. Both may be repeated.
    // False when the system gives no thread for it: nothing runs then.
    bool Start();
    void Stop();
    // Clears the DSP reset bit (bit 4 of the interrupt and reset control register),
    // as the board's power-up does: a DSP held in reset boots again with the same
    // nodes. Nothing changes for a DSP that runs.
    void ReleaseDspReset();

    const BoardConfig& Config() const;

    // kx::BusDevice
    std::vector<kx::BusResource> Resources() const override;
    uint32_t ReadMemory32(unsigned index, uint32_t offset) override;
    void WriteMemory32(unsigned index, uint32_t offset, uint32_t value) override;
    uint32_t ReadPort32(unsigned index, uint32_t offset) override;
    void WritePort32(unsigned index, uint32_t offset, uint32_t value) override;
    // A running sink call is waited for: once this returns, the old sink is not called
    // again. Do not call it while holding a lock that the sink takes.
    void SetInterruptSink(std::function<void()> sink) override;

    // ---- In-process seams for tests (bypass the host-side register path) ----
    std::vector<uint8_t> PeekDpram(uint32_t offset, uint32_t length) const;
    void PokeDpram(uint32_t offset, const std::vector<uint8_t>& bytes);
    uint32_t PeekDpram32(uint32_t offset) const;
    void PokeDpram32(uint32_t offset, uint32_t value);
    std::vector<uint8_t> PeekFdpram(uint32_t offset, uint32_t length) const;
    void PokeFdpram(uint32_t offset, const std::vector<uint8_t>& bytes);
    uint32_t PeekFdpram32(uint32_t offset) const;

    // Host accesses whose offset was not a multiple of 4 (must stay 0), and host
    // accesses outside a window, to a missing window or writes to the read-only FDPRAM.
    uint64_t UnalignedAccessCount() const;
    uint64_t OutOfRangeAccessCount() const;

    // The last commands the firmware took, oldest first (at most 64 kept), and the
    // number taken since construction.
    std::vector<TakenCommand> RecentCommands() const;
    uint64_t CommandsTaken() const;

    // What the firmware drives on node `node` (all zero for a node that is not an io
    // node), as of the last command it took or the last cycle.
    NodeOutputs Outputs(unsigned node) const;

    // Network cycles run since construction; waits until `count` more have run
    // (false when the time ran out or the firmware is not running). With manual
    // cycles it runs them (RunCycles).
    uint64_t CycleCount() const;
    bool WaitCycles(uint64_t count, std::chrono::milliseconds timeout) const;

    // How often the firmware thread has woken since construction (it sleeps until
    // its next cycle or event), and whether it got SCHED_FIFO (the real-time means
    // of kernel/real_time.h; false until it runs, or where the system refuses it).
    uint64_t FirmwareWakes() const;
    bool FirmwareRealTime() const;

    // Manual cycles, the firmware's clock for tests: the network cycle no longer
    // runs every millisecond but only when RunCycles asks for it, and the firmware's
    // clock (the acknowledge delay, a timed region hold) advances 1 ms per cycle run.
    // The mailbox is still served when the doorbell rings. May be switched at any
    // time, before Start too.
    void SetManualCycles(bool manual);
    // Runs `count` cycles on the firmware thread and returns once they have run
    // (false: not manual, not running, or the generous `timeout` passed). A cycle
    // of a DSP held in reset does nothing but counts as run.
    bool RunCycles(uint64_t count = 1, std::chrono::milliseconds timeout = std::chrono::seconds(60)) const;
    // Waits until the firmware has taken `total` commands since construction.
    bool WaitCommandsTaken(uint64_t total, std::chrono::milliseconds timeout) const;

    // DSP side of the region locks: takes the regions of `mask` that the host does
    // not hold (returns false, taking nothing, when the host holds any of them).
    bool HoldRegion(uint32_t mask);
    void ReleaseRegion(uint32_t mask);

    // Makes the DSP ask for the status block back (word 1 bit 3).
    void RequestStatusWriteBack();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace board

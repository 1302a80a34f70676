// The DSP firmware model: a thread that runs the 1 ms network cycle, and a mailbox
// served as soon as the doorbell rings: in the ringing thread itself when nothing
// holds the command back, else by the thread.
//
// Mailbox: it takes a command whose header flag is 1, writes the immediate reply
// (status word, then values) over the parameters, advances the command counter
// and only then clears the flag. A command with a delayed reply is answered later
// at 0x110 with the header at 0x10C = code (16 bits), the command counter after
// taking the command (8 bits) and a present byte 1; no further delayed reply is
// posted until the driver has cleared that header.
//
// Region locks: the DSP changes a region's bytes only while it holds the region
// itself (the command area with the status block, the delayed-reply area with the
// status block, the status window); when the host holds one, that work waits.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../board_state.h"
#include "board/board.h"
#include "kernel/pi_mutex.h"
#include "kernel/real_time.h"
#include "board_service.h"
#include "network.h"

namespace board {

class Firmware {
public:
    using Clock = std::chrono::steady_clock;

    Firmware(BoardState& hardware, const BoardConfig& config);
    ~Firmware();

    // The first cycle time after `t` (without manual cycles): a little before a whole
    // millisecond of the clock, where the host's status ticks fall.
    static Clock::time_point NextCycleAfter(Clock::time_point t);

    bool Start();  // false: no thread to be had (nothing runs then)
    void Stop();

    bool SetKnob(const std::string& key, const std::string& value, std::string& error);
    // `key` may carry a query's arguments ("ao 4 1"). False with `error` for an
    // unknown key or a refused query.
    bool GetKnob(const std::string& key, std::string& value, std::string& error) const;

    std::vector<TakenCommand> RecentCommands() const;
    uint64_t CommandsTaken() const;
    NodeOutputs Outputs(unsigned node) const;
    uint64_t CycleCount() const;
    // How often the firmware thread has woken (each pass of its wait), and the
    // real-time means it got.
    uint64_t ThreadWakes() const;
    kx::RealTimeMeans ThreadMeans() const;
    bool WaitCycles(uint64_t count, std::chrono::milliseconds timeout) const;
    // Manual cycles (a test seam): the cycle runs only when RunCycles asks for it, and
    // the firmware's clock advances one period per cycle run. See SimBoard.
    void SetManualCycles(bool manual);
    bool ManualCycles() const;
    bool RunCycles(uint64_t count, std::chrono::milliseconds timeout) const;
    bool WaitCommandsTaken(uint64_t total, std::chrono::milliseconds timeout) const;
    void RequestStatusWriteBack();

    // For command handlers (firmware thread only).
    // Publishes the node table again and flags the entries of `nodes` as changed.
    void SignalNodeTableChange(uint32_t nodes);
    // Rewrites the node table, axis map and cyclic size without flagging a change.
    void RefreshNodeTable();
    // Command-acknowledge mode (command 460): in mode 1 the DSP clears an axis's bit
    // of the servo-on busy mask (DPRAM 0x20C) once it has dealt with its servo command.
    void SetAckMode(uint32_t mode) { ackMode_ = mode; }
    uint32_t AckMode() const { return ackMode_; }
    // The cycles a servo on or off command takes (knob "servo_on_cycles").
    unsigned ServoCycles() const;
    // Settings that survive a DSP reset: the communication period (commands 196 and
    // 194; kept and reported, the model's cycle stays 1 ms) and the status update
    // interval (commands 18 and 20).
    struct Settings {
        uint32_t commPeriod = 1;
        uint32_t updateInterval = 1;
    };
    Settings& KeptSettings() { return settings_; }
    // The board-service state (firmware update, node configuration, servo parameters,
    // device identification) and the DPRAM the firmware frames lie in.
    BoardService& Service() { return service_; }
    const WordMemory& Dpram() const { return hw_.dpram; }

private:
    struct DelayedReply {
        uint16_t code;
        uint8_t counter;
        uint64_t dueCycle;
        std::vector<uint32_t> words;  // status, then values
    };

    void Run();
    // A doorbell answered in the ringing thread: false leaves it to the firmware
    // thread (not running, a DSP in or out of reset, an acknowledge delay, a command
    // still to be taken, a region not free).
    bool AnswerDoorbell();
    // The firmware's clock: the wall clock, or with manual cycles the time the cycles
    // run so far have made. The caller holds mutex_.
    Clock::time_point NowLocked() const;
    void Boot();
    void Step(Clock::time_point now);
    void Cycle(Clock::time_point now);

    // mailbox.cpp
    bool ServeMailbox();  // false: a region was not free, try again soon
    void PostDelayedReply();

    bool AnalogueOutputText(const std::string& args, std::string& value, std::string& error) const;

    // network_cycle.cpp
    void PublishStatusBlock();
    void PublishCyclicData();
    void ApplyRegionHold(Clock::time_point now);
    void StepNetwork();

    BoardState& hw_;
    NetworkModel network_;

    // The firmware thread shares its locks with ordinary threads (the ringing request,
    // the host's readers): they inherit its real-time means while it waits for them.
    mutable kx::PiMutex mutex_;  // guards what the host side reads or sets: knobs, log, counters
    mutable kx::PiCondition changed_;     // for those who wait for cycles and commands
    mutable kx::PiCondition wakeThread_;  // for the firmware thread alone
    Knobs knobs_;
    Clock::time_point holdUntil_{};
    bool knobsChanged_ = false;
    uint64_t knobChanges_ = 1;  // counts every knob set; 0 is never a count
    std::deque<TakenCommand> log_;
    uint64_t commandsTaken_ = 0;
    uint64_t cycles_ = 0;
    uint64_t wakes_ = 0;
    kx::RealTimeMeans means_;
    bool running_ = false;
    bool stop_ = false;
    bool writeBackRequested_ = false;
    bool manual_ = false;                 // manual cycles
    Clock::time_point manualNow_{};       // the firmware's clock with manual cycles
    mutable uint64_t manualWanted_ = 0;   // cycles RunCycles asked for ...
    uint64_t manualDone_ = 0;             // ... and those run (DSP halted or not)
    uint32_t pendingAlarms_ = 0;  // axes whose drives raise an alarm in the next cycle
    int pendingAlarmError_ = 1;
    uint32_t pendingLatch_ = 0;     // axes whose latch input rises ...
    unsigned latchCountdown_ = 0;   // ... after this many more cycles
    std::array<uint32_t, kNodeCount> pendingPmAlarms_{};   // pulse-module channels, per node
    std::array<uint32_t, kNodeCount> pendingPmLatches_{};  // the same, for the latch knob
    std::array<NodeOutputs, kNodeCount> outputs_;         // what the host sees of the outputs
    std::thread thread_;

    // Held while the DSP works: the firmware thread's steps and cycles, and a doorbell
    // answered in the ringing thread. Taken before mutex_, never after it.
    kx::PiMutex dsp_;

    // Firmware-thread state (under dsp_ once the thread runs).
    std::atomic<uint64_t> handledRings_{0};
    uint64_t handledResets_ = 0;
    std::optional<Clock::time_point> takeCommandAt_;  // on the firmware's clock
    std::optional<Clock::time_point> retryTakeAt_;   // wall clock: a region was not free
    std::deque<DelayedReply> delayed_;
    uint32_t pendingNodeChange_ = 0;
    bool nodeChangeSignalled_ = false;
    bool statusInitPending_ = false;
    uint32_t heldByKnob_ = 0;
    std::vector<uint8_t> scratch_;  // one part of the status window as a cycle encodes it
    // The input levels the network was last given, by the count of knob changes.
    InputConditions inputs_;
    uint64_t inputsGiven_ = 0;
    uint32_t ackMode_ = 0;
    Settings settings_;
    BoardService service_;
};

}  // namespace board

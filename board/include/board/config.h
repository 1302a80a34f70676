// What a simulated board is made of: its board number, its 32 network nodes and
// the test knobs of its firmware, as a board file (or the default board) gives them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace board {

inline constexpr unsigned kNodeCount = 32;
inline constexpr unsigned kModuleSlots = 9;

enum class NodeKind { None, Servo, Io };

// Module types as the node table carries them (bits 4 to 6 of a module word).
enum class ModuleType : uint8_t { DO = 0, DI = 1, DIO = 2, AI = 3, AO = 4, PM = 5 };

struct ModuleConfig {
    ModuleType type;
    unsigned channels;
};

struct NodeConfig {
    NodeKind kind = NodeKind::None;
    std::vector<ModuleConfig> modules;  // io nodes only, at most nine, slot order
    int32_t pulsesPerTurn = 262144;     // servo nodes: what the rotary information reports
    // "pm_home = CHANNEL POSITION": the home sensor of a pulse-module channel sits at
    // that command position (0 for a channel not named).
    std::vector<std::pair<unsigned, int32_t>> pmHomes;
    int32_t homeSensor = 0;  // servo nodes: where the home sensor is, pulses from the power-up position
};

// Digital channels of an io node in the numbering of all its digital modules, slot
// order: 32 per DO or DI module, 16 per DIO module (at most nine modules).
inline constexpr unsigned kDigitalChannels = kModuleSlots * 32;
// Analogue input or output channels of an io node (at most eight per module).
inline constexpr unsigned kAnalogueChannels = kModuleSlots * 8;
inline constexpr unsigned kMaxLoopbacks = 64;

// An output channel that drives an input channel (both in the all-digital numbering).
struct Loopback {
    unsigned outNode = 0;
    unsigned outChannel = 0;
    unsigned inNode = 0;
    unsigned inChannel = 0;
    bool operator==(const Loopback&) const = default;
};

// An analogue output channel that drives an analogue input channel: the same four
// numbers, channels in the analogue-output and analogue-input numberings.
using AnalogueWire = Loopback;

// Test knobs: misbehaviours of the firmware that tests switch on, and the levels the
// io nodes' inputs see.
struct Knobs {
    bool ignoreDoorbell = false;       // "ignore_doorbell": the DSP never looks at a doorbell
    unsigned queueFull = 0;            // "queue_full": answer DSP_QUE_FULL to the next n commands
    bool withholdDelayedReply = false; // "withhold_delayed_reply": keep delayed replies back
    uint32_t holdRegionMask = 0;       // "hold_region": regions the DSP holds ...
    unsigned holdRegionMs = 0;         // ... for this long (0: until the knob changes)
    unsigned ackDelayMs = 0;           // "ack_delay_ms": take a command this late after the doorbell
    uint32_t raiseAlarmMask = 0;       // "raise_alarm": the drives of these axes raise an alarm ...
    int alarmError = 1;                // ... with this last error (-128 to 127), each time the knob is set
    uint32_t notReadyMask = 0;         // "not_ready": the drives of these axes are not ready
    unsigned servoOnCycles = 3;        // "servo_on_cycles": cycles a servo on or off command takes
    unsigned motionSpeedup = 1;        // "motion_speedup": each cycle advances the profiles this many ms
    // "input": bit c % 32 of word c / 32 set = digital channel c of the node is high.
    std::array<std::array<uint32_t, kDigitalChannels / 32>, kNodeCount> inputLevels{};
    std::vector<Loopback> loopbacks;   // "loopback": each input at most once
    // "ai": the digit (13 bits, bit 12 the sign) of each analogue input channel.
    std::array<std::array<uint16_t, kAnalogueChannels>, kNodeCount> aiDigits{};
    // "ao_to_ai": inputs that read an analogue output instead (wins over "ai").
    std::vector<AnalogueWire> analogueWires;
    unsigned pmAlarmNode = 0;          // "pm_alarm": the pulse-module channels of this node ...
    uint32_t pmAlarmMask = 0;          // ... raise a drive alarm, each time the knob is set
    // "pm_alarm": the channels of every node that raise it at power-up (each line of a
    // board file adds its own; a set at run time leaves only its node's).
    std::array<uint32_t, kNodeCount> pmAlarmMasks{};
    uint32_t latchMask = 0;            // "latch": the latch input of these axes rises ...
    unsigned latchCycles = 0;          // ... after this many cycles, each time the knob is set
    unsigned pmLatchNode = 0;          // "pm_latch": the pulse-module channels of this node ...
    uint32_t pmLatchMask = 0;          // ... latch their counters, each time the knob is set
    std::array<uint32_t, kNodeCount> pmLatchMasks{};  // "pm_latch": the same, as "pm_alarm" has them
};

struct BoardConfig {
    unsigned boardId = 0;  // 0 to 15, the straps on GPIO 4 to 7
    std::array<NodeConfig, kNodeCount> nodes{};
    Knobs knobs;
};

// The default board: number 0, nodes 0 to 3 servo drives, node 4 an io node with
// DO 32, DI 32, DIO 16, AI 4 and AO 4, node 5 an io node with PM 2 and DI 32.
BoardConfig DefaultBoardConfig();

// Parses a board file's text. `fileName` only prefixes messages; on a fault
// `error` holds "<fileName>:<line>: <message>" and the result is false.
bool ParseBoardConfig(const std::string& text, const std::string& fileName, BoardConfig& config,
                      std::string& error);

// Applies one knob (board-file key and value text) to `knobs`. With `board` (a knob
// set at run time, or a board file's knob lines once the whole file is read) a value
// naming a node or channel the board does not have is a bad value too. On a fault `error` holds the message (without file and line) and
// nothing changes.
bool ApplyKnob(Knobs& knobs, const std::string& key, const std::string& value, std::string& error,
               const BoardConfig* board = nullptr);
// The value form a knob takes, as its error message names it ("" for an unknown key).
std::string KnobValueForm(const std::string& key);
// The knob's present value as its text, "" for an unknown key.
std::string KnobText(const Knobs& knobs, const std::string& key);
bool IsKnobKey(const std::string& key);
// Read-only knobs whose query takes arguments ("ao NODE CHANNEL"); they are never set.
bool IsQueryKnob(const std::string& key);
// The arguments of an "ao" query, "NODE CHANNEL": an analogue output that `board`
// has. False with `error` ("bad value 'ARGS' for 'ao': ...") otherwise.
bool ParseAnalogueOutputQuery(const std::string& args, const BoardConfig& board, unsigned& node, unsigned& channel,
                              std::string& error);
// Knobs that a board file may give more than once ("input", "loopback", "ai",
// "ao_to_ai", "pm_alarm", "pm_latch").
bool IsRepeatableKnob(const std::string& key);

}  // namespace board

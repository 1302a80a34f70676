// The firmware's test knobs and their text form, shared by the board file and the
// run-time knob seam.
#include <bit>
#include <cctype>
#include <cstdlib>
#include <string>

#include "../firmware/io_node.h"
#include "board/config.h"
#include "text.h"

namespace board {

namespace {

// Only these three spellings count for each value, matched case by case; any other text leaves
// `out` untouched and returns false, so ApplyKnob reports the knob's expected form.
bool ParseFlag(const std::string& value, bool& out) {
    if (value == "0" || value == "no" || value == "false") {
        out = false;
        return true;
    }
    if (value == "1" || value == "yes" || value == "true") {
        out = true;
        return true;
    }
    return false;
}

// The digital inputs and outputs share one numbering, of every DO, DI and DIO
// channel in slot order; an input is a DI or DIO channel, an output a DO or DIO one.
enum class Channels { DigitalInputs, DigitalOutputs, AnalogueInputs, AnalogueOutputs, PulseModule };

// Both digital numberings count the same channels; whether a channel may act as an input or an
// output is checked later, in Present.
bool IsDigital(Channels numbering) {
    return numbering == Channels::DigitalInputs || numbering == Channels::DigitalOutputs;
}

// The channels of an io node in one numbering.
unsigned ChannelCount(const NodeConfig& node, Channels numbering) {
    // Sums the channels of the matching modules in slot order; node 4 of the default board, with
    // DO 32, DI 32 and DIO 16, has 80 digital channels in either digital numbering.
    unsigned count = 0;
    for (const ModuleConfig& module : node.modules) {
        const ModuleType t = module.type;
        const bool counted = IsDigital(numbering)
                                 ? t == ModuleType::DO || t == ModuleType::DI || t == ModuleType::DIO
                             : numbering == Channels::AnalogueInputs  ? t == ModuleType::AI
                             : numbering == Channels::AnalogueOutputs ? t == ModuleType::AO
                                                                      : t == ModuleType::PM;
        if (counted) count += module.channels;
    }
    return count;
}

// Whether io node `node` of `board` has `channel` in `numbering`; without a board
// (a board file's knob line as it is read, before the nodes) every channel is there. False
// with `absent` saying what is missing.
bool Present(const BoardConfig* board, unsigned node, Channels numbering, unsigned channel, std::string& absent) {
    // A null board checks only the line's form; board_file's CheckKnobNodes applies each knob line
    // again with the whole board once every section is read.
    if (!board) return true;
    const NodeConfig& config = board->nodes[node];
    const std::string name = "node " + std::to_string(node);
    if (config.kind != NodeKind::Io) {
        absent = name + " is not an io node";
        return false;
    }
    // Default node 5 has one PM module of 2 channels, so pulse-module channel 2 fails with "node 5
    // has 2 pulse-module channels".
    const unsigned count = ChannelCount(config, numbering);
    if (channel >= count) {
        // Indexed by the Channels value, so this table must keep the order in which the enum
        // declares its members.
        static constexpr const char* kNames[] = {"digital channels", "digital channels", "analogue inputs",
                                                 "analogue outputs", "pulse-module channels"};
        absent = name + " has " + (count == 0 ? std::string("no") : std::to_string(count)) + " " +
                 kNames[static_cast<int>(numbering)];
        return false;
    }
    if (!IsDigital(numbering)) return true;
    // A level on an output, or an output taken from an input, would do nothing.
    const ModuleType type = config.modules[ResolveAnyDigital(config, channel)->slot].type;
    const bool input = numbering == Channels::DigitalInputs;
    // In default node 4, channels 0 to 31 fall in the DO module and are refused as inputs, 32 to
    // 63 fall in the DI module and are refused as outputs, and 64 to 79 fall in the DIO module and
    // pass as either.
    if (type == ModuleType::DIO || type == (input ? ModuleType::DI : ModuleType::DO)) return true;
    absent = "channel " + std::to_string(channel) + " of " + name + " is a " + (input ? "DO" : "DI") +
             " channel, not an " + (input ? "input" : "output");
    return false;
}

// "NODE CHANNEL LEVEL", or "clear" for every input low.
bool ParseInput(const std::string& value, Knobs& knobs, const BoardConfig* board, std::string& absent) {
    // "clear" drops the levels of every node at once, not only those of one node.
    if (value == "clear") {
        knobs.inputLevels = {};
        return true;
    }
    const auto fields = SplitWords(value);
    unsigned node = 0, channel = 0, level = 0;
    if (fields.size() != 3 || !ParseUnsigned(fields[0], 0, kNodeCount - 1, node) ||
        !ParseUnsigned(fields[1], 0, kDigitalChannels - 1, channel) || !ParseUnsigned(fields[2], 0, 1, level) ||
        !Present(board, node, Channels::DigitalInputs, channel, absent)) {
        return false;
    }
    // Levels are packed 32 channels to a word: channel 40 is bit 8 of word 1, and level 0 clears
    // that bit again.
    uint32_t& word = knobs.inputLevels[node][channel / 32];
    word = level ? word | (1u << (channel % 32)) : word & ~(1u << (channel % 32));
    return true;
}

// "OUTNODE OUTCHANNEL INNODE INCHANNEL" (replaces what drove that input before), or
// "clear" for none: a digital loopback or an analogue wire, channels below `channels`
// and present in the numberings `from` and `to`.
template <class Wire>
bool ParseWire(const std::string& value, std::vector<Wire>& wires, unsigned channels, Channels from, Channels to,
               const BoardConfig* board, std::string& absent) {
    // "clear" empties the whole list, of every node.
    if (value == "clear") {
        wires.clear();
        return true;
    }
    const auto fields = SplitWords(value);
    Wire wire;
    // Both channel numbers are bounded by `channels`, the digital or analogue count the caller
    // passes, before Present checks them against the board.
    if (fields.size() != 4 || !ParseUnsigned(fields[0], 0, kNodeCount - 1, wire.outNode) ||
        !ParseUnsigned(fields[1], 0, channels - 1, wire.outChannel) ||
        !ParseUnsigned(fields[2], 0, kNodeCount - 1, wire.inNode) ||
        !ParseUnsigned(fields[3], 0, channels - 1, wire.inChannel) ||
        !Present(board, wire.outNode, from, wire.outChannel, absent) ||
        !Present(board, wire.inNode, to, wire.inChannel, absent)) {
        return false;
    }
    // An input is driven by at most one wire, so an older wire into the same input goes before the
    // size check; rewiring an input therefore never fails on a full list.
    std::erase_if(wires, [&](const Wire& w) { return w.inNode == wire.inNode && w.inChannel == wire.inChannel; });
    // A new input once kMaxLoopbacks wires exist fails with `absent` still empty, so the error
    // shows the knob's form.
    if (wires.size() >= kMaxLoopbacks) return false;
    wires.push_back(wire);
    return true;
}

template <class Wire>
std::string WireText(const std::vector<Wire>& wires) {
    // Lists the wires in the order they were added, comma-separated, each in the four-number order
    // of a knob line; an empty list gives "".
    std::string text;
    for (const Wire& w : wires) {
        text += (text.empty() ? "" : ", ") + std::to_string(w.outNode) + " " + std::to_string(w.outChannel) + " " +
                std::to_string(w.inNode) + " " + std::to_string(w.inChannel);
    }
    return text;
}

// "NODE CHANNEL DIGIT", the digit 0 to 8191.
bool ParseAnalogueInput(const std::string& value, Knobs& knobs, const BoardConfig* board, std::string& absent) {
    const auto fields = SplitWords(value);
    unsigned node = 0, channel = 0, digit = 0;
    if (fields.size() != 3 || !ParseUnsigned(fields[0], 0, kNodeCount - 1, node) ||
        !ParseUnsigned(fields[1], 0, kAnalogueChannels - 1, channel) || !ParseUnsigned(fields[2], 0, 0x1FFF, digit) ||
        !Present(board, node, Channels::AnalogueInputs, channel, absent)) {
        return false;
    }
    // A later line for the same channel overwrites the digit; the 0x1FFF bound keeps it to 13
    // bits.
    knobs.aiDigits[node][channel] = static_cast<uint16_t>(digit);
    return true;
}

// "NODE MASK": pulse-module channels of an io node, bit k channel k. They are the
// knob's only channels: `masks` holds `mask` for `node` and none for the others.
bool ParsePmChannels(const std::string& value, unsigned& node, uint32_t& mask,
                     std::array<uint32_t, kNodeCount>& masks, const BoardConfig* board, std::string& absent) {
    const auto fields = SplitWords(value);
    // Only the highest set bit is checked against the node: mask 0x5 gives bit_width 3 and checks
    // channel 2, while mask 0 checks channel 0, so even an empty mask needs an io node with at
    // least one pulse-module channel.
    if (fields.size() != 2 || !ParseUnsigned(fields[0], 0, kNodeCount - 1, node) ||
        !ParseUnsigned(fields[1], 0, (1u << (2 * kModuleSlots)) - 1, mask) ||
        !Present(board, node, Channels::PulseModule, mask == 0 ? 0 : std::bit_width(mask) - 1, absent)) {
        return false;
    }
    // Each call keeps only this line's node; in a board file, Reader::BoardKey ORs the earlier
    // lines' masks back in, so there the lines add up.
    masks = {};
    masks[node] = mask;
    return true;
}

// "NODE MASK" of each node whose channels the knob names ("N MASK, N MASK" when
// board-file lines name several), or of its last line when it names none.
std::string PmChannelsText(unsigned node, uint32_t mask, const std::array<uint32_t, kNodeCount>& masks) {
    std::string text;
    for (unsigned n = 0; n < kNodeCount; ++n) {
        if (masks[n] != 0) text += (text.empty() ? "" : ", ") + std::to_string(n) + " " + HexText(masks[n]);
    }
    // With every mask zero it still names the last line's node, so "pm_alarm 3 0" reads back with
    // node 3 and mask 0.
    return text.empty() ? std::to_string(node) + " " + HexText(mask) : text;
}

std::string InputText(const Knobs& knobs) {
    std::string text;
    for (unsigned n = 0; n < kNodeCount; ++n) {
        for (unsigned c = 0; c < kDigitalChannels; ++c) {
            // Only channels at level 1 are listed, so a board with every input low gives "".
            if ((knobs.inputLevels[n][c / 32] >> (c % 32)) & 1) {
                text += (text.empty() ? "" : ", ") + std::to_string(n) + " " + std::to_string(c) + " 1";
            }
        }
    }
    return text;
}

std::string AnalogueInputText(const Knobs& knobs) {
    std::string text;
    for (unsigned n = 0; n < kNodeCount; ++n) {
        for (unsigned c = 0; c < kAnalogueChannels; ++c) {
            // Digits of 0 are skipped, so a channel set to 0 reads back as if it was never set.
            if (knobs.aiDigits[n][c] != 0) {
                text += (text.empty() ? "" : ", ") + std::to_string(n) + " " + std::to_string(c) + " " +
                        std::to_string(knobs.aiDigits[n][c]);
            }
        }
    }
    return text;
}

}  // namespace

std::string KnobValueForm(const std::string& key) {
    // The forms end the "bad value" errors of ApplyKnob and ParseAnalogueOutputQuery, so their
    // ranges must match the bounds those parsers pass; an unlisted key gives "".
    static const struct {
        const char* key;
        const char* form;
    } kForms[] = {
        {"ignore_doorbell", "0 or 1"},
        {"withhold_delayed_reply", "0 or 1"},
        {"queue_full", "a count, 0 to 1000000"},
        {"ack_delay_ms", "milliseconds, 0 to 60000"},
        {"hold_region", "MASK [MS]: MASK 0 to 0xFFFF, MS 0 to 3600000"},
        {"raise_alarm", "MASK [ERROR]: ERROR -128 to 127"},
        {"not_ready", "MASK"},
        {"servo_on_cycles", "cycles, 0 to 10000"},
        {"motion_speedup", "1 to 1000000"},
        {"input", "NODE CHANNEL LEVEL (node 0 to 31, channel 0 to 287, level 0 or 1), or clear"},
        {"loopback", "OUTNODE OUTCH INNODE INCH (nodes 0 to 31, channels 0 to 287, at most 64), or clear"},
        {"ai", "NODE CHANNEL DIGIT (node 0 to 31, channel 0 to 71, digit 0 to 8191)"},
        {"ao_to_ai", "OUTNODE OUTCH INNODE INCH (nodes 0 to 31, channels 0 to 71, at most 64), or clear"},
        {"pm_alarm", "NODE MASK (node 0 to 31, mask 0 to 0x3FFFF)"},
        {"pm_latch", "NODE MASK (node 0 to 31, mask 0 to 0x3FFFF)"},
        {"latch", "MASK [CYCLES]: CYCLES 0 to 3600000"},
        {"ao", "NODE CHANNEL (node 0 to 31, channel 0 to 71)"},
    };
    for (const auto& f : kForms)
        if (key == f.key) return f.form;
    return "";
}

// 'ao' names a channel to read rather than a setting: IsKnobKey leaves it out, ApplyKnob refuses
// it as unknown, and ParseAnalogueOutputQuery parses it.
bool IsQueryKnob(const std::string& key) { return key == "ao"; }

bool ParseAnalogueOutputQuery(const std::string& args, const BoardConfig& board, unsigned& node, unsigned& channel,
                              std::string& error) {
    const auto fields = SplitWords(args);
    std::string absent;
    // Unlike the knobs, the query always has a board, so a channel the node does not have is
    // reported by name rather than by the form.
    if (fields.size() == 2 && ParseUnsigned(fields[0], 0, kNodeCount - 1, node) &&
        ParseUnsigned(fields[1], 0, kAnalogueChannels - 1, channel) &&
        Present(&board, node, Channels::AnalogueOutputs, channel, absent)) {
        return true;
    }
    error = "bad value '" + Shown(Trim(args)) + "' for 'ao': " + (absent.empty() ? "expected " + KnobValueForm("ao") : absent);
    return false;
}

// Keys the board file may give on more than one line; "input" and "ai" set one channel a line,
// "loopback" and "ao_to_ai" add or replace one wire, and the pm masks are ORed together by the
// reader.
bool IsRepeatableKnob(const std::string& key) {
    return key == "input" || key == "loopback" || key == "ai" || key == "ao_to_ai" || key == "pm_alarm" ||
           key == "pm_latch";
}

bool IsKnobKey(const std::string& key) {
    return key == "ignore_doorbell" || key == "queue_full" || key == "withhold_delayed_reply" ||
           key == "hold_region" || key == "ack_delay_ms" || key == "raise_alarm" || key == "not_ready" ||
           key == "servo_on_cycles" || key == "motion_speedup" || key == "pm_alarm" || key == "pm_latch" ||
           key == "latch" || IsRepeatableKnob(key);
}

// Parses into the copy `next`, which replaces `knobs` only on success, so a refused value leaves
// every knob as it was, even where a parser wrote part of it.
bool ApplyKnob(Knobs& knobs, const std::string& key, const std::string& rawValue, std::string& error,
               const BoardConfig* board) {
    const std::string value = Trim(rawValue);
    Knobs next = knobs;
    bool ok = false;
    std::string absent;  // a node or channel the board does not have
    if (key == "ignore_doorbell") {
        ok = ParseFlag(value, next.ignoreDoorbell);
    } else if (key == "withhold_delayed_reply") {
        ok = ParseFlag(value, next.withholdDelayedReply);
    } else if (key == "queue_full") {
        ok = ParseUnsigned(value, 0, 1000000, next.queueFull);
    } else if (key == "ack_delay_ms") {
        ok = ParseUnsigned(value, 0, 60000, next.ackDelayMs);
    } else if (key == "hold_region") {
        const auto fields = SplitWords(value);
        unsigned mask = 0;
        unsigned ms = 0;
        // A missing MS leaves the hold time at 0 rather than keeping the previous one.
        ok = (fields.size() == 1 || fields.size() == 2) && ParseUnsigned(fields[0], 0, 0xFFFF, mask) &&
             (fields.size() == 1 || ParseUnsigned(fields[1], 0, 3600000, ms));
        next.holdRegionMask = mask;
        next.holdRegionMs = ms;
    } else if (key == "raise_alarm") {
        const auto fields = SplitWords(value);
        unsigned mask = 0;
        // A missing ERROR gives alarm error 1.
        int code = 1;
        ok = (fields.size() == 1 || fields.size() == 2) && ParseUnsigned(fields[0], 0, 0xFFFFFFFFu, mask) &&
             (fields.size() == 1 || ParseSigned(fields[1], -128, 127, code));
        next.raiseAlarmMask = mask;
        next.alarmError = code;
    } else if (key == "not_ready") {
        ok = ParseUnsigned(value, 0, 0xFFFFFFFFu, next.notReadyMask);
    } else if (key == "servo_on_cycles") {
        ok = ParseUnsigned(value, 0, 10000, next.servoOnCycles);
    } else if (key == "motion_speedup") {
        ok = ParseUnsigned(value, 1, 1000000, next.motionSpeedup);
    } else if (key == "input") {
        ok = ParseInput(value, next, board, absent);
    } else if (key == "loopback") {
        ok = ParseWire(value, next.loopbacks, kDigitalChannels, Channels::DigitalOutputs, Channels::DigitalInputs,
                       board, absent);
    } else if (key == "ai") {
        ok = ParseAnalogueInput(value, next, board, absent);
    } else if (key == "ao_to_ai") {
        ok = ParseWire(value, next.analogueWires, kAnalogueChannels, Channels::AnalogueOutputs,
                       Channels::AnalogueInputs, board, absent);
    } else if (key == "pm_alarm") {
        ok = ParsePmChannels(value, next.pmAlarmNode, next.pmAlarmMask, next.pmAlarmMasks, board, absent);
    } else if (key == "latch") {
        const auto fields = SplitWords(value);
        ok = (fields.size() == 1 || fields.size() == 2) && ParseUnsigned(fields[0], 0, 0xFFFFFFFFu, next.latchMask);
        // Cleared before the optional field is parsed, so "latch MASK" alone also drops the cycles
        // of an earlier latch line.
        next.latchCycles = 0;
        ok = ok && (fields.size() == 1 || ParseUnsigned(fields[1], 0, 3600000, next.latchCycles));
    } else if (key == "pm_latch") {
        ok = ParsePmChannels(value, next.pmLatchNode, next.pmLatchMask, next.pmLatchMasks, board, absent);
    } else {
        error = "unknown key '" + Shown(key) + "'";
        return false;
    }
    if (!ok) {
        // `absent` is set only by Present, so a wrong node or channel of a well-formed line is
        // named outright, and every other refusal shows the expected form.
        error = "bad value '" + Shown(value) + "' for '" + key + "': " +
                (absent.empty() ? "expected " + KnobValueForm(key) : absent);
        return false;
    }
    knobs = next;
    return true;
}

// Masks read back in hexadecimal and counts in decimal; any key not listed here, 'ao' among them,
// gives "".
std::string KnobText(const Knobs& knobs, const std::string& key) {
    if (key == "ignore_doorbell") return knobs.ignoreDoorbell ? "1" : "0";
    if (key == "withhold_delayed_reply") return knobs.withholdDelayedReply ? "1" : "0";
    if (key == "queue_full") return std::to_string(knobs.queueFull);
    if (key == "ack_delay_ms") return std::to_string(knobs.ackDelayMs);
    if (key == "hold_region") return HexText(knobs.holdRegionMask) + " " + std::to_string(knobs.holdRegionMs);
    if (key == "raise_alarm") return HexText(knobs.raiseAlarmMask) + " " + std::to_string(knobs.alarmError);
    if (key == "not_ready") return HexText(knobs.notReadyMask);
    if (key == "servo_on_cycles") return std::to_string(knobs.servoOnCycles);
    if (key == "motion_speedup") return std::to_string(knobs.motionSpeedup);
    if (key == "input") return InputText(knobs);
    if (key == "loopback") return WireText(knobs.loopbacks);
    if (key == "ai") return AnalogueInputText(knobs);
    if (key == "ao_to_ai") return WireText(knobs.analogueWires);
    if (key == "latch") return HexText(knobs.latchMask) + " " + std::to_string(knobs.latchCycles);
    if (key == "pm_alarm") return PmChannelsText(knobs.pmAlarmNode, knobs.pmAlarmMask, knobs.pmAlarmMasks);
    if (key == "pm_latch") return PmChannelsText(knobs.pmLatchNode, knobs.pmLatchMask, knobs.pmLatchMasks);
    return "";
}

}  // namespace board

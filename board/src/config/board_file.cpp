// The board file: "key = value" lines, "[node N]" sections, "#" comments.
#include <cctype>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "../node_layout.h"
#include "board/config.h"
#include "text.h"

namespace board {

namespace {

bool ParseKind(const std::string& text, NodeKind& kind) {
    if (text == "servo") kind = NodeKind::Servo;
    else if (text == "io") kind = NodeKind::Io;
    else if (text == "none") kind = NodeKind::None;
    else return false;
    return true;
}

bool ParseModuleType(std::string text, ModuleType& type, unsigned& defaultChannels) {
    for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    struct Name { const char* name; ModuleType type; unsigned channels; };
    static constexpr Name kNames[] = {{"DO", ModuleType::DO, 32}, {"DI", ModuleType::DI, 32},
                                      {"DIO", ModuleType::DIO, 16}, {"AI", ModuleType::AI, 0},
                                      {"AO", ModuleType::AO, 0},   {"PM", ModuleType::PM, 2}};
    for (const auto& entry : kNames) {
        if (text == entry.name) {
            type = entry.type;
            defaultChannels = entry.channels;
            return true;
        }
    }
    return false;
}

// Whether `text` is written as a number at all: a sign before a value that takes
// none makes a number outside its range, not a word that is no number.
bool IsNumberText(const std::string& text, bool isSigned) {
    return IsSignedText(text) || (!isSigned && IsUnsignedText(text));
}

// A sign before a value that takes none, where the number would be in range
// without it ('+3', '-0'): "" when `text` has no such sign.
std::string NeedlessSign(const std::string& text) {
    if (!IsSignedText(text) || (text[0] != '+' && text.find_first_not_of('0', 1) != std::string::npos)) return "";
    return "'" + Shown(text) + "' takes no sign";
}

// The refusal of a number: `rule` when `text` is a number outside it, that it takes
// no sign when it has a needless one, and that it is no number at all when it is
// not written as one.
std::string NumberRefused(const std::string& rule, const std::string& text, bool isSigned = false) {
    if (!isSigned) {
        if (const std::string sign = NeedlessSign(text); !sign.empty()) return rule + ": " + sign;
    }
    if (IsNumberText(text, isSigned)) return rule;
    return rule + ": '" + Shown(text) + "' is not a number";
}

bool IsNodeKey(const std::string& key) {
    return key == "kind" || key == "module" || key == "pulses_per_turn" || key == "pm_home" || key == "home_sensor";
}

class Reader {
public:
    Reader(const std::string& fileName, BoardConfig& config) : fileName_(fileName), config_(config) {}

    // Lines end at LF, CR LF or a CR alone, whichever system wrote the file; a
    // byte-order mark before the first line is no part of it.
    bool Run(const std::string& text) {
        size_t pos = text.starts_with(kByteOrderMark) ? sizeof kByteOrderMark - 1 : 0;
        while (pos < text.size()) {
            const size_t end = text.find_first_of("\r\n", pos);
            ++lineNumber_;
            if (!Line(text.substr(pos, end == std::string::npos ? std::string::npos : end - pos))) return false;
            if (end == std::string::npos) break;
            pos = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
        }
        return EndSection() && CheckKnobNodes();
    }

    std::string error;

private:
    bool Fail(unsigned line, const std::string& message) {
        error = fileName_ + ":" + std::to_string(line) + ": " + message;
        return false;
    }
    bool Fail(const std::string& message) { return Fail(lineNumber_, message); }

    bool Line(std::string line) {
        if (const auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        line = Trim(line);
        if (line.empty()) return true;
        if (line.front() == '[') return Section(line);
        const auto eq = line.find('=');
        if (eq == std::string::npos) return Fail("malformed line, expected 'key = value'");
        const std::string key = Trim(line.substr(0, eq));
        const std::string value = Trim(line.substr(eq + 1));
        if (key.empty()) return Fail("malformed line, missing key");
        if (value.empty()) return Fail("missing value for '" + Shown(key) + "'");
        // A key that exists, in the wrong part of the file, says where it belongs.
        if (node_ < 0 && IsNodeKey(key)) return Fail("'" + key + "' belongs in a [node N] section");
        if (node_ >= 0 && (key == "board_id" || IsKnobKey(key))) {
            return Fail("'" + key + "' belongs before the first [node N] section");
        }
        if (key != "module" && key != "pm_home" && !IsRepeatableKnob(key) && !seenKeys_.insert(key).second) {
            return Fail("duplicate key '" + key + "'");
        }
        return node_ < 0 ? BoardKey(key, value) : NodeKey(key, value);
    }

    bool Section(const std::string& line) {
        const auto words = SplitWords(line.back() == ']' ? line.substr(1, line.size() - 2) : "");
        unsigned number = 0;
        if (words.size() != 2 || words[0] != "node" || !ParseUnsigned(words[1], 0, kNodeCount - 1, number)) {
            const std::string rule = "malformed section, expected '[node N]' with N from 0 to 31";
            return Fail(words.size() == 2 && words[0] == "node" ? NumberRefused(rule, words[1]) : rule);
        }
        if (!EndSection()) return false;
        if (!seenNodes_.insert(number).second) return Fail("node " + std::to_string(number) + " described twice");
        node_ = static_cast<int>(number);
        sectionLine_ = lineNumber_;
        firstModuleLine_ = 0;
        servoKeyLine_ = 0;
        pmHomeLines_.clear();
        seenKeys_.clear();
        config_.nodes[number] = NodeConfig{};
        return true;
    }

    bool EndSection() {
        if (node_ < 0) return true;
        const NodeConfig& node = config_.nodes[static_cast<unsigned>(node_)];
        if (!node.modules.empty() && node.kind != NodeKind::Io) {
            return Fail(firstModuleLine_, "modules need 'kind = io'");
        }
        if (node.kind == NodeKind::Io) {
            if (const std::string why = CheckIoNode(node); !why.empty()) return Fail(sectionLine_, why);
        }
        if (servoKeyLine_ != 0 && node.kind != NodeKind::Servo) {
            return Fail(servoKeyLine_, std::string(servoKey_) + " needs 'kind = servo'");
        }
        // A home sensor of a channel the node does not have would never be met.
        for (const auto& [line, channel] : pmHomeLines_) {
            if (node.kind != NodeKind::Io) return Fail(line, "pm_home needs 'kind = io'");
            const unsigned count = MakeIoLayout(node).pmChannels;
            if (channel >= count) {
                return Fail(line, "pm_home channel " + std::to_string(channel) + ": node " + std::to_string(node_) +
                                      " has " + (count == 0 ? std::string("no") : std::to_string(count)) +
                                      " pulse-module channels");
            }
        }
        return true;
    }

    bool BoardKey(const std::string& key, const std::string& value) {
        if (key == "board_id") {
            if (!ParseUnsigned(value, 0, 15, config_.boardId)) {
                return Fail(NumberRefused("board_id must be 0 to 15", value));
            }
            return true;
        }
        if (!IsKnobKey(key)) return Fail("unknown key '" + Shown(key) + "'");
        std::string why;
        // Each pm_alarm or pm_latch line adds its channels to those of the lines before.
        const Knobs before = config_.knobs;
        if (!ApplyKnob(config_.knobs, key, value, why)) return Fail(why);
        for (unsigned n = 0; n < kNodeCount; ++n) {
            if (key == "pm_alarm") config_.knobs.pmAlarmMasks[n] |= before.pmAlarmMasks[n];
            if (key == "pm_latch") config_.knobs.pmLatchMasks[n] |= before.pmLatchMasks[n];
        }
        knobLines_.push_back({lineNumber_, key, value});
        return true;
    }

    // The nodes and channels that knob lines name exist only once every section is
    // read: each line is applied again, in order, against the whole board.
    bool CheckKnobNodes() {
        Knobs knobs;
        for (const KnobLine& knob : knobLines_) {
            std::string why;
            if (!ApplyKnob(knobs, knob.key, knob.value, why, &config_)) return Fail(knob.line, why);
        }
        return true;
    }

    bool NodeKey(const std::string& key, const std::string& value) {
        NodeConfig& node = config_.nodes[static_cast<unsigned>(node_)];
        if (key == "kind") {
            if (!ParseKind(value, node.kind)) return Fail("kind must be servo, io or none");
            return true;
        }
        if (key == "module") {
            const auto words = SplitWords(value);
            ModuleConfig module{};
            unsigned channels = 0;
            if (words.empty() || words.size() > 2 || !ParseModuleType(words[0], module.type, channels)) {
                return Fail("module must be 'TYPE [CHANNELS]' with TYPE DO, DI, DIO, AI, AO or PM");
            }
            if (words.size() == 2 && !ParseUnsigned(words[1], 0, 63, channels)) {
                if (NeedlessSign(words[1]).empty() && IsNumberText(words[1], false)) {
                    return Fail("bad channel count '" + words[1] + "'");
                }
                return Fail(NumberRefused("bad channel count", words[1]));
            }
            module.channels = channels;
            if (const std::string why = CheckModule(module); !why.empty()) return Fail(why);
            if (node.modules.size() == kModuleSlots) return Fail("more than nine modules");
            if (firstModuleLine_ == 0) firstModuleLine_ = lineNumber_;
            node.modules.push_back(module);
            return true;
        }
        if (key == "pulses_per_turn") {
            unsigned ppr = 0;
            if (!ParseUnsigned(value, 1, 0x7FFFFFFFu, ppr)) {
                return Fail(NumberRefused("pulses_per_turn must be 1 to 2147483647", value));
            }
            node.pulsesPerTurn = static_cast<int32_t>(ppr);
            ServoKey("pulses_per_turn");
            return true;
        }
        if (key == "pm_home") {
            const auto words = SplitWords(value);
            unsigned channel = 0;
            int position = 0;
            const std::string rule = "pm_home must be 'CHANNEL POSITION'";
            if (words.size() != 2) return Fail(rule);
            if (!ParseUnsigned(words[0], 0, 2 * kModuleSlots - 1, channel)) {
                return Fail(NumberRefused(rule, words[0]));
            }
            if (!ParseSigned(words[1], INT32_MIN, INT32_MAX, position)) {
                return Fail(NumberRefused(rule, words[1], true));
            }
            std::erase_if(node.pmHomes, [&](const auto& home) { return home.first == channel; });
            node.pmHomes.emplace_back(channel, position);
            pmHomeLines_.emplace_back(lineNumber_, channel);
            return true;
        }
        if (key == "home_sensor") {
            int position = 0;
            if (!ParseSigned(value, INT32_MIN, INT32_MAX, position)) {
                return Fail(
                    NumberRefused("home_sensor must be a pulse count from -2147483648 to 2147483647", value, true));
            }
            node.homeSensor = position;
            ServoKey("home_sensor");
            return true;
        }
        return Fail("unknown key '" + Shown(key) + "'");
    }

    // A key of servo nodes only: the section must say 'kind = servo' (checked at its end).
    void ServoKey(const char* key) {
        if (servoKeyLine_ != 0) return;
        servoKeyLine_ = lineNumber_;
        servoKey_ = key;
    }

    const std::string& fileName_;
    BoardConfig& config_;
    unsigned lineNumber_ = 0;
    int node_ = -1;  // the section's node, -1 for the board part before the first section
    unsigned sectionLine_ = 0;
    unsigned firstModuleLine_ = 0;
    unsigned servoKeyLine_ = 0;  // the first servo-only key of the section (0: none)
    const char* servoKey_ = "";
    std::vector<std::pair<unsigned, unsigned>> pmHomeLines_;  // the section's pm_home lines: line, channel
    std::set<std::string> seenKeys_;
    std::set<unsigned> seenNodes_;
    struct KnobLine {
        unsigned line;
        std::string key, value;
    };
    std::vector<KnobLine> knobLines_;
};

}  // namespace

bool ParseBoardConfig(const std::string& text, const std::string& fileName, BoardConfig& config,
                      std::string& error) {
    BoardConfig parsed;
    Reader reader(fileName, parsed);
    if (!reader.Run(text)) {
        error = reader.error;
        return false;
    }
    config = parsed;
    return true;
}

}  // namespace board

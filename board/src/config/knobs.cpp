// The firmware's test knobs and their text form, shared by the board file and the
// run-time knob seam.
#include <cctype>
#include <cstdlib>
#include <string>

#include "board/config.h"
#include "text.h"

namespace board {

namespace {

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

}  // namespace

bool IsKnobKey(const std::string& key) {
    return key == "ignore_doorbell" || key == "queue_full" || key == "withhold_delayed_reply" ||
           key == "hold_region" || key == "ack_delay_ms" || key == "raise_alarm" || key == "not_ready" ||
           key == "servo_on_cycles" || key == "motion_speedup";
}

bool ApplyKnob(Knobs& knobs, const std::string& key, const std::string& rawValue, std::string& error) {
    const std::string value = Trim(rawValue);
    Knobs next = knobs;
    bool ok = false;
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
        ok = (fields.size() == 1 || fields.size() == 2) && ParseUnsigned(fields[0], 0, 0xFFFF, mask) &&
             (fields.size() == 1 || ParseUnsigned(fields[1], 0, 3600000, ms));
        next.holdRegionMask = mask;
        next.holdRegionMs = ms;
    } else if (key == "raise_alarm") {
        const auto fields = SplitWords(value);
        unsigned mask = 0;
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
    } else {
        error = "unknown key '" + key + "'";
        return false;
    }
    if (!ok) {
        error = "bad value '" + value + "' for '" + key + "'";
        return false;
    }
    knobs = next;
    return true;
}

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
    return "";
}

}  // namespace board

// General commands of the servo network: communication states, servo on and off,
// alarm reset, simulation mode, communication period, status update interval,
// device reset and parameter 540.
#include <algorithm>

#include "board/registers.h"
#include "commands.h"
#include "firmware.h"

namespace board {

namespace {

constexpr uint32_t kCommStateResetAll = 3;
constexpr uint32_t kResetIxSpeedPatterns = 1u << 1;
constexpr uint32_t kResetAxisSpeedPatterns = 1u << 3;
constexpr uint32_t kResetHoming = 1u << 4;

// Command 2 {node, state, value}: sets a node's communication state, or with state 3
// restarts the whole network. The node table is published again; the delayed reply
// follows once the network has settled.
void SetCommStates(CommandContext& context, CommandOutcome& outcome) {
    const uint32_t node = context.Param(0);
    const uint32_t state = context.Param(1);
    if (state == kCommStateResetAll) {
        for (unsigned n = 0; n < kNodeCount; ++n) context.network.Node(n).commState = 1;
        context.network.SetRunning(true);
        context.firmware.SignalNodeTableChange(0xFFFFFFFFu);
    } else if (node < kNodeCount) {
        context.network.Node(node).commState = state;
        context.network.Node(node).commValue = context.Param(2);
        context.firmware.SignalNodeTableChange(1u << node);
    }
    outcome.delayCycles = 3;
}

// Command 6 {axis, on}: the drive switches after the servo delay; the MIO status
// shows it from then on.
void SetServoOn(CommandContext& context, CommandOutcome&) {
    const uint32_t axis = context.Param(0);
    if (context.network.IsServo(axis)) {
        context.network.AxisOf(axis).CommandServo(context.Param(1) != 0, context.firmware.ServoCycles());
    }
}

// Command 30 {axis}: clears the drive's alarm and the axis's last error.
void ResetAlarm(CommandContext& context, CommandOutcome&) {
    const uint32_t axis = context.Param(0);
    if (context.network.IsServo(axis)) context.network.AxisOf(axis).ResetAlarm();
}

// Command 12 {axis, mode}: a non-zero mode simulates the axis's drive (always ready,
// the feedback follows without the servo); in an empty node slot it brings up a
// simulated servo node, which the node table then shows.
void SetSimulationMode(CommandContext& context, CommandOutcome&) {
    const uint32_t axis = context.Param(0);
    if (context.network.SetSimulationMode(axis, context.Param(1))) context.firmware.SignalNodeTableChange(1u << axis);
}

// Command 14 {axis}: the axis's simulation mode.
void GetSimulationMode(CommandContext& context, CommandOutcome& outcome) {
    const uint32_t axis = context.Param(0);
    outcome.values = {axis < kNodeCount ? context.network.AxisOf(axis).simulationMode : 0};
}

// Commands 196 {period} and 194 {0}, 18 {interval} and 20 {0}.
void SetCommPeriod(CommandContext& context, CommandOutcome&) {
    context.firmware.KeptSettings().commPeriod = context.Param(0);
}

void GetCommPeriod(CommandContext& context, CommandOutcome& outcome) {
    outcome.values = {context.firmware.KeptSettings().commPeriod};
}

void SetUpdateInterval(CommandContext& context, CommandOutcome&) {
    context.firmware.KeptSettings().updateInterval = context.Param(0);
}

void GetUpdateInterval(CommandContext& context, CommandOutcome& outcome) {
    outcome.values = {context.firmware.KeptSettings().updateInterval};
}

// Command 16 {mask}: bit 1 sets every interpolation map's speed pattern to the
// path-speed pattern {1, 2, 0, 0, 400000, 400000, 400000}, bit 3 restores every
// axis's speed pattern, bit 4 its homing speed steps and homing configuration items 0
// to 2; the delayed reply follows in the next cycle.
void ResetDevice(CommandContext& context, CommandOutcome&) {
    if (context.Param(0) & kResetIxSpeedPatterns) {
        IxSpeedPattern pattern;
        pattern.isVectorSpeed = 1;
        for (unsigned map = 0; map < kIxMapCount; ++map) context.network.Maps().SetPattern(map, pattern);
    }
    for (unsigned axis = 0; axis < kNodeCount; ++axis) {
        Axis& a = context.network.AxisOf(axis);
        if (context.Param(0) & kResetAxisSpeedPatterns) a.pattern = SpeedPattern{};
        if (context.Param(0) & kResetHoming) {
            a.homeSteps = kHomeStepDefaults;
            std::copy(kHomeConfigDefaults.begin(), kHomeConfigDefaults.begin() + 3, a.homeConfig.begin());
        }
    }
}

// Command 34 {axis, four values} keeps the axis's four words of parameter 540;
// command 36 {axis, a, b} answers words a and b (0 for an index outside 0 to 3).
void SetParam540(CommandContext& context, CommandOutcome&) {
    const uint32_t axis = context.Param(0);
    if (axis >= kNodeCount) return;
    for (unsigned i = 0; i < 4; ++i) context.network.AxisOf(axis).param540[i] = static_cast<int32_t>(context.Param(1 + i));
}

void GetParam540(CommandContext& context, CommandOutcome& outcome) {
    const uint32_t axis = context.Param(0);
    auto word = [&](uint32_t index) {
        return axis < kNodeCount && index < 4 ? static_cast<uint32_t>(context.network.AxisOf(axis).param540[index]) : 0u;
    };
    outcome.values = {word(context.Param(1)), word(context.Param(2))};
}

constexpr CommandEntry kEntries[] = {
    {2, SetCommStates},     {6, SetServoOn},        {12, SetSimulationMode}, {14, GetSimulationMode},
    {16, ResetDevice},      {18, SetUpdateInterval}, {20, GetUpdateInterval}, {30, ResetAlarm},
    {34, SetParam540},      {36, GetParam540},       {194, GetCommPeriod},    {196, SetCommPeriod},
};

}  // namespace

std::span<const CommandEntry> GeneralCommands() { return kEntries; }

}  // namespace board

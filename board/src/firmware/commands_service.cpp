// Board-service commands: firmware version and system state, the firmware update
// (update mode, download and verification frames), the node configuration table,
// the command-acknowledge mode, servo parameters, device identification and the
// diagnostic settings.
#include "commands.h"
#include "firmware.h"

namespace board {

namespace {

// Firmware version words behind the status: {0x100, 0x1}.
constexpr uint32_t kVersionWord1 = 0x100;
constexpr uint32_t kVersionWord2 = 0x1;
// System state: 0 running, 1 in update mode.
constexpr uint32_t kStateRunning = 0;
constexpr uint32_t kStateUpdating = 1;

void GetVersion(CommandContext&, CommandOutcome& outcome) {
    outcome.status = 0;
    outcome.values = {kVersionWord1, kVersionWord2};
}

void GetSystemState(CommandContext& context, CommandOutcome& outcome) {
    outcome.status = context.firmware.Service().UpdateMode() ? kStateUpdating : kStateRunning;
}

void FrameFirst(CommandContext& context, CommandOutcome& outcome) {
    outcome.delayedStatus = context.firmware.Service().DownloadFrame(context.firmware.Dpram(), true);
}

// Command 184: {0} a further download frame, {1} the verification frame.
void FrameNext(CommandContext& context, CommandOutcome& outcome) {
    BoardService& service = context.firmware.Service();
    outcome.delayedStatus = context.Param(0) == 1 ? service.VerifyFrame(context.firmware.Dpram())
                                                  : service.DownloadFrame(context.firmware.Dpram(), false);
}

void FrameLast(CommandContext& context, CommandOutcome& outcome) {
    outcome.delayedStatus = context.firmware.Service().DownloadFrame(context.firmware.Dpram(), false);
}

void UpdateMode(CommandContext& context, CommandOutcome&) { context.firmware.Service().SetUpdateMode(context.Param(0)); }

// The node configuration is kept and answered; it does not change the network.
void NodeCfgRead(CommandContext& context, CommandOutcome& outcome) {
    const auto& words = context.firmware.Service().NodeConfig();
    outcome.status = 0;
    outcome.values.assign(words.begin(), words.end());
}

void NodeCfgWrite(CommandContext& context, CommandOutcome&) { context.firmware.Service().SetNodeConfig(context.params); }

// Command 460 {mode}; command 462 {0} answers it. A DSP reset sets it back to 0.
void SetAckMode(CommandContext& context, CommandOutcome&) { context.firmware.SetAckMode(context.Param(0)); }
void GetAckMode(CommandContext& context, CommandOutcome& outcome) { outcome.values = {context.firmware.AckMode()}; }

// {axis, number, size}: the value's first `size` bytes.
void ServoParamRead(CommandContext& context, CommandOutcome& outcome) {
    uint32_t value = 0;
    outcome.delayedStatus = context.firmware.Service().ReadServoParam(context.network, context.Param(0),
                                                                      context.Param(1), context.Param(2), value);
    outcome.delayedValues = {value};
}

// Commands 466 (write) and 468 (set) {axis, number, size, value} keep the value alike.
void ServoParamStore(CommandContext& context, CommandOutcome& outcome) {
    outcome.delayedStatus = context.firmware.Service().StoreServoParam(
        context.network, context.Param(0), context.Param(1), context.Param(2), context.Param(3));
}

void ServoParamValidate(CommandContext& context, CommandOutcome& outcome) {
    outcome.delayedStatus = context.network.IsServo(context.Param(0)) ? kServiceOk : kServiceNoNode;
}

// {node, second, third, length}: 64 bytes of the node's identification.
void DeviceIdRead(CommandContext& context, CommandOutcome& outcome) {
    outcome.delayedStatus = context.firmware.Service().DeviceId(
        context.network, context.Param(0), context.network.Config().boardId, outcome.delayedValues);
}

// Diagnostic settings: 512 {a, b, c} keeps c, 514 {a, b} answers it.
void DiagSet(CommandContext& context, CommandOutcome& outcome) {
    outcome.status = context.firmware.Service().SetDiagnostic(context.Param(0), context.Param(1), context.Param(2))
                         ? kServiceOk
                         : kServiceNoRoom;
}
void DiagGet(CommandContext& context, CommandOutcome& outcome) {
    outcome.status = 0;
    outcome.values = {context.firmware.Service().Diagnostic(context.Param(0), context.Param(1))};
}

constexpr CommandEntry kEntries[] = {
    {178, GetVersion},
    {180, GetSystemState},
    {182, FrameFirst},
    {184, FrameNext},
    {186, FrameLast},
    {188, UpdateMode},
    {190, NodeCfgRead},
    {192, NodeCfgWrite},
    {460, SetAckMode},
    {462, GetAckMode},
    {464, ServoParamRead},
    {466, ServoParamStore},
    {468, ServoParamStore},
    {470, ServoParamValidate},
    {472, DeviceIdRead},
    {512, DiagSet},
    {514, DiagGet},
};

}  // namespace

std::span<const CommandEntry> ServiceCommands() { return kEntries; }

}  // namespace board

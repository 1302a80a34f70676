/*
 * Builds the little-endian byte images the DSP publishes each cycle: the status area and each
 * node's cyclic data. The span overloads zero the whole buffer first and then write fields. The
 * zeroing is needed because the pulse-module, input and analogue encoders OR bits in, and the
 * servo layout leaves gaps. The vector overloads allocate a zeroed buffer of the right size and
 * delegate. Servo nodes use fixed offsets; I/O nodes get pulse-module blocks, then packed inputs
 * and analogue digits at the positions MakeIoLayout gives.
 */
#include "cyclic_data.h"

#include <algorithm>

#include "../node_layout.h"
#include "board/registers.h"

namespace board {

namespace {

// Low byte first; the caller must keep at+1 inside out.
void Put16(std::span<uint8_t> out, uint32_t at, uint32_t value) {
    out[at] = static_cast<uint8_t>(value);
    out[at + 1] = static_cast<uint8_t>(value >> 8);
}

void Put32(std::span<uint8_t> out, uint32_t at, uint32_t value) {
    for (unsigned i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Bytes 24 to 47 and everything past 53 are not written and stay zero from EncodeNodeData's fill.
void EncodeServo(const ServoState& servo, std::span<uint8_t> out) {
    Put32(out, 0, servo.mio);
    Put32(out, 4, servo.status);
    Put32(out, 8, static_cast<uint32_t>(servo.commandPosition));
    Put32(out, 12, static_cast<uint32_t>(servo.feedbackPosition));
    Put32(out, 16, static_cast<uint32_t>(servo.commandSpeed));
    Put32(out, 20, static_cast<uint32_t>(servo.feedbackSpeed));
    Put32(out, 48, static_cast<uint32_t>(servo.oneRevPosition));
    Put16(out, 52, static_cast<uint16_t>(servo.multiRevCount));
}

// One 26-byte block per pair of pulse-module channels.
void EncodePulseModules(const std::vector<PmChannelState>& channels, std::span<uint8_t> out) {
    // Block layout: status word at +0, each channel's mio at +2 and +4, then 10 bytes per channel
    // at +6 and +16 (counter0, counter1, speed). With an odd channel count the last block fills
    // only position 0.
    for (size_t pair = 0; 2 * pair < channels.size(); ++pair) {
        const uint32_t base = static_cast<uint32_t>(26 * pair);
        uint32_t status = 0;
        for (unsigned pos = 0; pos < 2 && 2 * pair + pos < channels.size(); ++pos) {
            const PmChannelState& ch = channels[2 * pair + pos];
            // Channel 0 of the pair takes status bits 0-3 for motion, 12 for homed and 14 for
            // servo on; channel 1 takes bits 4-7, 13 and 15.
            status |= (ch.motionState & 0xFu) << (4 * pos);
            if (ch.homed) status |= 1u << (12 + pos);
            if (ch.servoOn) status |= 1u << (14 + pos);
            Put16(out, base + 2 + 2 * pos, ch.mio);
            const uint32_t counters = base + 6 + 10 * pos;
            Put32(out, counters, static_cast<uint32_t>(ch.counter0));
            Put32(out, counters + 4, static_cast<uint32_t>(ch.counter1));
            Put16(out, counters + 8, ch.speed);
        }
        Put16(out, base, status);
    }
}

void EncodeIo(const NodeConfig& config, const IoState& io, std::span<uint8_t> out) {
    const IoLayout layout = MakeIoLayout(config);
    EncodePulseModules(io.pm, out);
    // The bit index runs on across all DI and DIO modules in slot order. For example, an 8-channel
    // DI followed by a 4-channel DIO puts the DIO's first input at bit 8.
    unsigned bit = 0;
    for (size_t slot = 0; slot < config.modules.size(); ++slot) {
        const ModuleConfig& module = config.modules[slot];
        if (module.type != ModuleType::DI && module.type != ModuleType::DIO) continue;
        for (unsigned k = 0; k < module.channels; ++k, ++bit) {
            if ((io.inputs[slot] >> k) & 1) out[layout.diStart + bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
        }
    }
    // Two 12-bit digits share three bytes: channel 4 fills the low 12 bits of group aiStart+6 and
    // channel 5 the high 12. Bit 12 of each digit goes to a separate sign bitmap, one bit per
    // channel.
    for (unsigned c = 0; c < layout.aiChannels; ++c) {
        const uint32_t digit = io.aiDigits[c] & 0x1FFF;
        const uint32_t group = layout.aiStart + (c / 2) * 3;
        const uint32_t value = (digit & 0xFFF) << (c % 2 ? 12 : 0);
        for (unsigned i = 0; i < 3; ++i) out[group + i] |= static_cast<uint8_t>(value >> (8 * i));
        if (digit & 0x1000) out[layout.aiSignStart + c / 8] |= static_cast<uint8_t>(1u << (c % 8));
    }
}

}  // namespace

void EncodeStatusArea(const NetworkModel& network, std::span<uint8_t> area) {
    std::fill(area.begin(), area.end(), uint8_t{0});
    Put32(area, kFdCommWord, network.CommunicatingNodes());
    area[kFdCommState] = network.Running() ? 1 : 0;
    // Two maps per byte, with the even map in the low nibble.
    for (unsigned map = 0; map < kIxMapCount; ++map)
        area[kFdIxMotionStates + map / 2] |= static_cast<uint8_t>((network.Maps().MotionState(map) & 0xFu) << (4 * (map % 2)));
    const MotionLists& lists = network.Lists();
    Put32(area, kFdListReadyMask, lists.ReadyMask());
    Put32(area, kFdListStartedMask, lists.StartedMask());
    Put32(area, kFdListSuspendedMask, lists.SuspendedMask());
    for (unsigned k = 0; k < kListCount; ++k) Put16(area, kFdListSequenceIds + 2 * k, lists.SequenceId(k));
}

std::vector<uint8_t> EncodeStatusArea(const NetworkModel& network) {
    std::vector<uint8_t> area(kFdStatusAreaBytes, 0);
    EncodeStatusArea(network, area);
    return area;
}

void EncodeNodeData(const NodeConfig& config, const NodeState& state, std::span<uint8_t> out) {
    std::fill(out.begin(), out.end(), uint8_t{0});
    if (config.kind == NodeKind::Servo) EncodeServo(state.servo, out);
    if (config.kind == NodeKind::Io) EncodeIo(config, state.io, out);
}

std::vector<uint8_t> EncodeNodeData(const NodeConfig& config, const NodeState& state) {
    std::vector<uint8_t> out(NodeDataSize(config), 0);
    EncodeNodeData(config, state, out);
    return out;
}

}  // namespace board

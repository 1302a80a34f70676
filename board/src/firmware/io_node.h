// The digital and analogue modules of an io node as the DSP drives them: the output
// levels and DIO directions that the commands set, the analogue outputs, and the
// input bits the node's input area shows.
//
// Digital channel numberings, modules in slot order:
// - all digital channels: 32 per DO or DI module, 16 per DIO module (the knobs use it);
// - digital outputs: 32 per DO module, and each DIO module's channels set to output.
// A DIO channel set to output shows the level it drives at its own bit of the input
// area; one set to input shows the level its input sees.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

#include "board/board.h"
#include "board/config.h"

namespace board {

struct DigitalChannel {
    unsigned slot;
    unsigned local;
};

std::optional<DigitalChannel> ResolveAnyDigital(const NodeConfig& node, unsigned channel);
std::optional<DigitalChannel> ResolveDigitalOutput(const NodeConfig& node, const NodeOutputs& outputs,
                                                   unsigned channel);

// True for a DO channel and a DIO channel set to output.
bool IsOutput(const NodeConfig& node, const NodeOutputs& outputs, DigitalChannel channel);
// The level an output drives (false for any other channel).
bool OutputLevel(const NodeConfig& node, const NodeOutputs& outputs, DigitalChannel channel);
// Drives an output channel; any other channel is left alone.
void DriveOutput(const NodeConfig& node, NodeOutputs& outputs, DigitalChannel channel, bool level);
// The direction of a DIO channel; the channels of other modules keep theirs.
void SetDirection(const NodeConfig& node, NodeOutputs& outputs, DigitalChannel channel, bool output);

// Outputs at power-up: all low, every DIO channel an input, analogue outputs 0.
NodeOutputs PowerUpOutputs(const NodeConfig& node);

// The input bits of each DI and DIO slot (bit k: local channel k); `inputLevel`
// gives the level an input sees, by its all-digital channel.
std::array<uint32_t, kModuleSlots> InputBits(const NodeConfig& node, const NodeOutputs& outputs,
                                             const std::function<bool(unsigned channel)>& inputLevel);

}  // namespace board

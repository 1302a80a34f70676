// The pulse-module block of a network I/O node's real-time input area, as the DSP
// writes it every network cycle: one 26-byte block per pair of node-level
// pulse-module channels, block m at byte 26 x m of the area holding channels 2m
// (position 0) and 2m + 1 (position 1). All fields are little-endian.
//
//   0  16 bits  status word: bits 0-3 motion state of position 0, bits 4-7 of
//               position 1, bit 12/13 homing success, bit 14/15 servo on
//   2  16 bits  MIO status of position 0     4  16 bits  MIO status of position 1
//   6  32 bits  counter 0 of position 0     16  32 bits  counter 0 of position 1
//  10  32 bits  counter 1 of position 0     20  32 bits  counter 1 of position 1
//  14  16 bits  speed of position 0         24  16 bits  speed of position 1
//
// While a position's motion state is 15 (stopped in an error) its speed field
// holds the channel's full error state, whose low nibble is 0xF.
#pragma once

#include <cstdint>

namespace vexa::pmblock {

constexpr uint32_t kBlockSize = 26;
constexpr uint32_t kStatusWord = 0;
constexpr int kPositions = 2;

// Field offsets inside a block for position `pos` (0 or 1).
constexpr uint32_t MioOffset(int pos) { return 2 + 2 * static_cast<uint32_t>(pos); }
constexpr uint32_t CounterOffset(int pos, int source) {
    return (pos == 0 ? 6u : 16u) + 4u * static_cast<uint32_t>(source);
}
constexpr uint32_t SpeedOffset(int pos) { return pos == 0 ? 14u : 24u; }

// Fields of the status word.
constexpr uint32_t kStateError = 15;
constexpr uint32_t MotionNibble(uint32_t status, int pos) { return (status >> (4 * pos)) & 0xF; }
constexpr uint32_t HomedBit(uint32_t status, int pos) { return (status >> (12 + pos)) & 1u; }
constexpr uint32_t ServoBit(uint32_t status, int pos) { return (status >> (14 + pos)) & 1u; }

// The motion state the driver reports while the DSP shows a channel idle that it
// has accepted a move or homing start for.
constexpr uint32_t kStateStartPending = 7;

// MIO status bit 13: the speed field counts hundreds of pulses per second.
constexpr uint32_t kMioSpeedScaled = 1u << 13;
constexpr uint32_t kSpeedScale = 100;

// Where a node-level channel lies: its block and its position in it.
constexpr uint32_t BlockOf(int channel) { return static_cast<uint32_t>(channel) / 2; }
constexpr int PositionOf(int channel) { return channel % 2; }

// Node-level channels that own motion marks (the marks hold positions 0 and 1 of
// the node's first module only).
constexpr bool HasMotionMark(int channel) { return channel == 0 || channel == 1; }

}  // namespace vexa::pmblock

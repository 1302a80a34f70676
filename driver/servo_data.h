// The cyclic data of a servo node as the DSP keeps it in the FDPRAM window (at
// 0x4C + the node's data offset), and the fields of its status word.
#pragma once

#include <cstdint>

namespace vexa::servo {

// Byte offsets inside a servo node's data.
constexpr uint32_t kMioStatus = 0;        // MIO status word of the drive
constexpr uint32_t kStatusWord = 4;       // status word (fields below)
constexpr uint32_t kCommandCounter = 8;   // command position, pulses (signed)
constexpr uint32_t kFeedbackCounter = 12; // feedback position, pulses (signed)
constexpr uint32_t kCommandSpeed = 16;    // signed
constexpr uint32_t kFeedbackSpeed = 20;   // signed
constexpr uint32_t kOneTurnPosition = 48; // absolute encoder, signed
constexpr uint32_t kMultiTurnCount = 52;  // absolute encoder, signed 16 bits

// MIO status bits.
constexpr uint32_t kMioServoOnBit = 7;

// Status word fields.
inline int32_t Torque(uint32_t status) {  // bits 0..11, signed
    return static_cast<int32_t>(status << 20) >> 20;
}
inline uint32_t MotionState(uint32_t status) { return (status >> 13) & 0xF; }  // bits 13..16, 0 idle
inline uint32_t MotionMode(uint32_t status) { return (status >> 17) & 0xF; }   // bits 17..20
inline int32_t LastError(uint32_t status) {  // bits 21..28, signed
    return static_cast<int8_t>((status >> 21) & 0xFF);
}
constexpr uint32_t kHomingBusy = 1u << 29;
constexpr uint32_t kHomingSucceeded = 1u << 30;

// What the motion-state query reports for an axis the driver has marked as moving
// (or homing) while the DSP still shows it idle.
constexpr uint32_t kMotionStateMarked = 5;

}  // namespace vexa::servo

// The unit rules: how a value in user units becomes the pulses that go to the
// driver, and how pulses read back become user units. The ratios and the rotary
// settings are read from the settings block at each call, so a change made by
// any process applies to the next conversion of every process.
//
// A plain servo axis converts with its UnitDist or UnitSpeed; a rotary axis
// (RotateAxis 1) takes degrees and converts them with its pulses per turn,
// degrees × PPR / 360 × 1000, for distances and speeds alike. Pulses are the
// product truncated toward zero to 32 bits; speeds are rounded to single
// precision first. Reading back divides by the unit (never multiplies by a
// reciprocal). Board is the board number, axis and node 0 to 31, channel 0 or 1;
// the exports check the ranges first.
#pragma once

#include <cstdint>

namespace units {

// Rounds to single precision (to nearest, ties to even); values beyond the float
// range and NaN are returned as they are (their truncation is INT32_MIN either way).
double Single(double v);

// False for NaN and for pulses whose truncation leaves the 32-bit range.
bool FitsInt32(double pulses);

// Servo axes.
int32_t DistToPulses(int board, int axis, double dist);
// True when the distance's pulses, before truncation, are a number whose
// truncation fits 32 bits (DistToPulses then gives them exactly).
bool DistFitsPulses(int board, int axis, double dist);
// Distance with the single-precision step (StSetPosition).
int32_t DistToPulsesSingle(int board, int axis, double dist);
int32_t SpeedToPulses(int board, int axis, double speed);
// True when the speed's pulses, after the single-precision step, are a number
// whose truncation fits 32 bits (SpeedToPulses then gives them exactly).
bool SpeedFitsPulses(int board, int axis, double speed);
// The speed rule without the single-precision step (the homing speeds): the
// product truncated directly, and its check.
int32_t SpeedToPulsesDouble(int board, int axis, double speed);
bool SpeedFitsPulsesDouble(int board, int axis, double speed);
double PulsesToDist(int board, int axis, double pulses);
double PulsesToSpeed(int board, int axis, double pulses);

// The correction speed of SxSetCorrection: trunc(speed × UnitSpeed), no
// single-precision step and no rotary form.
int32_t CorrectionSpeedToPulses(int board, int axis, double speed);
// The rotary-axis moves: thousandths of a degree, trunc(degrees × 1000) on a
// rotary axis and trunc(degrees) on any other; the DSP applies the pulses per turn.
int32_t RotaryMoveToDsp(int board, int axis, double degrees);

// Pulse-module channels (no single-precision step, no rotary form).
int32_t PmDistToPulses(int board, int node, int channel, double dist);
int32_t PmSpeedToPulses(int board, int node, int channel, double speed);
double PmPulsesToDist(int board, int node, int channel, double pulses);
double PmPulsesToSpeed(int board, int node, int channel, double pulses);

}  // namespace units

// What every move of one servo axis checks before it sends anything, and the
// number format of its log lines. The single-axis moves use these; the rotary,
// multi-axis and override moves reuse them.
//
// The order of a move's checks, after the board lookup: the axis (87); the
// emergency answer; the conversion of the distance or position (87 when it does
// not fit); the export's own arguments; the drive check (−61 alarm before −62 not
// ready).
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

#include "core/api_frame.h"

namespace motion {

inline constexpr int kMaxAxis = 31;

// Raises ERROR_INVALID_PARAMETER (87) for an axis outside 0 to 31.
void CheckAxis(int axis);
// Raises ERROR_INVALID_PARAMETER unless the value is 0 or 1.
void CheckFlag(int value);

// An axis whose emergency flag is 1 is not moved: the export returns, instead,
// the mapped status of the axis's last-error query when that failed, else the
// last error itself. Nothing when the axis is not in emergency.
std::optional<int> EmergencyAnswer(int dev, int axis);

// The pulses of a distance or position of the board's axis. Raises
// ERROR_INVALID_PARAMETER when the value is not a number or its pulses do not
// fit 32 bits, so that it never travels as a full-scale move the other way.
int32_t DistancePulses(int board, int axis, double value);

// Reads the drive's MIO status word. Returns the mapped status of the read; when
// it is 0, *alarm tells whether the drive reports an alarm and *notReady whether
// it is not ready.
int ReadDrive(int dev, int axis, bool* alarm, bool* notReady);
// Reads the drive's MIO status word. Returns the mapped status of the read; when
// it is 0, *result is 0 for a drive that may move, API_ERR_AXIS_ALARM (−61) when
// it reports an alarm, API_ERR_SERVO_NOT_READY (−62) when it is not ready.
int CheckDrive(int dev, int axis, int* result);

// The drive check of a start of one axis, with the export's line: a failed read
// is returned as its mapped status without a line; an alarm or a drive that is not
// ready gives −61 or −62 and writes the export's exit line with `args` (always in
// "%.1f" for a distance). Nothing when the drive may move.
template <class... Args>
std::optional<int> DriveRefusal(api::Frame& f, int dev, int axis, const char* args, Args... values) {
    int refusal = 0;
    if (f.Map(CheckDrive(dev, axis, &refusal))) return f.nError;
    if (refusal == 0) return std::nullopt;
    f.nLastError = refusal;
    f.Exit(args, values...);
    return refusal;
}

// The drive check of every axis of a list, in list order: −61 for an alarm, −62
// for a drive that is not ready, the later test winning; the failure mask names
// every axis that failed a test and is written in the export's line "(%x)". A
// failed read is returned as its status with no line. 0 when all may move.
int ListDriveRefusal(api::Frame& f, int dev, int count, const int* axes);

// The magnitude rule of the distances and positions in log lines: `wide` (with
// "%.1f") for a value above 1.0 or below −1.0, `narrow` (with "%1.3f") otherwise.
inline const char* ByMagnitude(double value, const char* wide, const char* narrow) {
    return value > 1.0 || value < -1.0 ? wide : narrow;
}

// Writes one of the process flags of the board table (g_bHomeStarted,
// g_bLmxStarted). Exports on several threads write them at once, so the write is
// atomic.
inline void SetProcessFlag(int& flag, int value) { std::atomic_ref<int>(flag).store(value, std::memory_order_relaxed); }

}  // namespace motion

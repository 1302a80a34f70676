// The pulse-module export frame: checks, units, the motion-start pre-check and
// the waits.
#include "netio/pm_frame.h"

#include <cstdarg>
#include <cstdio>

#include "core/env_mgr.h"
#include "core/kord_log.h"
#include "core/units.h"
#include "core/wdm_mgr.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/numeric.h"
#include "platform/ui.h"
#include "trovan/trovan.h"

namespace pm {
namespace {

// Wait mode 0 is the one in which WaitMotionEnd dispatches the thread's window messages before
// each pause; any other mode only sleeps.
constexpr int kWaitDispatchMessages = 0;

// Raises `code` through plat::RaiseError when `ok` is false and does nothing otherwise; each check
// below goes through it.
void Require(bool ok, uint32_t code) {
    if (!ok) plat::RaiseError(code);
}

// The unit table's channel for `channel`: the channel itself, or -1 (no entry).
int UnitChannel(int channel) { return HasUnitEntry(channel) ? channel : -1; }

// A unit of 0 would turn every distance or speed into 0 pulses and make the conversions back
// divide by zero, so it is refused with 87 here, once, for both directions.
double CheckedUnit(double unit) {
    Require(unit != 0.0, kCodeInvalidParameter);
    return unit;
}

}  // namespace

// The driver's status goes through api::ConvertDriverStatus, so a nonzero return is already the
// library's status and the waits hand it back unchanged.
int ReadMotionState(int dev, int node, int channel, int32_t* state) {
    *state = 0;
    return api::ConvertDriverStatus(g_WdmMgr.SendRequest(dev, DF_NETIO_PM_ST_READ_MOTION_STATE, node, channel, state));
}

// Nodes 0 to kMaxNode (31) pass; node 32 or -1 raises `code`, which defaults to the −10 check
// code.
void CheckNode(int node, uint32_t code) { Require(node >= 0 && node <= kMaxNode, code); }
void CheckChannel(int channel, uint32_t code) { Require(HasUnitEntry(channel), code); }
void CheckPointer(const void* p, uint32_t code) { Require(p != nullptr, code); }
void CheckValue(bool ok) { Require(ok, kCodeInvalidParameter); }

bool HasUnitEntry(int channel) { return channel >= 0 && channel < kUnitChannels; }

// The accessors leave 1.0 in place for an index outside the block; the channel is
// bounded here all the same, so that no caller channel reaches the table.
double UnitDist(int board, int node, int channel) {
    double unit = 1.0;
    // For channel 2, UnitChannel gives -1, the accessor is skipped and the unit stays 1.0, so a
    // distance of 3.5 becomes 3 pulses.
    if (const int c = UnitChannel(channel); c >= 0) g_EnvMgr.GetPmUnitDist(board, node, c, &unit);
    return CheckedUnit(unit);
}

double UnitSpeed(int board, int node, int channel) {
    double unit = 1.0;
    if (const int c = UnitChannel(channel); c >= 0) g_EnvMgr.GetPmUnitSpeed(board, node, c, &unit);
    return CheckedUnit(unit);
}

int32_t DistToPulses(int board, int node, int channel, double dist) {
    return FitPulses(dist, UnitDist(board, node, channel));
}
int32_t SpeedToPulses(int board, int node, int channel, double speed) {
    return FitPulses(speed, UnitSpeed(board, node, channel));
}
double PulsesToDist(int board, int node, int channel, int32_t pulses) {
    return static_cast<double>(pulses) / UnitDist(board, node, channel);
}
double PulsesToSpeed(int board, int node, int channel, int32_t pulses) {
    return static_cast<double>(pulses) / UnitSpeed(board, node, channel);
}

// Example: value 2.5 with unit 1000 gives 2500 pulses; value -1.9 with unit 1 gives -1, since the
// truncation goes toward zero; 3e9 with unit 1 fails FitsInt32 and raises 87 before any
// truncation.
int32_t FitPulses(double value, double unit) {
    const double pulses = value * unit;
    Require(units::FitsInt32(pulses), kCodeInvalidParameter);
    return plat::TruncToInt32(pulses);
}

// Channels 0 and 1 return 0 so the export goes on; for any other channel the nonzero code lets a
// caller put this ahead of its request with ||.
int RefuseUnitlessChannel(api::Frame& f, int channel) {
    if (HasUnitEntry(channel)) return 0;
    return f.nError = DF_ERR_INVALID_CHANNEL;
}

// The alarm is tested before the servo flag, so a channel with both an alarm and servo off reports
// −61; a failed read returns f.nError with exitLine false, so the export returns without its exit
// line.
PreCheck MotionPreCheck(api::Frame& f, int dev, int node, int channel, bool servo) {
    uint32_t mioStates = 0;
    if (f.Map(g_WdmMgr.SendRequest(dev, DF_NETIO_PM_ST_READ_MIO_STATUS, node, channel, &mioStates)))
        return {f.nError, false};
    if (mioStates & kMioAlarm) {
        f.nLastError = API_ERR_AXIS_ALARM;
        return {f.nLastError, true};
    }
    if (!servo) return {};
    int isOn = 0;
    if (f.Map(g_WdmMgr.SendRequest(dev, DF_NETIO_PM_GN_GET_SERVO_ON, node, channel, &isOn))) return {f.nError, false};
    if (isOn == 0) {
        f.nLastError = API_ERR_SERVO_NOT_READY;
        return {f.nLastError, true};
    }
    return {};
}

// Mask bits above bit 1 are ignored. Example: mask 2 gives {1, 0} with cnt 1; mask 3 gives {0, 1}
// with cnt 2; mask 0 gives cnt 0.
ChannelList ListOf(int mask) {
    ChannelList list;
    for (int channel = 0; channel < kUnitChannels; ++channel)
        if (mask & (1 << channel)) list.Channel[list.cnt++] = channel;
    return list;
}

// *channel is written before each check, so after a refusal it names the refused channel; with no
// refusal it holds the last channel checked, and with count 0 it is left as it was. The loop stops
// at kUnitChannels even when count is larger, and the servo flag is always read.
PreCheck PreCheckList(api::Frame& f, int dev, int node, const ChannelList& list, int count, int* channel) {
    for (int i = 0; i < count && i < kUnitChannels; ++i) {
        *channel = list.Channel[i];
        const PreCheck pre = MotionPreCheck(f, dev, node, list.Channel[i]);
        if (pre.result != 0) return pre;
    }
    return {};
}

// A failed read returns at once, leaving the two flags as they stand from the channels read before
// it.
int PollList(int dev, int node, const ChannelList& list, bool* allIdle, bool* anyError) {
    *allIdle = true;
    *anyError = false;
    for (int i = 0; i < list.cnt; ++i) {
        int32_t state = 0;
        if (const int status = ReadMotionState(dev, node, list.Channel[i], &state)) return status;
        if (!IsIdle(state)) *allIdle = false;
        if (IsErrorState(state)) *anyError = true;
    }
    return 0;
}

// Each pass is a full PollList; an error state ends the wait even while other channels are still
// busy, and with an empty list the first poll reports all idle and returns 0.
int WaitListIdle(int dev, int node, const ChannelList& list) {
    for (bool allIdle = false; !allIdle;) {
        bool anyError = false;
        if (const int status = PollList(dev, node, list, &allIdle, &anyError)) return status;
        if (anyError) return static_cast<int>(API_ERR_PM_MOTION_ERROR);
    }
    return 0;
}

int WaitMotionEnd(int dev, int node, const int* channels, int count, int waitMode, bool* sawError) {
    *sawError = false;
    for (;;) {
        // The messages and the 10 ms pause come before the first read, so even a channel already
        // idle is reported only after one pause.
        if (waitMode == kWaitDispatchMessages) plat::DispatchThreadMessages();
        plat::Sleep(kWaitPollMs);
        bool ended = true;
        bool error = false;
        for (int i = 0; i < count; ++i) {
            int32_t state = 0;
            if (const int status = ReadMotionState(dev, node, channels[i], &state)) return status;
            // A channel in an error state counts as ended; the pass ends only when every channel
            // is idle or in error, and *sawError is written only on that return.
            if (IsErrorState(state)) {
                error = true;
            } else if (!IsIdle(state)) {
                ended = false;
            }
        }
        if (ended) {
            *sawError = error;
            return 0;
        }
    }
}

// Unlike WaitMotionEnd there is no pause between reads; *sawError is written only when the channel
// reaches idle or an error state.
int WaitDone(int dev, int node, int channel, bool* sawError) {
    for (;;) {
        int32_t state = 0;
        if (const int status = ReadMotionState(dev, node, channel, &state)) return status;
        if (IsIdle(state) || IsErrorState(state)) {
            *sawError = IsErrorState(state);
            return 0;
        }
    }
}

namespace {

// Each part is appended at offset n only while n is still below the buffer size, so a line that
// fills the buffer drops the later parts; the finished text is printed through "%s" so that it is
// not read as a format string.
void WriteLineV(int level, const char* name, const char* suffix, const char* args, va_list ap) {
    char text[kLogLineSize];
    size_t n = plat::FormatText(text, sizeof text, "%s ", name);
    if (n < sizeof text) n += plat::FormatTextV(text + n, sizeof text - n, args, ap);
    if (n < sizeof text) plat::FormatText(text + n, sizeof text - n, "%s", suffix);
    g_Log.Print(level, "%s", text);
}

}  // namespace

void WriteLine(int level, const char* name, const char* suffix, const char* args, ...) {
    va_list ap;
    va_start(ap, args);
    WriteLineV(level, name, suffix, args, ap);
    va_end(ap);
}

// Example: result -61 gives the suffix " -61 -61 - -", and the line goes out at the level
// api::GetErrorLogLevel gives for funcIndex.
void ErrorLevelExit(const char* name, int funcIndex, int result, const char* args, ...) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, " %d %d - -", result, result);
    va_list ap;
    va_start(ap, args);
    WriteLineV(api::GetErrorLogLevel(funcIndex), name, suffix, args, ap);
    va_end(ap);
}

}  // namespace pm

// What every pulse-module export shares: a channel is addressed by board, node
// (0 to 31) and node-level channel (0 and 1 the first module's, 2 and 3 the
// second's, ...) or by a channel mask (bit 0 channel 0, bit 1 channel 1); the
// checks and the codes they raise; the unit rule; the pre-check that guards every
// motion start; and the two ways of waiting for motion to end.
//
// The settings block keeps units for channels 0 and 1 only: a channel outside them
// is never used as an index; it converts with 1.0.
#pragma once

#include <cstdint>

#include "core/api_frame.h"

namespace pm {

inline constexpr int kMaxNode = 31;
inline constexpr int kUnitChannels = 2;  // channels with units and a mask bit

// The codes the checks raise: the code −10 (the export returns 10) unless a
// family's table gives 87.
inline constexpr uint32_t kCodeCheck = static_cast<uint32_t>(-10);
inline constexpr uint32_t kCodeInvalidParameter = 87;

void CheckNode(int node, uint32_t code = kCodeCheck);
// Channel 0 or 1, for the exports that check it in the library.
void CheckChannel(int channel, uint32_t code = kCodeCheck);
void CheckPointer(const void* p, uint32_t code = kCodeCheck);
// Raises 87 unless `ok`.
void CheckValue(bool ok);

bool HasUnitEntry(int channel);
// The channel's unit distance or speed (1.0 for a channel without an entry);
// raises 87 when it reads 0.
double UnitDist(int board, int node, int channel);
double UnitSpeed(int board, int node, int channel);
// value × unit truncated toward zero, in double precision (no rounding to single
// precision), refused as FitPulses refuses it; back: pulses ÷ unit.
int32_t DistToPulses(int board, int node, int channel, double dist);
int32_t SpeedToPulses(int board, int node, int channel, double speed);
double PulsesToDist(int board, int node, int channel, int32_t pulses);
double PulsesToSpeed(int board, int node, int channel, int32_t pulses);
// value × unit as pulses; raises 87 when the product is NaN or its truncation does
// not fit 32 bits (nothing is clamped or wrapped).
int32_t FitPulses(double value, double unit);
// The exports that convert with a channel's unit refuse a channel without a unit
// entry (outside 0 and 1) with DF_ERR_INVALID_CHANNEL, before any unit is read and
// without a request: sets f.nError as the driver's refusal would and returns it, or
// returns 0.
int RefuseUnitlessChannel(api::Frame& f, int channel);

// MIO status bit 1: the channel's drive reports an alarm.
inline constexpr uint32_t kMioAlarm = 1u << 1;

// Motion states as the driver reports them: 0 idle; an error state has the low
// nibble 0xF (15 itself, or the full state the DSP keeps behind it); anything else
// is busy.
inline bool IsIdle(int32_t state) { return state == 0; }
inline bool IsErrorState(int32_t state) { return (state & 0xF) == 0xF; }

// The outcome of the motion-start pre-check: `result` 0 when the start may go on;
// otherwise the export returns it, after its exit line when `exitLine` is set
// (−61 alarm, −62 servo off), or at once (a failed read).
struct PreCheck {
    int result = 0;
    bool exitLine = false;
};
// Steps 1 and 2 (the MIO status); with `servo`, also 3 and 4 (the servo flag).
// Sets f.nLastError to −61 or −62 when it refuses.
PreCheck MotionPreCheck(api::Frame& f, int dev, int node, int channel, bool servo = true);

// The channel list of a mask: channel 0 if bit 0 is set, then channel 1 if bit 1
// is set, `cnt` entries; an entry that the mask does not fill holds channel 0.
struct ChannelList {
    int Channel[kUnitChannels] = {0, 0};
    int cnt = 0;
};
ChannelList ListOf(int mask);
// The pre-check of the first `count` entries of the list in list order; the first
// refusal ends it (*channel: the refused entry's channel).
PreCheck PreCheckList(api::Frame& f, int dev, int node, const ChannelList& list, int count, int* channel);

// One read of each listed channel's motion state (the list's `cnt` entries): all
// idle, any in an error state; the mapped status of a read that failed.
int PollList(int dev, int node, const ChannelList& list, bool* allIdle, bool* anyError);
// The wait exports' wait on a list: the polls back to back until every channel
// rests (0); the status of a failed read, or API_ERR_PM_MOTION_ERROR once a poll
// shows a channel in an error state.
int WaitListIdle(int dev, int node, const ChannelList& list);

// The wait of the blocking moves: per pass, in wait mode 0 the thread's waiting
// window messages, then 10 ms, then the motion state of each of the `count`
// channels until each is idle or in an error state; no time-out. Returns 0, or the
// mapped status of a read that failed. *sawError: a channel ended in an error state.
inline constexpr uint32_t kWaitPollMs = 10;
// One read of a channel's motion state (set to 0 first); the mapped status.
int ReadMotionState(int dev, int node, int channel, int32_t* state);
int WaitMotionEnd(int dev, int node, const int* channels, int count, int waitMode, bool* sawError);
// The wait exports' wait: the same reads back to back, no pause, no messages.
int WaitDone(int dev, int node, int channel, bool* sawError);

// "<name> <args><suffix>" at `level`, as the frame writes its lines, for the lines
// whose level or suffix differ from the frame's entry and exit forms.
void WriteLine(int level, const char* name, const char* suffix, const char* args, ...)
    __attribute__((format(printf, 4, 5)));
// The exit form "<name> <args> result result - -" at the export's error level.
void ErrorLevelExit(const char* name, int funcIndex, int result, const char* args, ...)
    __attribute__((format(printf, 4, 5)));

}  // namespace pm

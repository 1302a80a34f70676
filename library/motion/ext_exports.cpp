// The axis extension exports: position latch, absolute encoder, ring counter,
// master and slave axes, the drive's alarm code and the rotary-axis setting. The
// rotary exports mirror the rotary flag and the pulses per turn into the settings
// block, where every unit conversion of a rotary axis reads them.
#include <cstdint>
#include <optional>

#include "core/api_frame.h"
#include "core/env_mgr.h"
#include "core/func_index.h"
#include "core/wdm_mgr.h"
#include "motion/move_checks.h"
#include "platform/errors.h"
#include "platform/numeric.h"
#include "trovan/trovan.h"

namespace {

// The highest latch source LtcSetConfig admits for its second setting, so sources 0 to 3 pass and
// 4 raises the invalid-parameter error.
constexpr int kMaxLatchSource = 3;

// Every argument check of the file goes through here: a false condition is handed to
// plat::RaiseError with the invalid-parameter code.
void Check(bool ok) {
    if (!ok) plat::RaiseError(plat::kErrorInvalidParameter);
}

// The low 32 bits of a pointer, for the lines that print an address with "%d" or
// "0x%08x".
unsigned PointerBits(const void* p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }

// The axis's UnitDist; raises 87 when the settings block has none for it.
double UnitDistOf(int board, int axis) {
    double unit = 0.0;
    // Only a return of exactly 1 counts as found; any other return leaves unit at 0.0 and raises.
    Check(g_EnvMgr.GetUnitDist(board, axis, &unit) == 1);
    return unit;
}

// The rotary settings of the axis: its pulses per turn when it is rotary.
std::optional<int> RotaryPPR(int board, int axis) {
    // Starts at 0, so an axis for which GetRotateAxis writes nothing reads as not rotary.
    int rotary = 0;
    g_EnvMgr.GetRotateAxis(board, axis, &rotary);
    // Only the value 1 selects the rotary form; any other flag value uses the UnitDist form.
    if (rotary != 1) return std::nullopt;
    // Starts at 0, so a PPR that was never written comes back as 0, which both ring conversions
    // reject through Check(*ppr > 0).
    int ppr = 0;
    g_EnvMgr.GetRotateAxisPPR(board, axis, &ppr);
    return ppr;
}

// Narrows a 64-bit result after checking it against the int32 range; 3000000000, for example,
// raises instead of wrapping.
int32_t Fit32(int64_t value) {
    Check(value >= INT32_MIN && value <= INT32_MAX);
    return static_cast<int32_t>(value);
}

// A ring-counter bound in whole user units as pulses: value x UnitDist truncated,
// or on a rotary axis ((value x PPR) / 360) x 1000 in integers. A result outside 32
// bits, or pulses per turn of 0 or less, raise 87.
int32_t RingToPulses(int board, int axis, double unit, int value) {
    // When the axis is rotary the UnitDist passed in is not used at all.
    if (const auto ppr = RotaryPPR(board, axis)) {
        Check(*ppr > 0);
        // Widening to int64 keeps value x PPR from overflowing, and each division truncates in
        // turn: value 1 with PPR 10000 gives 10000, then 27, then 27000 pulses.
        return Fit32(int64_t{value} * *ppr / 360 * 1000);
    }
    // Linear form: value 5 with UnitDist 1000.0 gives 5000.0 pulses.
    const double pulses = value * unit;
    // The bounds are open and one past the int32 limits, so any value that truncates into int32
    // passes, such as -2147483648.5 giving -2147483648.
    Check(pulses > -2147483649.0 && pulses < 2147483648.0);
    return plat::TruncToInt32(pulses);
}

// And back: pulses / UnitDist truncated, or ((pulses / 1000) x 360) / PPR.
int32_t RingFromPulses(int board, int axis, double unit, int32_t pulses) {
    if (const auto ppr = RotaryPPR(board, axis)) {
        Check(*ppr > 0);
        // Integer steps in this order: with PPR 360, 5000 pulses give 5, then 1800, then 5 units;
        // any count between -999 and 999 becomes 0 at the first division.
        return Fit32(int64_t{pulses} / 1000 * 360 / *ppr);
    }
    // A UnitDist of 0 gives infinity, or NaN for 0 pulses; both fail the range check that follows,
    // since every comparison with NaN is false.
    const double value = pulses / unit;
    Check(value > -2147483649.0 && value < 2147483648.0);
    return plat::TruncToInt32(value);
}

}  // namespace

// ---- latch -----------------------------------------------------------------------------------

int LtcSetConfig(int board, int axis, int first, int second) {
    api::Frame f("LtcSetConfig", FI_LtcSetConfig);
    return f.Run(
        [&] {
            // The board is resolved first; dev is the handle every request of this body goes to.
            const int dev = f.Board(board);
            motion::CheckAxis(axis);
            motion::CheckFlag(first);
            // The second setting is the latch source, checked against kMaxLatchSource; all checks
            // run before the entry line, so a rejected call writes no entry line.
            Check(second >= 0 && second <= kMaxLatchSource);
            f.Entry("(%d, %d, %d, %d)", board, axis, first, second);
            // When Map reports a failed request the body returns f.nError at once, so no exit line
            // is written.
            if (f.Map(g_WdmMgr.SendRequest(dev, DF_LTC_SET_CONFIG, axis, first, second))) return f.nError;
            // The exit line starts with a blank, unlike the entry line.
            f.Exit(" (%d,%d,%d,%d)", board, axis, first, second);
            return f.nLastError;
        },
        "(%d,%d,%d,%d)", board, axis, first, second);
}

// The status is not looked at: the settings are what the reply carried.
int LtcGetConfig(int board, int axis, int* first, int* second) {
    api::Frame f("LtcGetConfig", FI_LtcGetConfig);
    // The caller's pointers as void*, for the %p of the entry line and of the format handed to
    // Run.
    void* const p1 = first;
    void* const p2 = second;
    return f.Run(
        [&] {
            const int dev = f.Board(board);
            motion::CheckAxis(axis);
            // Both outputs must be non-null before the driver is asked.
            Check(first && second);
            f.Entry("(%d, %d, %p, %p)", board, axis, p1, p2);
            // The driver writes the two settings directly into the caller's variables.
            g_WdmMgr.LtcGetConfigRequest(dev, axis, 0, first, second);
            // The exit line reads the variables back whatever the request did.
            f.Exit(" (%d,%d,%d,%d)", board, axis, *first, *second);
            return f.nLastError;
        },
        "(%d,%d,%p,%p)", board, axis, p1, p2);
}

int LtcIsLatched(int board, int axis, int* latched) {
    api::Frame f("LtcIsLatched", FI_LtcIsLatched);
    // Printed with %p on the entry line, but as 0x%08x through PointerBits in the format handed to
    // Run.
    void* const p = latched;
    return f.Run(
        [&] {
            const int dev = f.Board(board);
            motion::CheckAxis(axis);
            Check(latched != nullptr);
            // The entry and exit lines of this export carry the axis, not the board.
            f.Entry("(%d, %p)", axis, p);
            // Zeroed, so a reply the driver does not fill reads as not latched; reply[1] carries
            // the flag and reply[0] is not read.
            int32_t reply[2] = {};
            // The result of Map is not tested here; the outcome is read back from f.nError below.
            f.Map(g_WdmMgr.SendRequestEx(dev, reply, sizeof reply, DF_LTC_IS_LATCHED, axis));
            *latched = reply[1];
            f.nLastError = f.nError;
            // On failure the exit line shows the pointer, since the flag may be meaningless; on
            // success it shows the flag.
            if (f.nLastError != 0) {
                f.Exit("(%d, %p)", axis, p);
            } else {
                f.Exit("(%d,%d)", axis, *latched);
            }
            return f.nLastError;
        },
        "(%d,0x%08x)", axis, PointerBits(latched));
}

// The latched count of the selector (0 command, 1 feedback) in user units; the
// variable is written only on success.
int LtcReadLatch(int board, int axis, int selector, double* position) {
    api::Frame f("LtcReadLatch", FI_LtcReadLatch);
    void* const p = position;
    return f.Run(
        [&] {
            const int dev = f.Board(board);
            // Fetched before the axis check, so an axis with no UnitDist raises before CheckAxis
            // runs.
            const double unit = UnitDistOf(board, axis);
            motion::CheckAxis(axis);
            motion::CheckFlag(selector);
            Check(position != nullptr);
            f.Entry("(%d, %d, %p)", axis, selector, p);
            int32_t reply[2] = {};
            // On a failed request nLastError takes f.nError and *position is left untouched.
            if (f.Map(g_WdmMgr.SendRequestEx(dev, reply, sizeof reply, DF_LTC_READ_LATCH, axis, selector))) {
                f.nLastError = f.nError;
                f.Exit("(%d, %d, %p)", axis, selector, p);
                return f.nLastError;
            }
            *position = reply[1] / unit;
            f.Exit("(%d, %d, %f)", axis, selector, *position);
            return f.nLastError;
        },
        "(%d, %d, %p)", axis, selector, p);
}

// ---- absolute encoder ---------------------------------------------------------------------------

// GnSetABSMode, GnABSUpdate and GnSetABSHome return 0 whatever the driver answered.
int GnSetABSMode(int board, int axis, int mode) {
    api::Frame f("GnSetABSMode", FI_GnSetABSMode);
    return f.Run(
        [&] {
            const int dev = f.Board(board);
            motion::CheckAxis(axis);
            motion::CheckFlag(mode);
            f.Entry("(%d, %d)", axis, mode);
            // The request's result is neither mapped nor stored.
            g_WdmMgr.SendRequest(dev, DF_GN_SET_ABS_MODE, axis, mode);
            f.Exit("(%d, %d)", axis, mode);
            return f.nLastError;
        },
        "(%d) (%d)", axis, mode);
}

int GnGetABSMode(int board, int axis, int* mode) {
    api::Frame f("GnGetABSMode", FI_GnGetABSMode);
    void* const p = mode;
    return f.Run(
        [&] {
            const int dev = f.Board(board);
            motion::CheckAxis(axis);
            Check(mode != nullptr);
            f.Entry("(%d,%p)", axis, p);
            // Unlike LtcReadLatch, the mapped status itself becomes nLastError.
            f.nLastError = f.Map(g_WdmMgr.GnGetABSModeRequest(dev, axis, 0, mode));
            if (f.nLastError != 0) {
                // *mode is printed only on success; on failure the pointer is printed instead.
                f.Exit("(%d,%p)", axis, p);
            } else {
                f.Exit("(%d,%d)", axis, *mode);
            }
            return f.nLastError;
        },
        "(%d,%p)", axis, p);
}

int GnABSUpdate(int board) {
    api::Frame f("GnABSUpdate", FI_GnABSUpdate);
    return f.Run(
        [&] {
            const int dev = f.Board(board);
            f.Entry("(%d)", board);
            // A board-wide request: it names no axis.
            g_WdmMgr.SendRequest(dev, DF_GN_ABS_UPDATE);
            f.Exit("(%d)", board);
            return f.nLastError;
        },
        "(%d)", board);
}

int GnSetABSHome(int board, int axis) {
    api::Frame f("GnSetABSHome", FI_GnSetABSHome);
    return f.Run(
        [&] {
            const int dev = f.Board(board);
            motion::CheckAxis(axis);
            f.Entry("(%d, %d)", board, axis);
            g_WdmMgr.SendRequest(dev, DF_GN_SET_ABS_HOME, axis);
            f.Exit("(%d, %d)", board, axis);
            return f.nLastError;
        },
        "(%d, %d)", board, axis);
}

// ---- ring counter ----------------------------------------------------------------------------

int CfgSetRingCntr(int board, int axis, int enable, int minimum, int maximum) {
    api::Frame f("CfgSetRingCntr", FI_CfgSetRingCntr);
    // One format shared by the entry line, the exit line and the call to Run.
    constexpr const char* kArgs = "(%d, %d, %d, %d, %d)";
    return f.Run(
        [&] {
            const int dev = f.Board(board);
            motion::CheckAxis(axis);
            // Fetched even on a rotary axis, where it is not used, so a rotary axis still needs a
            // UnitDist to pass.
            const double unit = UnitDistOf(board, axis);
            f.Entry(kArgs, board, axis, enable, minimum, maximum);
            // Converted after the entry line, so a bound that does not fit raises with the entry
            // line already written.
            const int32_t pMin = RingToPulses(board, axis, unit, minimum);
            const int32_t pMax = RingToPulses(board, axis, unit, maximum);
            // enable goes to the driver unchecked; the exit line below is written whether or not
            // the request failed.
            f.nLastError = f.Map(g_WdmMgr.SendRequest(dev, DF_CFG_SET_RING_CNTR, axis, enable, pMin, pMax));
            f.Exit(kArgs, board, axis, enable, minimum, maximum);
            return f.nLastError;
        },
        kArgs, board, axis, enable, minimum, maximum);
}

// The bounds are converted back before the status is looked at: a failed query
// leaves 0 in all three.
int CfgGetRingCntr(int board, int axis, int* enable, int* minimum, int* maximum) {
    api::Frame f("CfgGetRingCntr", FI_CfgGetRingCntr);
    void* const p[3] = {enable, minimum, maximum};
    constexpr const char* kPointers = "(%d, %d, %p, %p, %p)";
    return f.Run(
        [&] {
            const int dev = f.Board(board);
            motion::CheckAxis(axis);
            // All three outputs must be non-null.
            Check(enable && minimum && maximum);
            const double unit = UnitDistOf(board, axis);
            f.Entry(kPointers, board, axis, p[0], p[1], p[2]);
            // Start at 0; 0 pulses convert to 0 units in both forms.
            int pMin = 0, pMax = 0;
            // enable is written directly by the driver; the Map result is not tested here but read
            // back through f.nError.
            f.Map(g_WdmMgr.CfgGetRingCntrRequest(dev, axis, 0, enable, &pMin, &pMax));
            *minimum = RingFromPulses(board, axis, unit, pMin);
            *maximum = RingFromPulses(board, axis, unit, pMax);
            if ((f.nLastError = f.nError) != 0) {
                f.Exit(kPointers, board, axis, p[0], p[1], p[2]);
                return f.nLastError;
            }
            f.Exit("(%d, %d, %d, %d, %d)", board, axis, *enable, *minimum, *maximum);
            return f.nLastError;
        },
        kPointers, board, axis, p[0], p[1], p[2]);
}

// ---- master and slave ---------------------------------------------------------------------------

int MsRegisterSlave(int board, int slave, int master) {
    api::Frame f("MsRegisterSlave", FI_MsRegisterSlave);
    return f.Run(
        [&] {
            const int dev = f.Board(board);
            motion::CheckAxis(slave);
            motion::CheckAxis(master);
            // Returned before the entry line and without passing through Map, so a slave equal to
            // its master writes no line.
            if (slave == master) return static_cast<int>(DF_ERR_SLAVE_IS_MASTER);
            f.Entry("(%d, %d, %d)", board, slave, master);
            // The failure exit line has no leading blank; the success line below has one.
            if ((f.nLastError = f.Map(g_WdmMgr.SendRequest(dev, DF_MS_REGISTER_SLAVE, slave, master))) != 0) {
                f.Exit("(%d, %d, %d)", board, slave, master);
                return f.nLastError;
            }
            f.Exit(" (%d, %d, %d)", board, slave, master);
            return f.nLastError;
        },
        "(%d, %d, %d)", board, slave, master);
}

int MsUnregisterSlave(int board, int slave) {
    api::Frame f("MsUnregisterSlave", FI_MsUnregisterSlave);
    return f.Run(
        [&] {
            const int dev = f.Board(board);
            motion::CheckAxis(slave);
            f.Entry("(%d, %d)", board, slave);
            // The exit line is written on success and on failure alike.
            f.nLastError = f.Map(g_WdmMgr.SendRequest(dev, DF_MS_UNREGISTER_SLAVE, slave));
            f.Exit("(%d, %d)", board, slave);
            return f.nLastError;
        },
        "(%d, %d)", board, slave);
}

// The lines carry the name "MsGetMaterAxis".
int MsGetMasterAxis(int board, int axis, int* master) {
    // The frame carries the printed name; the function index is FI_MsGetMasterAxis.
    api::Frame f("MsGetMaterAxis", FI_MsGetMasterAxis);
    void* const p = master;
    return f.Run(
        [&] {
            const int dev = f.Board(board);
            motion::CheckAxis(axis);
            Check(master != nullptr);
            f.Entry("(%d, %d, %p)", board, axis, p);
            // The driver writes the master axis directly into the caller's variable.
            if ((f.nLastError = f.Map(g_WdmMgr.SendRequest(dev, DF_MS_GET_MASTER_AXIS, axis, master))) != 0) {
                f.Exit("(%d, %d, %p)", board, axis, p);
                return f.nLastError;
            }
            f.Exit(" (%d, %d, %d)", board, axis, *master);
            return f.nLastError;
        },
        "(%d, %d, %d)", board, axis, PointerBits(master));
}

// ---- alarm code ----------------------------------------------------------------------------------

int GnGetAlarmCode(int board, int axis, int* code) {
    api::Frame f("GnGetAlarmCode", FI_GnGetAlarmCode);
    void* const p = code;
    return f.Run(
        [&] {
            const int dev = f.Board(board);
            motion::CheckAxis(axis);
            Check(code != nullptr);
            f.Entry("(%d, %d, %p)", board, axis, p);
            // *code is printed only when the mapped status is 0.
            if ((f.nLastError = f.Map(g_WdmMgr.GnGetAlarmCodeRequest(dev, axis, code))) != 0) {
                f.Exit("(%d, %d, %p)", board, axis, p);
                return f.nLastError;
            }
            f.Exit(" (%d, %d, %d)", board, axis, *code);
            return f.nLastError;
        },
        "(%d, %d, %d)", board, axis, PointerBits(code));
}

// ---- rotary axis ------------------------------------------------------------------------------------

// The settings block takes the flag only when the driver completed with success.
int CfgSetRotateAxis(int board, int axis, int rotary) {
    api::Frame f("CfgSetRotateAxis", FI_CfgSetRotateAxis);
    return f.Run(
        [&] {
            const int dev = f.Board(board);
            motion::CheckAxis(axis);
            motion::CheckFlag(rotary);
            f.Entry("(%d, %d, %d)", board, axis, rotary);
            if ((f.nLastError = f.Map(g_WdmMgr.SendRequest(dev, DF_CFG_SET_ROTATE_AXIS, axis, rotary))) != 0) {
                f.Exit("(%d, %d, %d)", board, axis, rotary);
                return f.nLastError;
            }
            // After this, RotaryPPR reports the axis as rotary, so the ring-counter conversions
            // switch to the PPR form; they read the PPR, which CfgGetRotateAxisInfo is the export
            // here to store.
            g_EnvMgr.SetRotateAxis(board, axis, rotary);
            f.Exit(" (%d, %d, %d)", board, axis, rotary);
            return f.nLastError;
        },
        "(%d, %d, %d)", board, axis, rotary);
}

// Only the pulses per turn are mirrored, and only a count above 0 from a
// successful reply: the rotary conversions divide by it.
int CfgGetRotateAxisInfo(int board, int axis, int* rotary, int* ppr) {
    api::Frame f("CfgGetRotateAxisInfo", FI_CfgGetRotateAxisInfo);
    void* const p1 = rotary;
    void* const p2 = ppr;
    return f.Run(
        [&] {
            const int dev = f.Board(board);
            motion::CheckAxis(axis);
            Check(rotary && ppr);
            f.Entry("(%d, %d, %p, %p)", board, axis, p1, p2);
            // The driver writes the rotary flag and PPR directly into the caller's variables.
            if ((f.nLastError = f.Map(g_WdmMgr.CfgGetRotateAxisInfoRequest(dev, axis, rotary, ppr))) != 0) {
                f.Exit("(%d, %d, %p, %p)", board, axis, p1, p2);
                return f.nLastError;
            }
            // A reply of 0 or less leaves the stored PPR as it was.
            if (*ppr > 0) g_EnvMgr.SetRotateAxisPPR(board, axis, *ppr);
            f.Exit(" (%d, %d, %d, %d)", board, axis, *rotary, *ppr);
            return f.nLastError;
        },
        "(%d, %d, %d, %d)", board, axis, PointerBits(rotary), PointerBits(ppr));
}

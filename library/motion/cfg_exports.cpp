// The axis configuration exports. The unit exports only touch the settings block;
// the others send the driver's configuration requests. Where a line prints the
// board number it comes first; everywhere else the first number is the axis.
#include <cmath>
#include <cstdint>

#include "core/api_frame.h"
#include "core/env_mgr.h"
#include "core/func_index.h"
#include "core/kord_log.h"
#include "core/units.h"
#include "core/wdm_mgr.h"
#include "motion/lm_mgr.h"
#include "motion/move_checks.h"
#include "platform/errors.h"
#include "trovan/trovan.h"

namespace {

// Both MIO property exports accept property numbers 0 to 10 inclusive; 11 or a negative number
// raises the invalid-parameter error before anything is read or written.
constexpr int kMaxMioProperty = 10;
// Speed pattern modes 0, 1 and 2 are accepted; the mode goes to the driver unchanged.
constexpr int kMaxSpeedMode = 2;
// Upper bound, inclusive, of the velocity correction ratio; CfgSetVelCorrRatio drops the fraction
// before sending, so 12.7 is stored as 12.
constexpr double kMaxVelCorrRatio = 100.0;
// A unit ratio of 0, or one that is no finite number, raises this code; the export
// returns 10.
constexpr uint32_t kZeroUnitCode = static_cast<uint32_t>(-10);
// The counter number that CfgSetSoftLimit passes to StGetCount when it checks that the present
// count lies inside the new limits.
constexpr int kFeedbackCounter = 1;

// Raises plat::kErrorInvalidParameter when the condition is false and returns normally otherwise,
// so the checks in an export run in order and the first one that fails decides the error.
void Check(bool ok) {
    if (!ok) plat::RaiseError(plat::kErrorInvalidParameter);
}

// ---- unit ratios ---------------------------------------------------------------------

struct UnitKind {
    // Export name, used for the frame and every log line it writes.
    const char* name;
    int funcIndex;
    // Writes the ratio for a board and axis; only SetUnit calls it, and its return value is
    // dropped.
    int (CVexaKORDEnvMgr::*set)(int, int, double);
    // Reads the ratio into the given double; only GetUnit calls it.
    int (CVexaKORDEnvMgr::*get)(int, int, double*);
    bool entryFirst;  // the entry line comes before the checks
};

// Only CfgSetUnitDist logs its entry line before the checks, so a call it refuses still leaves an
// entry line; the other three log it only once their checks pass.
constexpr UnitKind kUnitDistSet{"CfgSetUnitDist", FI_CfgSetUnitDist, &CVexaKORDEnvMgr::SetUnitDist,
                                &CVexaKORDEnvMgr::GetUnitDist, true};
constexpr UnitKind kUnitSpeedSet{"CfgSetUnitSpeed", FI_CfgSetUnitSpeed, &CVexaKORDEnvMgr::SetUnitSpeed,
                                 &CVexaKORDEnvMgr::GetUnitSpeed, false};
// The Get kinds also carry the setter, but GetUnit never calls it.
constexpr UnitKind kUnitDistGet{"CfgGetUnitDist", FI_CfgGetUnitDist, &CVexaKORDEnvMgr::SetUnitDist,
                                &CVexaKORDEnvMgr::GetUnitDist, false};
constexpr UnitKind kUnitSpeedGet{"CfgGetUnitSpeed", FI_CfgGetUnitSpeed, &CVexaKORDEnvMgr::SetUnitSpeed,
                                 &CVexaKORDEnvMgr::GetUnitSpeed, false};

// Checks the board and axis, refuses a zero or non-finite ratio with kZeroUnitCode, then writes
// the ratio into the settings block; no driver request is sent.
int SetUnit(const UnitKind& kind, int board, int axis, double unit) {
    api::Frame f(kind.name, kind.funcIndex);
    // The format is chosen once from the ratio's size, so the entry line, the exit line and the
    // arguments passed to Run all print it the same way.
    const char* const args = motion::ByMagnitude(unit, "(%d,%d,%.1f)", "(%d,%d,%1.3f)");
    return f.Run(
        [&] {
            if (kind.entryFirst) f.Entry(args, board, axis, unit);
            f.Board(board);
            motion::CheckAxis(axis);
            // Every process reads the ratio from the shared block: one that is no
            // finite number would make every position and move of the axis fail.
            if (unit == 0.0 || !std::isfinite(unit)) plat::RaiseError(kZeroUnitCode);
            if (!kind.entryFirst) f.Entry(args, board, axis, unit);
            (g_EnvMgr.*kind.set)(board, axis, unit);
            f.Exit(args, board, axis, unit);
            // The setter's own return value is ignored; the result is whatever the frame holds at
            // this point.
            return f.nLastError;
        },
        args, board, axis, unit);
}

// Reads the ratio from the settings block; a null pointer is refused before the entry line is
// written.
int GetUnit(const UnitKind& kind, int board, int axis, double* unit) {
    api::Frame f(kind.name, kind.funcIndex);
    // Kept as void* so that it prints with %p.
    void* const p = unit;
    return f.Run(
        [&] {
            f.Board(board);
            motion::CheckAxis(axis);
            Check(unit != nullptr);
            f.Entry("(%d,%d,%p)", board, axis, p);
            (g_EnvMgr.*kind.get)(board, axis, unit);
            // The exit format is chosen from the value that was read, not from anything the caller
            // passed.
            f.Exit(motion::ByMagnitude(*unit, "(%d,%d,%.1f)", "(%d,%d,%1.3f)"), board, axis, *unit);
            return f.nLastError;
        },
        "(%d,%d,%p)", board, axis, p);
}

// ---- speed patterns ----------------------------------------------------------------

constexpr const char* kPatternArgs = "(%d,%d,%.1f,%.1f,%.1f,%.1f,%.1f)";

// The pulses of one speed of the pattern; raises 87 when it is not a number or
// does not fit 32 bits.
int32_t SpeedPulses(int board, int axis, double speed) {
    // Checked before converting, so SpeedToPulses never gets a speed that cannot be held in 32
    // bits.
    Check(units::SpeedFitsPulses(board, axis, speed));
    return units::SpeedToPulses(board, axis, speed);
}

// CfgSetSpeedPattern and its _T form, which takes the ramps as times. Both write
// the lines of CfgSetSpeedPattern with the values the caller passed.
int SetSpeedPattern(bool times, int board, int axis, int mode, double work, double acc, double dec, double ini,
                    double end) {
    // The _T form writes its log lines under the plain name too.
    api::Frame f("CfgSetSpeedPattern", FI_CfgSetSpeedPattern);
    return f.Run(
        [&] {
            // The entry line comes before every check, so a refused call still logs it.
            f.Entry(kPatternArgs, axis, mode, work, acc, dec, ini, end);
            const int dev = f.Board(board);
            motion::CheckAxis(axis);
            Check(mode >= 0 && mode <= kMaxSpeedMode);
            // The ramps as rates, in user units.
            const double accRate = times ? std::fabs(work - ini) / acc : acc;
            const double decRate = times ? std::fabs(work - end) / dec : dec;
            const int32_t pWork = SpeedPulses(board, axis, work);
            const int32_t pAcc = SpeedPulses(board, axis, accRate);
            const int32_t pDec = SpeedPulses(board, axis, decRate);
            const int32_t pIni = SpeedPulses(board, axis, ini);
            const int32_t pEnd = SpeedPulses(board, axis, end);
            // The working speed must convert to at least one pulse; the ramps and the end speeds
            // may be 0. Nothing is sent until all five values pass.
            Check(pWork > 0 && pAcc >= 0 && pDec >= 0 && pIni >= 0 && pEnd >= 0);

            // When QueueListedItem returns a value, the pattern goes to the listed motion for this
            // axis rather than straight to the device, and that value, mapped, is the result.
            if (const auto queued = g_LmMgr.QueueListedItem(dev, axis, DF_CFG_SET_SPEEDPATTERN,
                                                            {axis, mode, pWork, pAcc, pDec, pIni, pEnd})) {
                f.nLastError = f.Map(*queued);
                // The plain form always writes its exit line; the _T form writes it only when the
                // call succeeded.
                if (!times || f.nLastError == 0) {
                    // A second frame, named with the listed-motion prefix, writes the exit line
                    // and takes the error it reports from the outer frame.
                    api::Frame line("[Listed Motion]CfgSetSpeedPattern", FI_CfgSetSpeedPattern);
                    line.nLastError = f.nLastError;
                    line.Exit(kPatternArgs, axis, mode, work, acc, dec, ini, end);
                }
                return f.nLastError;
            }
            // Slot order: axis, mode, then the pulses for work, acceleration, deceleration,
            // initial and end speeds.
            f.nLastError = f.Map(g_WdmMgr.SendRequest(dev, DF_CFG_SET_SPEEDPATTERN, axis, mode, pWork, pAcc, pDec,
                                                      pIni, pEnd));
            if (!times || f.nLastError == 0) f.Exit(kPatternArgs, axis, mode, work, acc, dec, ini, end);
            return f.nLastError;
        },
        kPatternArgs, axis, mode, work, acc, dec, ini, end);
}

// CfgGetSpeedPattern and its _T form, which gives the ramps back as times.
int GetSpeedPattern(bool times, int board, int axis, int* mode, double* work, double* acc, double* dec, double* ini,
                    double* end) {
    api::Frame f("CfgGetSpeedPattern", FI_CfgGetSpeedPattern);
    // Pointers are kept as void* for the %p entry line.
    void* const p[6] = {mode, work, acc, dec, ini, end};
    constexpr const char* kPointers = "(%d,%p,%p,%p,%p,%p,%p)";
    return f.Run(
        [&] {
            const int dev = f.Board(board);
            motion::CheckAxis(axis);
            // All six outputs must be non-null; this is checked before the entry line is written.
            Check(mode && work && acc && dec && ini && end);
            f.Entry(kPointers, axis, p[0], p[1], p[2], p[3], p[4], p[5]);
            // Zero-filled because the request passes their addresses and the driver writes the six
            // reply values through them.
            int32_t pulses[6] = {};
            // On failure the caller's outputs are left as they were; the plain form still logs
            // them in its exit line, while the _T form writes none.
            if (f.Map(g_WdmMgr.SendRequest(dev, DF_CFG_GET_SPEEDPATTERN, axis, &pulses[0], &pulses[1], &pulses[2],
                                           &pulses[3], &pulses[4], &pulses[5]))) {
                f.nLastError = f.nError;
                if (!times) f.Exit(kPatternArgs, axis, *mode, *work, *acc, *dec, *ini, *end);
                return f.nLastError;
            }
            *mode = pulses[0];
            const double uWork = units::PulsesToSpeed(board, axis, pulses[1]);
            const double uAcc = units::PulsesToSpeed(board, axis, pulses[2]);
            const double uDec = units::PulsesToSpeed(board, axis, pulses[3]);
            const double uIni = units::PulsesToSpeed(board, axis, pulses[4]);
            const double uEnd = units::PulsesToSpeed(board, axis, pulses[5]);
            *work = uWork;
            *ini = uIni;
            *end = uEnd;
            // A rate of 0 gives an infinite time (not a number when the speeds are equal).
            *acc = times ? std::fabs(uWork - uIni) / uAcc : uAcc;
            *dec = times ? std::fabs(uWork - uEnd) / uDec : uDec;
            f.Exit(kPatternArgs, axis, *mode, *work, *acc, *dec, *ini, *end);
            return f.nLastError;
        },
        kPointers, axis, p[0], p[1], p[2], p[3], p[4], p[5]);
}

}  // namespace

// ---- MIO properties ----------------------------------------------------------------------

int CfgSetMioProperty(int board, int axis, int property, int value) {
    api::Frame f("CfgSetMioProperty", FI_CfgSetMioProperty);
    return f.Run(
        [&] {
            const int dev = f.Board(board);
            motion::CheckAxis(axis);
            Check(property >= 0 && property <= kMaxMioProperty);
            // Goes to the settings manager with the device index that f.Board returned, not with
            // the board number; neither MIO export writes an entry line.
            f.nLastError = f.Map(g_EnvMgr.SetMioProperty(dev, axis, property, value));
            f.Exit("(%d,%d,%d)", axis, property, value);
            return f.nLastError;
        },
        "(%d,%d,%d)", axis, property, value);
}

int CfgGetMioProperty(int board, int axis, int property, int* value) {
    api::Frame f("CfgGetMioProperty", FI_CfgGetMioProperty);
    void* const p = value;
    return f.Run(
        [&] {
            const int dev = f.Board(board);
            motion::CheckAxis(axis);
            Check(property >= 0 && property <= kMaxMioProperty);
            Check(value != nullptr);
            f.nLastError = f.Map(g_EnvMgr.GetMioProperty(dev, axis, property, value));
            // The exit line prints the value that was read, even when the mapped status is an
            // error.
            f.Exit("(%d,%d,%d)", axis, property, *value);
            return f.nLastError;
        },
        "(%d,%d,%p)", axis, property, p);
}

// ---- unit ratios --------------------------------------------------------------------------

int CfgSetUnitDist(int board, int axis, double unit) { return SetUnit(kUnitDistSet, board, axis, unit); }
int CfgGetUnitDist(int board, int axis, double* unit) { return GetUnit(kUnitDistGet, board, axis, unit); }
int CfgSetUnitSpeed(int board, int axis, double unit) { return SetUnit(kUnitSpeedSet, board, axis, unit); }
int CfgGetUnitSpeed(int board, int axis, double* unit) { return GetUnit(kUnitSpeedGet, board, axis, unit); }

// ---- speed patterns -------------------------------------------------------------------------

int CfgSetSpeedPattern(int board, int axis, int mode, double work, double acc, double dec, double ini, double end) {
    // Each of the four wrappers only picks between rates and times; all the checks and logging
    // happen in the shared helper.
    return SetSpeedPattern(false, board, axis, mode, work, acc, dec, ini, end);
}

int CfgSetSpeedPattern_T(int board, int axis, int mode, double work, double accTime, double decTime, double ini,
                         double end) {
    return SetSpeedPattern(true, board, axis, mode, work, accTime, decTime, ini, end);
}

int CfgGetSpeedPattern(int board, int axis, int* mode, double* work, double* acc, double* dec, double* ini,
                       double* end) {
    return GetSpeedPattern(false, board, axis, mode, work, acc, dec, ini, end);
}

int CfgGetSpeedPattern_T(int board, int axis, int* mode, double* work, double* accTime, double* decTime, double* ini,
                         double* end) {
    return GetSpeedPattern(true, board, axis, mode, work, accTime, decTime, ini, end);
}

// ---- soft limits ------------------------------------------------------------------------------

int CfgSetSoftLimit(int board, int axis, int enable, double negative, double positive) {
    api::Frame f("CfgSetSoftLimit", FI_CfgSetSoftLimit);
    constexpr const char* kArgs = "(%d,%d,%.3f,%.3f)";
    return f.Run(
        [&] {
            const int dev = f.Board(board);
            motion::CheckAxis(axis);
            motion::CheckFlag(enable);
            // Both limits are converted to pulses before the enable value decides anything, so a
            // limit that cannot be converted fails even when limits are being switched off.
            const int32_t pNeg = motion::DistancePulses(board, axis, negative);
            const int32_t pPos = motion::DistancePulses(board, axis, positive);
            // Only when enabling: the positive limit must not be below the negative one, and the
            // present count must lie inside them. Switching limits off skips both checks and
            // writes no entry line.
            if (enable == 1) {
                Check(pPos >= pNeg);
                // A failed read leaves the count 0.
                int count = 0;
                // The result of the read is not checked; a count left at 0 then has to lie inside
                // the limits.
                StGetCount(board, axis, kFeedbackCounter, &count);
                Check(count >= pNeg && count <= pPos);
                f.Entry(kArgs, axis, enable, negative, positive);
            }
            // A failed request returns the mapped error without an exit line.
            if (f.Map(g_WdmMgr.SendRequest(dev, DF_CFG_SET_SOFTLIMIT, axis, enable, pNeg, pPos))) return f.nError;
            f.Exit(kArgs, axis, enable, negative, positive);
            return f.nLastError;
        },
        kArgs, axis, enable, negative, positive);
}

int CfgGetSoftLimit(int board, int axis, int* enable, double* negative, double* positive) {
    api::Frame f("CfgGetSoftLimit", FI_CfgGetSoftLimit);
    void* const p[3] = {enable, negative, positive};
    constexpr const char* kPointers = "(%d,%p,%p,%p)";
    return f.Run(
        [&] {
            const int dev = f.Board(board);
            motion::CheckAxis(axis);
            Check(enable && negative && positive);
            f.Entry(kPointers, axis, p[0], p[1], p[2]);
            int pNeg = 0, pPos = 0;
            // The enable flag is written straight into the caller's variable; the limits arrive as
            // pulses and are converted to distance below.
            if (f.Map(g_WdmMgr.CfgGetSoftLimitRequest(dev, axis, enable, &pNeg, &pPos))) return f.nError;
            *negative = units::PulsesToDist(board, axis, pNeg);
            *positive = units::PulsesToDist(board, axis, pPos);
            f.Exit("(%d,%d,%.3f,%.3f)", axis, *enable, *negative, *positive);
            int lastError = 0;
            // The exit line has already been written, but a failure of this second request still
            // makes the export return an error.
            if (f.Map(g_WdmMgr.SendRequest(dev, DF_ST_SX_GET_LAST_ERROR, axis, &lastError))) return f.nError;
            return f.nLastError;
        },
        kPointers, axis, p[0], p[1], p[2]);
}

// ---- velocity correction ------------------------------------------------------------------------

int CfgSetVelCorrRatio(int board, int axis, double ratio) {
    api::Frame f("CfgSetVelCorrRatio", FI_CfgSetVelCorrRatio);
    return f.Run(
        [&] {
            const int dev = f.Board(board);
            motion::CheckAxis(axis);
            // 100 itself is accepted.
            Check(ratio >= 0.0 && ratio <= kMaxVelCorrRatio);  // also refuses a NaN
            f.Entry("(%d,%d,%.1f)", board, axis, ratio);
            // The cast drops the fraction: 12.7 is sent as 12, so CfgGetVelCorrRatio then reads
            // back 12.0.
            if (f.Map(g_WdmMgr.SendRequest(dev, DF_CFG_SET_VEL_CORR_RATIO, axis, static_cast<int>(ratio))))
                return f.nError;
            f.Exit("(%d,%d,%.1f)", board, axis, ratio);
            return f.nLastError;
        },
        "(%d,%d,%.1f)", board, axis, ratio);
}

int CfgGetVelCorrRatio(int board, int axis, double* ratio) {
    api::Frame f("CfgGetVelCorrRatio", FI_CfgGetVelCorrRatio);
    void* const p = ratio;
    return f.Run(
        [&] {
            const int dev = f.Board(board);
            motion::CheckAxis(axis);
            Check(ratio != nullptr);
            f.Entry("(%d,%d,%p)", board, axis, p);
            int value = 0;
            if (f.Map(g_WdmMgr.CfgGetVelCorrRatioRequest(dev, axis, &value))) return f.nError;
            *ratio = value;
            f.Exit("(%d,%d,%.1f)", board, axis, *ratio);
            return f.nLastError;
        },
        "(%d,%d,%p)", board, axis, p);
}

// ---- servo-on deviation range ----------------------------------------------------------------------

// The range goes to the DSP, so that the query reads back what was set.
int CfgSetSvonDevRange(int board, int axis, int first, int second) {
    api::Frame f("CfgSetSvonDevRange", FI_CfgSetSvonDevRange);
    return f.Run(
        [&] {
            const int dev = f.Board(board);
            motion::CheckAxis(axis);
            f.Entry("(%d,%d,%d)", axis, first, second);
            // The exit line is written whatever the mapped status, and that status is the result.
            f.nLastError = f.Map(g_WdmMgr.SendRequest(dev, DF_CFG_SET_SVON_DEV_RANGE, axis, first, second));
            f.Exit("(%d,%d,%d)", axis, first, second);
            return f.nLastError;
        },
        "(%d,%d,%d)", axis, first, second);
}

int CfgGetSvonDevRange(int board, int axis, int* first, int* second) {
    api::Frame f("CfgGetSvonDevRange", FI_CfgGetSvonDevRange);
    void* const p1 = first;
    void* const p2 = second;
    return f.Run(
        [&] {
            const int dev = f.Board(board);
            motion::CheckAxis(axis);
            Check(first && second);
            f.Entry("(%d,%p,%p)", axis, p1, p2);
            int status = 0;
            // The status word is also copied into the local status, but the result depends only on
            // the value the call returns.
            if (f.Map(g_WdmMgr.CfgGetSvonDevRangeRequest(dev, axis, first, second, &status))) return f.nError;
            f.Exit("(%d,%d,%d)", axis, *first, *second);
            return f.nLastError;
        },
        "(%d,%p,%p)", axis, p1, p2);
}

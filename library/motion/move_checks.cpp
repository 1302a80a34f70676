// The checks that come before a move.
#include "motion/move_checks.h"

#include "core/api_frame.h"
#include "core/env_mgr.h"
#include "core/units.h"
#include "core/wdm_mgr.h"
#include "platform/errors.h"
#include "trovan/trovan.h"

namespace motion {
namespace {

// Bits of the drive's MIO status word.
constexpr uint32_t kMioAlarm = 1u << 5;
// The ready bit set means the drive is ready; ReadDrive reports a clear bit as not ready.
constexpr uint32_t kMioReady = 1u << 7;

}  // namespace

void CheckAxis(int axis) {
    // The accepted axes 0 to 31 match the bits of a 32-bit axis mask.
    if (axis < 0 || axis > kMaxAxis) plat::RaiseError(plat::kErrorInvalidParameter);
}

void CheckFlag(int value) {
    if (value != 0 && value != 1) plat::RaiseError(plat::kErrorInvalidParameter);
}

std::optional<int> EmergencyAnswer(int dev, int axis) {
    int emergency = 0;
    // The emergency flag comes from g_EnvMgr, not from the driver. Only the last-error query goes
    // to the board.
    g_EnvMgr.GetEmergency(axis, &emergency);
    // Only the value 1 counts as an emergency; any other value lets the move go on.
    if (emergency != 1) return std::nullopt;
    int lastError = 0;
    const int status = api::ConvertDriverStatus(g_WdmMgr.SendRequest(dev, DF_ST_SX_GET_LAST_ERROR, axis, &lastError));
    // A successful query returning last error 0 still yields an answer. The export then returns 0
    // without moving the axis.
    return status != 0 ? status : lastError;
}

int32_t DistancePulses(int board, int axis, double value) {
    // The fit test runs before the conversion, so DistToPulses never sees a value whose pulses
    // would not fit.
    if (!units::DistFitsPulses(board, axis, value)) plat::RaiseError(plat::kErrorInvalidParameter);
    return units::DistToPulses(board, axis, value);
}

int ReadDrive(int dev, int axis, bool* alarm, bool* notReady) {
    uint32_t mio = 0;
    const int status = api::ConvertDriverStatus(g_WdmMgr.SendRequest(dev, DF_ST_READ_MIO_STATUSES, axis, &mio));
    // When the read fails, *alarm and *notReady are left untouched.
    if (status != 0) return status;
    *alarm = (mio & kMioAlarm) != 0;
    *notReady = (mio & kMioReady) == 0;
    return 0;
}

int CheckDrive(int dev, int axis, int* result) {
    bool alarm = false, notReady = false;
    const int status = ReadDrive(dev, axis, &alarm, &notReady);
    if (status != 0) return status;
    *result = alarm ? API_ERR_AXIS_ALARM : notReady ? API_ERR_SERVO_NOT_READY : 0;
    return 0;
}

int ListDriveRefusal(api::Frame& f, int dev, int count, const int* axes) {
    int result = 0;
    uint32_t failed = 0;
    for (int i = 0; i < count; ++i) {
        bool alarm = false, notReady = false;
        // The first failed read returns at once. Any failures already gathered are dropped, and no
        // exit line is written.
        if (f.Map(ReadDrive(dev, axes[i], &alarm, &notReady))) return f.nError;
        // Each axis sets its own bit; for example, axis 3 gives 0x8.
        const uint32_t bit = 1u << static_cast<unsigned>(axes[i]);
        if (alarm) {
            failed |= bit;
            result = API_ERR_AXIS_ALARM;
        }
        // Not-ready is tested after alarm. With axes {1,4}, where axis 1 has an alarm and axis 4
        // is not ready, the mask is 0x12 and the result is −62.
        if (notReady) {
            failed |= bit;
            result = API_ERR_SERVO_NOT_READY;
        }
    }
    if (result != 0) {
        // nLastError is set before Exit, so the exit line carries the refusal.
        f.nLastError = result;
        f.Exit("(%x)", failed);
    }
    return result;
}

}  // namespace motion

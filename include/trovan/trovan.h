/*
 * Trovan: the public C API of libtrovan.so.
 *
 * Every export returns an int: 0 on success, otherwise a failure code (see
 * API_RESULT below), and fills the caller's result variables. A failed check
 * returns the negated Win32 code that it raised and leaves that code as the
 * thread's last error, which TrovanGetLastError() reads.
 *
 * Usable from C99 and C++. Each family of exports has its own header, included
 * at the end of this one; include this header only.
 */
#ifndef TROVAN_H
#define TROVAN_H

#include "trovan/protocol.h"

/* Marks an exported function; the build hides everything else. */
#define TROVAN_API __attribute__((visibility("default")))

/* C linkage around the declarations of every family header. */
#ifdef __cplusplus
#define TROVAN_EXTERN_C_BEGIN extern "C" {
#define TROVAN_EXTERN_C_END }
#else
#define TROVAN_EXTERN_C_BEGIN
#define TROVAN_EXTERN_C_END
#endif

/*
 * Return values. Besides these: −code for a Win32 code that a check or the
 * device transport raised (for example −87 invalid parameter, −1168 board not
 * loaded, −4319 devices not loaded, −6 device handle invalid), 10 for a check
 * that raises the code −10, the DF_ERROR words of trovan/protocol.h passed
 * through from the driver, and 1 from GnSetStatusUpdateInterval and
 * GnGetStatusUpdateInterval on success.
 */
typedef enum API_RESULT {
    API_OK = 0,
    API_ERR_PM_MOTION_ERROR = -1,     /* a pulse-module wait saw the error state */
    API_ERR_DRIVER_CALL = -3,         /* a raw-access export got a non-zero driver status */
    API_ERR_DSP_REPLY_TIMEOUT = -5,   /* the DSP did not take the command */
    API_ERR_DSP_QUE_FULL = -6,        /* the DSP queue stayed full for 5 s */
    API_ERR_IX_SPEED_ORDER = -12,     /* third interpolation speed below the first or second */
    API_ERR_INIT_FILE_OPEN = -16,     /* the parameter file cannot be opened */
    API_ERR_AXIS_BUSY = -60,          /* the driver cancelled the request (busy axis) */
    API_ERR_AXIS_ALARM = -61,         /* the axis or channel shows an alarm */
    API_ERR_SERVO_NOT_READY = -62,    /* the servo is not ready or off */
    API_ERR_SERVO_ON_FAILED = -63,    /* the servo is still off after the attempts */
    API_ERR_SERVO_OFF_FAILED = -64,   /* the servo is still on */
    API_ERR_EMERGENCY_ACTIVE = -71,   /* servo-on refused while the axis is in emergency */
    API_ERR_NULL_BUFFER = 0x20000000  /* a raw-access export was given a null buffer */
} API_RESULT;

TROVAN_EXTERN_C_BEGIN

/* The calling thread's last error: the Win32 code last set on the thread, by a
   failed check or by a system call inside the library (997, ERROR_IO_PENDING,
   after a request the host answered later). A success neither sets nor clears
   it. */
TROVAN_API unsigned TrovanGetLastError(void);

TROVAN_EXTERN_C_END

#include "trovan/api_config.h"
#include "trovan/api_device.h"
#include "trovan/api_extensions.h"
#include "trovan/api_homing.h"
#include "trovan/api_listed_types.h"
#include "trovan/api_listed.h"
#include "trovan/api_log.h"
#include "trovan/api_netio.h"
#include "trovan/api_netio_types.h"
#include "trovan/api_motion.h"
#include "trovan/api_multi_axis.h"
#include "trovan/api_ix.h"
#include "trovan/api_pm.h"
#include "trovan/api_rts_types.h"
#include "trovan/api_rts.h"
#include "trovan/api_status.h"
#include "trovan/api_raw.h"
#include "trovan/api_service.h"

#endif

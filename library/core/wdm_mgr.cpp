// The device transport.
#include "core/wdm_mgr.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/clock.h"
#include "platform/debug_output.h"
#include "platform/errors.h"
#include "platform/event.h"
#include "platform/held_signals.h"
#include "platform/sysdir.h"
#include "trovan/trovan.h"

namespace {

// Shared by every manager in the process. SetBusyWindowForTest changes it, and SendRecord reads it
// again after each pause, so a change applies to a retry loop that is already running.
std::atomic<uint32_t> g_busyWindowMs{CVexaKORDWdmMgr::kResendWindowMs};
// -1 means not yet settled; IsWow64 replaces it with 0 only once.
std::atomic<int> g_isWow64{-1};

// Converts through uint32_t, so a negative argument keeps its bit pattern: -1 goes out as
// 4294967295.
DF_SLOT Slot(int v) { return static_cast<uint32_t>(v); }

// Uses memcpy rather than a pointer cast, so the buffer needs no int alignment and no aliasing
// rule is involved.
int32_t FirstWord(const void* out) {
    int32_t word;
    std::memcpy(&word, out, sizeof word);
    return word;
}

void SetFirstWord(void* out, int32_t word) { std::memcpy(out, &word, sizeof word); }

// Where the devices are looked for; the reason instead when there is no device
// directory to look in.
std::string DeviceFolder(bool& usable) {
    // Filled only on failure. When the directory is known, the return value is that directory
    // followed by "/" and the interface class.
    std::string why;
    const std::string dir = plat::UserDeviceDirectory(&why);
    usable = !dir.empty();
    return usable ? dir + "/" + TROVAN_INTERFACE_CLASS : why;
}

// The loads that find nothing, or a device they cannot open, say on standard error
// what failed and where, so that the user learns more than the code.
void SayNoDevice(const char* failure) {
    // Picks one of three messages: no directory at all, a directory that could not be searched
    // (failure given), or a directory that was searched and held no device.
    bool usable = false;
    const std::string folder = DeviceFolder(usable);
    if (!usable) {
        plat::SayOnStderr("libtrovan: GnLoadDevice: no device directory: %s\n", folder.c_str());
    } else if (failure) {
        plat::SayOnStderr("libtrovan: GnLoadDevice: cannot search %s: %s\n", folder.c_str(), failure);
    } else {
        plat::SayOnStderr("libtrovan: GnLoadDevice: no device found in %s (%s)\n", folder.c_str(),
                          plat::HostServesDeviceDirectory()
                              ? "a trovan-host serves the directory but publishes no device"
                              : "no trovan-host serves it");
    }
}

}  // namespace

// Every slot starts invalid, so a request sent before OpenDevices fails on the handle check.
// IsWow64 also settles the shared flag here.
CVexaKORDWdmMgr::CVexaKORDWdmMgr() : m_nDeviceCount(0), m_bOpened(0) {
    for (auto& h : m_hDevice) h = INVALID_HANDLE_VALUE;
    IsWow64();
}

// Handles are closed by CloseDevices only; the system closes what the process still holds.
CVexaKORDWdmMgr::~CVexaKORDWdmMgr() = default;

// The first argument is ignored, and both out pointers may be null. A second call while already
// opened returns the stored count and does not enumerate again.
BOOL CVexaKORDWdmMgr::OpenDevices(int, int* pLastOpenError, int* pCount) {
    auto report = [pCount](int count) {
        if (pCount) *pCount = count;
    };
    if (m_bOpened) {
        report(m_nDeviceCount);
        return 1;
    }
    std::vector<std::string> paths;
    if (!plat::EnumerateDeviceInterfaces(TROVAN_INTERFACE_CLASS, paths)) {
        const uint32_t error = plat::GetLastError();
        plat::DebugTrace("SetupDiGetClassDevs failed, GetLastError() = %d", static_cast<int>(error));
        // Reports the enumeration error only when it came from a lack of resources; any other
        // enumeration failure reports 0.
        if (pLastOpenError) *pLastOpenError = plat::LastOpenShortOfResources() ? static_cast<int>(error) : 0;
        SayNoDevice(plat::LastOpenFailure().c_str());
        report(0);
        return 0;
    }
    // Device index i is the enumeration order; a device whose open failed keeps its
    // index with an invalid handle, and requests to it raise 6. Two failures end the
    // opening instead: no descriptor left (the load fails as short of resources, and
    // what it opened is closed again), and a host that did not accept or did not
    // answer in time (the others would wait as long for the same host: they are not
    // tried).
    int found = 0;
    // Once one open times out, unaccepted stays true for the rest of the loop. late names what the
    // host failed to do in the messages for the paths that are skipped.
    bool unaccepted = false;
    const char* late = "accept";
    for (const std::string& path : paths) {
        // At most kMaxDevices paths get a slot; any further paths are ignored without a message.
        if (found == kMaxDevices) break;
        HANDLE h = INVALID_HANDLE_VALUE;
        // A skipped path still goes on to take a slot below, with an invalid handle, so later
        // paths keep their enumeration index.
        if (unaccepted) {
            plat::SayOnStderr("libtrovan: GnLoadDevice: cannot open %s: not tried, the host did not %s\n",
                              path.c_str(), late);
        } else {
            h = plat::OpenDevice(path);
        }
        // The !unaccepted test keeps a skipped path from reporting a stale error code or ending
        // the load as short of resources.
        if (h == INVALID_HANDLE_VALUE && !unaccepted) {
            const uint32_t error = plat::GetLastError();
            if (pLastOpenError) *pLastOpenError = static_cast<int>(error);
            plat::SayOnStderr("libtrovan: GnLoadDevice: cannot open %s: %s\n", path.c_str(),
                              plat::LastOpenFailure().c_str());
            // Closes only the handles already stored, leaves m_bOpened and m_nDeviceCount as they
            // were, and fails the whole load.
            if (error == plat::kErrorNoSystemResources && plat::LastOpenShortOfResources()) {
                for (int i = 0; i < found; ++i) {
                    const HANDLE opened = m_hDevice[i].exchange(INVALID_HANDLE_VALUE);
                    if (opened != INVALID_HANDLE_VALUE) plat::CloseDevice(opened);
                }
                report(0);
                return 0;
            }
            // Set only from a failed open. late changes to "answer" when that same failed open
            // went unanswered, rather than being refused.
            unaccepted = error == plat::kErrorTimeout;
            if (plat::LastOpenUnanswered()) late = "answer";
        }
        // Failed and skipped paths are stored too, so found counts slots, not working devices. For
        // example, three paths where the second fails with an ordinary error give slots valid,
        // invalid, valid and a count of 3.
        m_hDevice[found++] = h;
    }
    // Because every path that is taken fills a slot, the count is zero only when the enumeration
    // returned no paths.
    if (found == 0) {
        plat::DebugTrace("No devices found");
        SayNoDevice(nullptr);
        report(0);
        return 0;
    }
    m_nDeviceCount = found;
    // The session counter moves at each successful open and at each EndSession, so a value read
    // before either event differs from one read after it.
    ++m_nSession;
    m_bOpened = 1;
    report(found);
    return 1;
}

void CVexaKORDWdmMgr::EndSession() {
    // The flag clears before the counter moves; Control checks the flag before it reads a handle.
    m_bOpened = 0;
    ++m_nSession;
}

int CVexaKORDWdmMgr::CloseDevices() {
    // A request that starts from now on finds the session closed; one that already
    // holds a handle ends with its answer, or finds the handle gone.
    EndSession();
    // Clamped so that a count larger than the array never indexes past it.
    const int count = std::min<int>(m_nDeviceCount, kMaxDevices);
    for (int i = 0; i < count; ++i) {
        // exchange empties the slot and takes the handle in one step, so each handle is closed at
        // most once even when two closers race. A request that loaded the handle earlier sees it
        // fail.
        const HANDLE h = m_hDevice[i].exchange(INVALID_HANDLE_VALUE);
        if (h != INVALID_HANDLE_VALUE) plat::CloseDevice(h);
    }
    return 1;
}

bool CVexaKORDWdmMgr::ConnectionLost() const {
    // A manager that is not open counts as not lost.
    if (!m_bOpened) return false;
    const int count = std::min<int>(m_nDeviceCount, kMaxDevices);
    for (int i = 0; i < count; ++i) {
        const HANDLE h = m_hDevice[i];
        // An invalid slot counts as lost, and this includes a device whose open failed at load, so
        // such a load reports a lost connection at once.
        if (h == INVALID_HANDLE_VALUE || plat::ConnectionLost(h)) return true;
    }
    return false;
}

// Clears the slots without calling CloseDevice on them, so the handles they held are left
// untouched by this manager.
void CVexaKORDWdmMgr::ForgetInheritedDevices() {
    EndSession();
    for (auto& h : m_hDevice) h = INVALID_HANDLE_VALUE;
}

int CVexaKORDWdmMgr::IoControl(int nDevice, const void* in, int inSize, void* out, int outSize) {
    return Control(IOCTL_VEXAKORD_REQUEST, nDevice, in, inSize, out, outSize);
}

// Control returns 1 on every path that returns at all. Each failure is passed to plat::RaiseError
// instead. The one exception is a driver refusal, which is answered in the output buffer.
int CVexaKORDWdmMgr::Control(uint32_t code, int nDevice, const void* in, int inSize, void* out, int outSize) {
    // One event per call, alive until the operation has completed on every way out.
    plat::Event event(true, false);
    plat::Overlapped ov;
    ov.event = &event;
    // Checked before the slot is read, so a request after CloseDevices reports the device as
    // unavailable rather than as an invalid handle.
    if (!m_bOpened) plat::RaiseError(plat::kErrorDeviceNotAvailable);
    // A negative index, or one at or beyond kMaxDevices, is never used to index the array; it
    // becomes an invalid handle.
    const HANDLE h = nDevice >= 0 && nDevice < kMaxDevices ? m_hDevice[nDevice].load() : INVALID_HANDLE_VALUE;
    if (h == INVALID_HANDLE_VALUE) {
        // Taken away by an unload that began since the check above, or never opened.
        if (!m_bOpened) plat::RaiseError(plat::kErrorDeviceNotAvailable);
        plat::RaiseError(plat::kErrorInvalidHandle);
    }
    // Sizes and buffers are checked only after the handle, so a closed device is reported ahead of
    // a bad argument.
    if (inSize < 0 || outSize < 0 || (inSize > 0 && !in) || (outSize > 0 && !out))
        plat::RaiseError(plat::kErrorInvalidParameter);

    uint32_t bytes = 0;
    uint32_t error = plat::kErrorSuccess;
    if (plat::DeviceIoControl(h, code, in, static_cast<uint32_t>(inSize), out, static_cast<uint32_t>(outSize),
                              &bytes, &ov)) {
        // Even when the request completes at once, it waits for the overlapped result so that
        // bytes and the event are settled before ov and event go out of scope.
        plat::GetOverlappedResult(h, &ov, &bytes, true);
    } else {
        error = plat::GetLastError();
        // A pending request ends like an immediate one: a cancellation by the
        // driver is −60, a broken connection (the handle closed meanwhile included)
        // an error.
        if (error == plat::kErrorIoPending)
            error = plat::GetOverlappedResult(h, &ov, &bytes, true) ? plat::kErrorSuccess : plat::GetLastError();
    }
    switch (error) {
        case plat::kErrorSuccess:
            break;
        case plat::kErrorInvalidHandle:
            // Closed by an unload after the call read it, or being closed when the
            // request reached the connection (handle values are never used twice).
            if (m_hDevice[nDevice].load() != h) plat::RaiseError(plat::kErrorDeviceNotAvailable);
            plat::RaiseError(error);
        case plat::kErrorOperationAborted:
            // The driver cancelled the request (busy axis, servo-on busy).
            if (outSize >= 4) SetFirstWord(out, API_ERR_AXIS_BUSY);
            break;
        case plat::kErrorInvalidParameter:
            // A validation refusal: the first word holds the driver's DF_ERROR word.
            break;
        default:
            plat::RaiseError(error);
    }
    return 1;
}

int CVexaKORDWdmMgr::SendRecord(int nDevice, const void* in, int inSize, void* out, int outSize) {
    // The retry loop reads the status from the first word, so an output of fewer than four bytes
    // is refused before anything is sent.
    if (outSize < 4 || !out) plat::RaiseError(plat::kErrorInvalidParameter);
    const uint32_t start = plat::timeGetTime();
    for (;;) {
        // Several outcomes copy nothing back: the status must not be a stale one.
        SetFirstWord(out, 0);
        IoControl(nDevice, in, inSize, out, outSize);
        const int32_t status = FirstWord(out);
        // Only DSP_QUE_FULL is retried. The pause comes before the time check, so with a 50 ms
        // window and a 10 ms pause about five sends happen, and the last full status is returned.
        // Unsigned subtraction keeps the elapsed time right across a wrap of the millisecond
        // clock.
        if (status != DSP_QUE_FULL) return status;
        plat::Sleep(kResendPauseMs);
        if (plat::timeGetTime() - start >= g_busyWindowMs.load(std::memory_order_relaxed)) return status;
    }
}

int CVexaKORDWdmMgr::Exchange(int nDevice, const std::vector<DF_SLOT>& record, std::vector<int32_t>& reply) {
    // Both sizes are in bytes. The reply vector's length alone sets how much the driver may write
    // back.
    return SendRecord(nDevice, record.data(), static_cast<int>(record.size() * sizeof(DF_SLOT)), reply.data(),
                      static_cast<int>(reply.size() * sizeof(int32_t)));
}

int CVexaKORDWdmMgr::Query(int nDevice, int id, std::initializer_list<int> args,
                           std::initializer_list<int*> results) {
    // The record is the id followed by the arguments in order. The reply is the status word
    // followed by one word per result pointer. For example, GnGetParam540Request sends {id, axis,
    // a, b} and fills r1 from word 1 and r2 from word 2.
    std::vector<DF_SLOT> record{Slot(id)};
    for (int a : args) record.push_back(Slot(a));
    std::vector<int32_t> reply(1 + results.size(), 0);
    const int status = Exchange(nDevice, record, reply);
    size_t word = 1;
    for (int* r : results) {
        // A null result pointer still uses its reply word, so the results after it stay in their
        // positions.
        if (r) *r = reply[word];
        ++word;
    }
    return status;
}

// The record with `count` values appended one per slot and a status-only reply.
// A count outside 0..maxCount, or values missing, is refused before anything is sent.
int CVexaKORDWdmMgr::SendArray(int nDevice, std::vector<DF_SLOT> record, int count, int maxCount,
                               const int* values) {
    // Checked before anything is sent, so a refused count reaches no device.
    if (count < 0 || count > maxCount || (count > 0 && !values)) plat::RaiseError(plat::kErrorInvalidParameter);
    for (int i = 0; i < count; ++i) record.push_back(Slot(values[i]));
    std::vector<int32_t> reply(1, 0);
    return Exchange(nDevice, record, reply);
}

int CVexaKORDWdmMgr::GnGetSimulModeRequest(int nDevice, int axis, int* mode) {
    return Query(nDevice, DF_GN_GET_SIMUL_MODE, {axis}, {mode});
}
int CVexaKORDWdmMgr::GnSetCommPeriodRequest(int nDevice, int period) {
    return Query(nDevice, DF_GN_SET_COMM_PERIOD, {period}, {});
}
int CVexaKORDWdmMgr::GnGetCommPeriodRequest(int nDevice, int* period) {
    return Query(nDevice, DF_GN_GET_COMM_PERIOD, {}, {period});
}
int CVexaKORDWdmMgr::GnGetUpdateIntervalRequest(int nDevice, int* ms) {
    return Query(nDevice, DF_GN_GET_UPDATE_INTERVAL, {}, {ms});
}
int CVexaKORDWdmMgr::GnGetParam540Request(int nDevice, int axis, int a, int b, int* r1, int* r2) {
    return Query(nDevice, DF_GN_GET_PARAM_540, {axis, a, b}, {r1, r2});
}
int CVexaKORDWdmMgr::GnGetAlarmCodeRequest(int nDevice, int axis, int* code) {
    return Query(nDevice, DF_GN_GET_ALARM_CODE, {axis}, {code});
}
int CVexaKORDWdmMgr::CfgGetSoftLimitRequest(int nDevice, int axis, int* r1, int* r2, int* r3) {
    return Query(nDevice, DF_CFG_GET_SOFTLIMIT, {axis}, {r1, r2, r3});
}
int CVexaKORDWdmMgr::CfgGetSvonDevRangeRequest(int nDevice, int axis, int* r1, int* r2, int* pStatus) {
    const int status = Query(nDevice, DF_CFG_GET_SVON_DEV_RANGE, {axis}, {r1, r2});
    // The optional pStatus repeats the returned status.
    if (pStatus) *pStatus = status;
    return status;
}
int CVexaKORDWdmMgr::CfgGetVelCorrRatioRequest(int nDevice, int axis, int* ratio) {
    return Query(nDevice, DF_CFG_GET_VEL_CORR_RATIO, {axis}, {ratio});
}
int CVexaKORDWdmMgr::SxGetCorrectionRequest(int nDevice, int axis, int* r1, int* r2, int* r3, int* r4) {
    return Query(nDevice, DF_SX_GET_CORRECTION, {axis}, {r1, r2, r3, r4});
}
int CVexaKORDWdmMgr::MxMoveStartRequest(int nDevice, int count, int axisMask, const int* values) {
    // The record holds the id, the count and the axis mask, then up to 32 values, one slot each.
    return SendArray(nDevice, {Slot(DF_MX_MOVE_START), Slot(count), Slot(axisMask)}, count, 32, values);
}
int CVexaKORDWdmMgr::MxMoveToStartRequest(int nDevice, int count, int axisMask, const int* values) {
    return SendArray(nDevice, {Slot(DF_MX_MOVE_TO_START), Slot(count), Slot(axisMask)}, count, 32, values);
}
int CVexaKORDWdmMgr::IxLineStartRequest(int nDevice, int map, const int values[32]) {
    // The count is fixed at 32 here, so values must point to 32 ints whatever the map selects.
    return SendArray(nDevice, {Slot(DF_IX_LINE_START), Slot(map)}, 32, 32, values);
}
int CVexaKORDWdmMgr::IxLineToStartRequest(int nDevice, int map, const int values[32]) {
    return SendArray(nDevice, {Slot(DF_IX_LINE_TO_START), Slot(map)}, 32, 32, values);
}
int CVexaKORDWdmMgr::LtcGetConfigRequest(int nDevice, int p1, int p2, int* r1, int* r2) {
    return Query(nDevice, DF_LTC_GET_CONFIG, {p1, p2}, {r1, r2});
}
int CVexaKORDWdmMgr::GnGetABSModeRequest(int nDevice, int p1, int p2, int* mode) {
    return Query(nDevice, DF_GN_GET_ABS_MODE, {p1, p2}, {mode});
}
int CVexaKORDWdmMgr::CfgGetRingCntrRequest(int nDevice, int p1, int p2, int* r1, int* r2, int* r3) {
    return Query(nDevice, DF_CFG_GET_RING_CNTR, {p1, p2}, {r1, r2, r3});
}
int CVexaKORDWdmMgr::CfgGetRotateAxisInfoRequest(int nDevice, int axis, int* r1, int* r2) {
    return Query(nDevice, DF_CFG_GET_ROTATE_AXIS_INFO, {axis}, {r1, r2});
}
int CVexaKORDWdmMgr::PmCfgGetMioPropertyRequest(int nDevice, int node, int channel, int property, int* value) {
    return Query(nDevice, DF_NETIO_PM_CFG_GET_MIO_PROPERTY, {node, channel, property}, {value});
}
int CVexaKORDWdmMgr::PmCfgGetFilterRequest(int nDevice, int node, int channel, int* value) {
    return Query(nDevice, DF_NETIO_PM_CFG_GET_FILTER, {node, channel}, {value});
}
int CVexaKORDWdmMgr::PmCfgGetFilterABRequest(int nDevice, int p1, int p2, int p3, int* value) {
    return Query(nDevice, DF_NETIO_PM_CFG_GET_FILTER_AB, {p1, p2, p3}, {value});
}
int CVexaKORDWdmMgr::PmCfgGetInModeRequest(int nDevice, int node, int channel, int* r1, int* r2) {
    return Query(nDevice, DF_NETIO_PM_CFG_GET_IN_MODE, {node, channel}, {r1, r2});
}
int CVexaKORDWdmMgr::PmCfgGetOutModeRequest(int nDevice, int node, int channel, int* mode) {
    return Query(nDevice, DF_NETIO_PM_CFG_GET_OUT_MODE, {node, channel}, {mode});
}
int CVexaKORDWdmMgr::PmCfgGetCtrlModeRequest(int nDevice, int node, int channel, int* mode) {
    return Query(nDevice, DF_NETIO_PM_CFG_GET_CTRL_MODE, {node, channel}, {mode});
}
int CVexaKORDWdmMgr::PmCfgGetInOutRatioRequest(int nDevice, int node, int channel, int* ratio) {
    return Query(nDevice, DF_NETIO_PM_CFG_GET_IN_OUT_RATIO, {node, channel}, {ratio});
}
int CVexaKORDWdmMgr::PmCfgGetSpeedRangeRequest(int nDevice, int node, int channel, int* range) {
    return Query(nDevice, DF_NETIO_PM_CFG_GET_SPEED_RANGE, {node, channel}, {range});
}
int CVexaKORDWdmMgr::PmCfgGetSpeedPatternRequest(int nDevice, int node, int channel, int* r1, int* r2, int* r3,
                                                 int* r4) {
    return Query(nDevice, DF_NETIO_PM_CFG_GET_SPEED_PATTERN, {node, channel}, {r1, r2, r3, r4});
}
int CVexaKORDWdmMgr::PmCfgGetSoftLimitRequest(int nDevice, int node, int channel, int* r1, int* r2, int* r3) {
    return Query(nDevice, DF_NETIO_PM_CFG_GET_SOFT_LIMIT, {node, channel}, {r1, r2, r3});
}
int CVexaKORDWdmMgr::PmCfgGetRingCntrRequest(int nDevice, int p1, int p2, int p3, int* r1, int* r2) {
    return Query(nDevice, DF_NETIO_PM_CFG_GET_RING_CNTR, {p1, p2, p3}, {r1, r2});
}
int CVexaKORDWdmMgr::PmCfgGetVelCorrRatioRequest(int nDevice, int node, int channel, int* ratio) {
    return Query(nDevice, DF_NETIO_PM_CFG_GET_VEL_CORR_RATIO, {node, channel}, {ratio});
}
int CVexaKORDWdmMgr::PmCfgGetSeqModeRequest(int nDevice, int node, int* mode) {
    return Query(nDevice, DF_NETIO_PM_CFG_GET_SEQ_MODE, {node}, {mode});
}
int CVexaKORDWdmMgr::PmHomeGetConfigRequest(int nDevice, int node, int channel, int* r1, int* r2, int* r3, int* r4,
                                            int* r5) {
    return Query(nDevice, DF_NETIO_PM_HOME_GET_CONFIG, {node, channel}, {r1, r2, r3, r4, r5});
}
int CVexaKORDWdmMgr::PmHomeGetPosClrModeRequest(int nDevice, int node, int channel, int* mode) {
    return Query(nDevice, DF_NETIO_PM_HOME_GET_POS_CLR_MODE, {node, channel}, {mode});
}
int CVexaKORDWdmMgr::PmHomeGetSpeedPatternRequest(int nDevice, int node, int channel, int* r1, int* r2, int* r3,
                                                  int* r4, int* r5) {
    return Query(nDevice, DF_NETIO_PM_HOME_GET_SPEED_PATTERN, {node, channel}, {r1, r2, r3, r4, r5});
}
int CVexaKORDWdmMgr::PmSxGetSpeedRatioRequest(int nDevice, int node, int channel, int* r1, int* r2, int* r3,
                                              int* r4) {
    return Query(nDevice, DF_NETIO_PM_SX_GET_SPEED_RATIO, {node, channel}, {r1, r2, r3, r4});
}
int CVexaKORDWdmMgr::PmSxGetTargetPosRequest(int nDevice, int node, int channel, int* pos) {
    return Query(nDevice, DF_NETIO_PM_SX_GET_TARGET_POS, {node, channel}, {pos});
}
int CVexaKORDWdmMgr::PmSxGetOptIniSpeedRequest(int nDevice, int node, int channel, int* speed) {
    return Query(nDevice, DF_NETIO_PM_SX_GET_OPT_INI_SPEED, {node, channel}, {speed});
}
int CVexaKORDWdmMgr::PmSxGetOptRdpOffsetRequest(int nDevice, int node, int channel, int* offset) {
    return Query(nDevice, DF_NETIO_PM_SX_GET_OPT_RDP_OFFSET, {node, channel}, {offset});
}
int CVexaKORDWdmMgr::PmSxGetCorrectionRequest(int nDevice, int node, int channel, int* r1, int* r2, int* r3,
                                              int* r4) {
    return Query(nDevice, DF_NETIO_PM_SX_GET_CORRECTION, {node, channel}, {r1, r2, r3, r4});
}
int CVexaKORDWdmMgr::PmSxGetOptSyncModeRequest(int nDevice, int node, int channel, int* r1, int* r2, int* r3) {
    return Query(nDevice, DF_NETIO_PM_SX_GET_OPT_SYNC_MODE, {node, channel}, {r1, r2, r3});
}
int CVexaKORDWdmMgr::PmSxGetOptSyncOutRequest(int nDevice, int node, int channel, int* r1, int* r2, int* r3) {
    return Query(nDevice, DF_NETIO_PM_SX_GET_OPT_SYNC_OUT, {node, channel}, {r1, r2, r3});
}
int CVexaKORDWdmMgr::PmMxMoveStartRequest(int nDevice, int node, int count, int channelMask, const int* values) {
    // The pulse-module form: the node comes before the count, and at most 2 values follow, one per
    // channel.
    return SendArray(nDevice, {Slot(DF_NETIO_PM_MX_MOVE_START), Slot(node), Slot(count), Slot(channelMask)}, count,
                     2, values);
}
int CVexaKORDWdmMgr::PmMxMoveToStartRequest(int nDevice, int node, int count, int channelMask, const int* values) {
    return SendArray(nDevice, {Slot(DF_NETIO_PM_MX_MOVE_TO_START), Slot(node), Slot(count), Slot(channelMask)},
                     count, 2, values);
}
int CVexaKORDWdmMgr::PmIxGetVelCorrModeRequest(int nDevice, int p1, int p2, int* r1, int* r2) {
    return Query(nDevice, DF_NETIO_PM_IX_GET_VEL_CORR_MODE, {p1, p2}, {r1, r2});
}
int CVexaKORDWdmMgr::PmIxGetSpeedPatternRequest(int nDevice, int p1, int p2, int* r1, int* r2, int* r3, int* r4,
                                                int* r5) {
    return Query(nDevice, DF_NETIO_PM_IX_GET_SPEED_PATTERN, {p1, p2}, {r1, r2, r3, r4, r5});
}
int CVexaKORDWdmMgr::PmIxLineStartRequest(int nDevice, int p1, int p2, const int values[2]) {
    // Always sends exactly two values; a null values pointer is refused by SendArray.
    return SendArray(nDevice, {Slot(DF_NETIO_PM_IX_LINE_START), Slot(p1), Slot(p2)}, 2, 2, values);
}
int CVexaKORDWdmMgr::PmIxLineToStartRequest(int nDevice, int p1, int p2, const int values[2]) {
    return SendArray(nDevice, {Slot(DF_NETIO_PM_IX_LINE_TO_START), Slot(p1), Slot(p2)}, 2, 2, values);
}
int CVexaKORDWdmMgr::PmOverrideMoveRequest(int nDevice, int p1, int p2, int p3, int p4, int* result) {
    return Query(nDevice, DF_NETIO_PM_OVERRIDE_MOVE, {p1, p2, p3, p4}, {result});
}
int CVexaKORDWdmMgr::PmOverrideMoveToRequest(int nDevice, int p1, int p2, int p3, int p4, int* result) {
    return Query(nDevice, DF_NETIO_PM_OVERRIDE_MOVE_TO, {p1, p2, p3, p4}, {result});
}
int CVexaKORDWdmMgr::PmLtcIsLatchedRequest(int nDevice, int node, int channel, int* latched) {
    return Query(nDevice, DF_NETIO_PM_LTC_IS_LATCHED, {node, channel}, {latched});
}
int CVexaKORDWdmMgr::PmLtcReadLatchRequest(int nDevice, int p1, int p2, int p3, int* value) {
    return Query(nDevice, DF_NETIO_PM_LTC_READ_LATCH, {p1, p2, p3}, {value});
}
int CVexaKORDWdmMgr::AdvFwGetSystemStateRequest(int nDevice) {
    // Returns only the status word; no result words are read.
    return Query(nDevice, DF_AV_FW_GET_SYSTEM_STATE, {}, {});
}
int CVexaKORDWdmMgr::AdvFwDnFrameVerifyRequest(int nDevice, int frameWord, int count, const int* words) {
    // Up to 1028 words follow the frame word and the count.
    return SendArray(nDevice, {Slot(DF_AV_FW_DN_FRAME_VERIFY), Slot(frameWord), Slot(count)}, count, 1028, words);
}
int CVexaKORDWdmMgr::AdvFwGetVersionRequest(int nDevice, int* r1, int* r2, int* r3) {
    // The two version words come back swapped: r1 receives the second reply word and r2 the first.
    // r3 repeats the status.
    int w1 = 0, w2 = 0;
    const int status = Query(nDevice, DF_AV_FW_GET_VER, {}, {&w1, &w2});
    if (r1) *r1 = w2;
    if (r2) *r2 = w1;
    if (r3) *r3 = status;
    return status;
}
int CVexaKORDWdmMgr::AdvQBNodeCfgReadRequest(int nDevice, int* v1, int* v2, int t1[16], int t2[16], int t3[16]) {
    std::vector<DF_SLOT> record{Slot(DF_AV_QB_NODECFG_READ)};
    // 51 words: the status, the two values, then three tables of 16 words each, in the order t1,
    // t2, t3.
    std::vector<int32_t> reply(1 + 2 + 3 * 16, 0);  // 204 bytes
    const int status = Exchange(nDevice, record, reply);
    if (v1) *v1 = reply[1];
    if (v2) *v2 = reply[2];
    int* tables[3] = {t1, t2, t3};
    for (int t = 0; t < 3; ++t)
        if (tables[t]) std::memcpy(tables[t], &reply[3 + 16 * t], 16 * sizeof(int32_t));
    return status;
}
int CVexaKORDWdmMgr::AdvQBNodeCfgWriteRequest(int nDevice, int v1, int v2, const int t1[16], const int t2[16],
                                              const int t3[16]) {
    // All three tables are required here, unlike the read, so the record always holds the id, two
    // values and 48 table slots.
    if (!t1 || !t2 || !t3) plat::RaiseError(plat::kErrorInvalidParameter);
    std::vector<DF_SLOT> record{Slot(DF_AV_QB_NODECFG_WRITE), Slot(v1), Slot(v2)};  // 408 bytes in all
    for (const int* t : {t1, t2, t3})
        for (int i = 0; i < 16; ++i) record.push_back(Slot(t[i]));
    std::vector<int32_t> reply(1, 0);
    return Exchange(nDevice, record, reply);
}
int CVexaKORDWdmMgr::AdvGetCmdAckModeRequest(int nDevice, int* mode) {
    return Query(nDevice, DF_AV_GET_CMDACKMODE, {}, {mode});
}

int CVexaKORDWdmMgr::LmxStartRequest(int nDevice, int list, int arg, int axisMask, int* pStatus) {
    // A fixed-size slot array whose unused slots start at zero. It goes through Control with its
    // own code, so no DSP_QUE_FULL retry happens and the status word is not zeroed by SendRecord.
    DF_SLOT slots[DF_REQUEST_SLOTS] = {Slot(list), Slot(arg), Slot(axisMask)};
    int32_t status = 0;
    Control(IOCTL_TEST_LMXSTART, nDevice, slots, DF_REQUEST_SIZE, &status, sizeof status);
    if (pStatus) *pStatus = status;
    // Returns 1 whatever the status; the driver's word reaches the caller only through pStatus.
    return 1;
}

int CVexaKORDWdmMgr::IxHelOnceStartRequest(int nDevice, int map, int p0, int p1, int p2, int arg, int* pStatus) {
    // Built the same way as LmxStartRequest: five leading slots, the rest zero, and a single
    // attempt through Control.
    DF_SLOT slots[DF_REQUEST_SLOTS] = {Slot(map), Slot(p0), Slot(p1), Slot(p2), Slot(arg)};
    int32_t status = 0;
    Control(IOCTL_TEST_HELICALONCE, nDevice, slots, DF_REQUEST_SIZE, &status, sizeof status);
    if (pStatus) *pStatus = status;
    return 1;
}

// A 64-bit library talks to a 64-bit driver: the slots never need widening.
int CVexaKORDWdmMgr::IsWow64() {
    int expected = -1;
    // Stores 0 only when the flag is still -1, so any number of constructors settle it once. Every
    // later call returns the stored value.
    g_isWow64.compare_exchange_strong(expected, 0);
    return g_isWow64.load();
}

// Relaxed order is enough here: the window is a single value read by itself, and no other data
// depends on it.
void CVexaKORDWdmMgr::SetBusyWindowForTest(uint32_t ms) { g_busyWindowMs.store(ms, std::memory_order_relaxed); }

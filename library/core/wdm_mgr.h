// The device transport: the library's only path to the driver. Finds the
// driver's devices by their interface class, opens one handle per board for
// overlapped I/O and sends function-id requests, resending every 5 ms for up to
// 5 s while the DSP reports its command queue full.
//
// A request record is a row of 8-byte slots: slot 0 the function id, then one
// slot per argument, a 32-bit integer in the low half (high half zero) or a
// caller's address whole. The reply's first word is the status.
#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <type_traits>
#include <vector>

#include "platform/device_io.h"
#include "trovan/protocol.h"

using BOOL = int;
using HANDLE = plat::DeviceHandle;
constexpr HANDLE INVALID_HANDLE_VALUE = plat::kInvalidHandle;

static_assert(sizeof(DF_SLOT) == 8, "the driver's slots are 8 bytes");

class CVexaKORDWdmMgr {
public:
    static constexpr int kMaxDevices = 20;
    static constexpr uint32_t kResendPauseMs = 5;
    static constexpr uint32_t kResendWindowMs = 5000;

    CVexaKORDWdmMgr();
    virtual ~CVexaKORDWdmMgr();
    CVexaKORDWdmMgr(const CVexaKORDWdmMgr&) = delete;
    CVexaKORDWdmMgr& operator=(const CVexaKORDWdmMgr&) = delete;

    // Finds and opens the devices (at most 20); TRUE when at least one interface
    // was found. A device that fails to open keeps its index with an invalid
    // handle and leaves its error in *pLastOpenError. Opening again while open
    // only reports the stored count. The first argument is not read. Standard
    // error names what was not found or could not be opened, and why.
    BOOL OpenDevices(int reserved, int* pLastOpenError, int* pCount);
    // Closes the handles; the device count is kept. Returns 1.
    int CloseDevices();
    // The first step of CloseDevices on its own: requests that start from now on
    // find the devices closed (4319), while the handles stay open.
    void EndSession();
    // Whether the open devices cannot serve any more: a handle whose connection the
    // host closed (it stopped, or the board was removed) or that never opened.
    // False when not open.
    bool ConnectionLost() const;
    // In a forked child: the handles are the parent's. Forgets them without closing
    // anything, so that the child is as after CloseDevices.
    void ForgetInheritedDevices();

    // One device I/O control call with IOCTL_VEXAKORD_REQUEST. Raises 4319 when not
    // open (a handle that an unload closed under the call counts as not open), 6 for
    // a device whose open failed, the device error for any failure other than a
    // cancellation (−60 written into the reply's first word) or a validation
    // refusal (ERROR_INVALID_PARAMETER: the reply's first word holds the DF_ERROR
    // word). Returns 1.
    int IoControl(int nDevice, const void* in, int inSize, void* out, int outSize);

    // The generic senders: DF_REQUEST_SIZE bytes with the function id in slot 0
    // and the arguments (32-bit integers or pointers) in slots 1 and up, in call
    // order; the reply is a 4-byte status, or the caller's buffer. Both return
    // the reply's first word.
    template <class... Args>
    int SendRequest(int nDevice, int nFuncId, Args... args) {
        int32_t status = 0;
        return SendRequestEx(nDevice, &status, sizeof status, nFuncId, args...);
    }
    template <class... Args>
    int SendRequestEx(int nDevice, void* out, int outSize, int nFuncId, Args... args) {
        static_assert(sizeof...(Args) <= kMaxGenericArgs, "a generic request carries at most 12 arguments");
        static_assert(sizeof...(Args) < kMaxGenericArgs || !LastIsPointer<Args...>(),
                      "the 12th slot has room for a 32-bit integer only");
        DF_SLOT slots[DF_REQUEST_SLOTS] = {};
        slots[0] = ToSlot(nFuncId);
        [[maybe_unused]] int i = 1;
        ((slots[i++] = ToSlot(args)), ...);
        return SendRecord(nDevice, slots, DF_REQUEST_SIZE, out, outSize);
    }

    // Sends a record that the caller built (inSize bytes) and receives outSize
    // bytes, with the busy resend. Returns the reply's first word.
    int SendRecord(int nDevice, const void* in, int inSize, void* out, int outSize);

    // The typed senders: each sends its record, copies reply words 1, 2, ... into
    // its results (whatever the status; 0 when the reply carried none) and
    // returns the status word.
    int GnGetSimulModeRequest(int nDevice, int axis, int* mode);
    int GnSetCommPeriodRequest(int nDevice, int period);
    int GnGetCommPeriodRequest(int nDevice, int* period);
    int GnGetUpdateIntervalRequest(int nDevice, int* ms);
    int GnGetParam540Request(int nDevice, int axis, int a, int b, int* r1, int* r2);
    int GnGetAlarmCodeRequest(int nDevice, int axis, int* code);
    int CfgGetSoftLimitRequest(int nDevice, int axis, int* r1, int* r2, int* r3);
    // The status word also goes to *pStatus.
    int CfgGetSvonDevRangeRequest(int nDevice, int axis, int* r1, int* r2, int* pStatus);
    int CfgGetVelCorrRatioRequest(int nDevice, int axis, int* ratio);
    int SxGetCorrectionRequest(int nDevice, int axis, int* r1, int* r2, int* r3, int* r4);
    // count values (0 to 32) follow the count and the axis mask.
    int MxMoveStartRequest(int nDevice, int count, int axisMask, const int* values);
    int MxMoveToStartRequest(int nDevice, int count, int axisMask, const int* values);
    // The 32 entries of the list, those past the map's axes set to 0 by the caller.
    int IxLineStartRequest(int nDevice, int map, const int values[32]);
    int IxLineToStartRequest(int nDevice, int map, const int values[32]);
    int LtcGetConfigRequest(int nDevice, int p1, int p2, int* r1, int* r2);
    int GnGetABSModeRequest(int nDevice, int p1, int p2, int* mode);
    int CfgGetRingCntrRequest(int nDevice, int p1, int p2, int* r1, int* r2, int* r3);
    int CfgGetRotateAxisInfoRequest(int nDevice, int axis, int* r1, int* r2);
    int PmCfgGetMioPropertyRequest(int nDevice, int node, int channel, int property, int* value);
    int PmCfgGetFilterRequest(int nDevice, int node, int channel, int* value);
    int PmCfgGetFilterABRequest(int nDevice, int p1, int p2, int p3, int* value);
    int PmCfgGetInModeRequest(int nDevice, int node, int channel, int* r1, int* r2);
    int PmCfgGetOutModeRequest(int nDevice, int node, int channel, int* mode);
    int PmCfgGetCtrlModeRequest(int nDevice, int node, int channel, int* mode);
    int PmCfgGetInOutRatioRequest(int nDevice, int node, int channel, int* ratio);
    int PmCfgGetSpeedRangeRequest(int nDevice, int node, int channel, int* range);
    int PmCfgGetSpeedPatternRequest(int nDevice, int node, int channel, int* r1, int* r2, int* r3, int* r4);
    int PmCfgGetSoftLimitRequest(int nDevice, int node, int channel, int* r1, int* r2, int* r3);
    int PmCfgGetRingCntrRequest(int nDevice, int p1, int p2, int p3, int* r1, int* r2);
    int PmCfgGetVelCorrRatioRequest(int nDevice, int node, int channel, int* ratio);
    int PmCfgGetSeqModeRequest(int nDevice, int node, int* mode);
    int PmHomeGetConfigRequest(int nDevice, int node, int channel, int* r1, int* r2, int* r3, int* r4, int* r5);
    int PmHomeGetPosClrModeRequest(int nDevice, int node, int channel, int* mode);
    int PmHomeGetSpeedPatternRequest(int nDevice, int node, int channel, int* r1, int* r2, int* r3, int* r4,
                                     int* r5);
    int PmSxGetSpeedRatioRequest(int nDevice, int node, int channel, int* r1, int* r2, int* r3, int* r4);
    int PmSxGetTargetPosRequest(int nDevice, int node, int channel, int* pos);
    int PmSxGetOptIniSpeedRequest(int nDevice, int node, int channel, int* speed);
    int PmSxGetOptRdpOffsetRequest(int nDevice, int node, int channel, int* offset);
    int PmSxGetCorrectionRequest(int nDevice, int node, int channel, int* r1, int* r2, int* r3, int* r4);
    int PmSxGetOptSyncModeRequest(int nDevice, int node, int channel, int* r1, int* r2, int* r3);
    int PmSxGetOptSyncOutRequest(int nDevice, int node, int channel, int* r1, int* r2, int* r3);
    // count values (0 to 2) follow the node, the count and the channel mask.
    int PmMxMoveStartRequest(int nDevice, int node, int count, int channelMask, const int* values);
    int PmMxMoveToStartRequest(int nDevice, int node, int count, int channelMask, const int* values);
    int PmIxGetVelCorrModeRequest(int nDevice, int p1, int p2, int* r1, int* r2);
    int PmIxGetSpeedPatternRequest(int nDevice, int p1, int p2, int* r1, int* r2, int* r3, int* r4, int* r5);
    int PmIxLineStartRequest(int nDevice, int p1, int p2, const int values[2]);
    int PmIxLineToStartRequest(int nDevice, int p1, int p2, const int values[2]);
    int PmOverrideMoveRequest(int nDevice, int p1, int p2, int p3, int p4, int* result);
    int PmOverrideMoveToRequest(int nDevice, int p1, int p2, int p3, int p4, int* result);
    int PmLtcIsLatchedRequest(int nDevice, int node, int channel, int* latched);
    int PmLtcReadLatchRequest(int nDevice, int p1, int p2, int p3, int* value);
    // The status word is also the result.
    int AdvFwGetSystemStateRequest(int nDevice);
    // count words (0 to 1028) follow the frame word and the count; the status word is also the result.
    int AdvFwDnFrameVerifyRequest(int nDevice, int frameWord, int count, const int* words);
    // In reverse order: *r1 = reply word 2, *r2 = word 1, *r3 = word 0 (the status).
    int AdvFwGetVersionRequest(int nDevice, int* r1, int* r2, int* r3);
    // Two values, then the three 16-entry tables.
    int AdvQBNodeCfgReadRequest(int nDevice, int* v1, int* v2, int t1[16], int t2[16], int t3[16]);
    int AdvQBNodeCfgWriteRequest(int nDevice, int v1, int v2, const int t1[16], const int t2[16], const int t3[16]);
    int AdvGetCmdAckModeRequest(int nDevice, int* mode);

    // The senders of the control codes without a function id; no busy resend. Both
    // return 1 and write the reply's status word to *pStatus when it is given (−60
    // for a request the driver cancelled).
    int LmxStartRequest(int nDevice, int list, int arg, int axisMask, int* pStatus = nullptr);
    int IxHelOnceStartRequest(int nDevice, int map, int p0, int p1, int p2, int arg, int* pStatus = nullptr);

    // 1 when a 32-bit build of the library talks to a 64-bit driver; never here.
    static int IsWow64();

    // Test seam: shortens the busy resend window. Never used by the product.
    static void SetBusyWindowForTest(uint32_t ms);

    // The session. Loads and unloads change it one at a time (the caller sees to
    // that), while exports on other threads read it: every field is read and written
    // whole. OpenDevices sets the handles before it sets m_bOpened; CloseDevices
    // clears m_bOpened before it takes the handles away.
    std::atomic<HANDLE> m_hDevice[kMaxDevices];
    std::atomic<int> m_nDeviceCount;
    std::atomic<int> m_bOpened;
    // Changes with every OpenDevices that opens and every CloseDevices: what an
    // export learnt of one session is not used in another.
    std::atomic<unsigned> m_nSession{0};

private:
    static constexpr int kMaxGenericArgs = DF_REQUEST_SLOTS - 1;

    template <class T>
    static DF_SLOT ToSlot(T v) {
        if constexpr (std::is_pointer_v<T>) {
            return reinterpret_cast<DF_SLOT>(v);
        } else if constexpr (std::is_null_pointer_v<T>) {
            return 0;
        } else if constexpr (std::is_enum_v<T>) {
            return ToSlot(static_cast<std::underlying_type_t<T>>(v));
        } else {
            static_assert(std::is_integral_v<T> && sizeof(T) <= 4, "a slot carries a 32-bit integer or a pointer");
            return static_cast<uint32_t>(v);
        }
    }
    template <class... Args>
    static constexpr bool LastIsPointer() {
        bool last = false;
        ((last = std::is_pointer_v<Args> || std::is_null_pointer_v<Args>), ...);
        return last;
    }

    int Control(uint32_t code, int nDevice, const void* in, int inSize, void* out, int outSize);
    // {id, args...} with the reply words 1, 2, ... copied into results.
    int Query(int nDevice, int id, std::initializer_list<int> args, std::initializer_list<int*> results);
    // A record of slots with a reply of `replyWords` words (zero-filled first).
    int Exchange(int nDevice, const std::vector<DF_SLOT>& record, std::vector<int32_t>& reply);
    int SendArray(int nDevice, std::vector<DF_SLOT> record, int count, int maxCount, const int* values);
};

extern CVexaKORDWdmMgr& g_WdmMgr;

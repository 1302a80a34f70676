// The board-service exports: node configuration, command-acknowledge mode, the steps
// of a firmware update, servo-drive parameters and device identification.
//
// Exports whose reply status is otherwise not examined still return a failed request:
// a status that maps to a negative value (a driver refusal, −5, −6, −60) is returned
// without an exit line; a DSP's own reply word does not decide their result.
#include <cstdint>
#include <cstring>

#include "core/api_frame.h"
#include "core/request_failure.h"
#include "core/func_index.h"
#include "core/kord_log.h"
#include "core/wdm_mgr.h"
#include "platform/errors.h"
#include "trovan/trovan.h"

namespace {

// These are the frame-type words AdvFwDnFrame accepts (first, next, last) and the only one
// AdvFwDnFrameVerify accepts. Any other value raises invalid parameter.
constexpr int kFrameFirst = 0xA001, kFrameNext = 0xA010, kFrameLast = 0xA100, kFrameVerify = 0x5010;
// This bounds the word count of a verify frame only; AdvFwDnFrame checks just count >= 1.
constexpr int kMaxFrameWords = 1028;
// Axes run 0 to 31 in the servo and device-identification exports.
constexpr int kAxes = 32;
// Parameter data is at most one 32-bit word, the size that ParamValue packs.
constexpr int kMaxDataSize = 4;
// The parameter read reply is two 32-bit words: reply[0] is logged as the reply's first word, and
// reply[1] holds the value bytes.
constexpr int kParamReplyBytes = 8;
// This is the largest device-identification length; its reply is one leading word plus 16 data
// words.
constexpr int kDeviceIdBytes = 64;

void Require(bool ok) {
    if (!ok) plat::RaiseError(plat::kErrorInvalidParameter);
}
void RequireFlag(int value) { Require(value == 0 || value == 1); }

// The low 32 bits of an address, as the "0x%x" and "0x%08x" fields print it.
unsigned Low32(const void* p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }

// A status-only request whose mapped status is the result.
template <class... Args>
int MappedRequest(api::Frame& f, int dev, int id, Args... args) {
    // Returns Map's result. Callers treat any nonzero value as failure and return f.nError without
    // an exit line.
    return f.Map(g_WdmMgr.SendRequest(dev, id, args...));
}

}  // namespace

// ---- node configuration ---------------------------------------------------------------

int AdvQWNodeCfgRead(int board, int* value1, int* value2, int* id_table, int* crdlen_table, int* slv_type) {
    api::Frame f("AdvQBNodeCfgRead", FI_AdvQWNodeCfgRead);
    const void *p1 = value1, *p2 = value2, *p3 = id_table, *p4 = crdlen_table, *p5 = slv_type;
    return f.Run(
        [&] {
            const int dev = f.Board(board);
            // All five outputs are required. They are checked after the board, so an unknown board
            // is reported ahead of a null pointer.
            Require(value1 && value2 && id_table && crdlen_table && slv_type);
            f.Entry("(%p,%p,%p,%p,%p)", p1, p2, p3, p4, p5);
            const int status = g_WdmMgr.AdvQBNodeCfgReadRequest(dev, value1, value2, id_table, crdlen_table, slv_type);
            // Only a status that maps below zero ends here, with that mapped value; for example, a
            // status mapping to -6 returns -6. A non-negative reply word gives 0, so it falls
            // through to the exit line and the result is f.nLastError.
            if (const int failed = api::FailedRequest(status)) return failed;
            // The three tables are not printed; only the two scalars that the driver wrote appear.
            f.Exit("(%d,%d,<Id_table>,<Crdlen_table>,<Slv_type>)", *value1, *value2);
            return f.nLastError;
        },
        "(%p,%p,%p,%p,%p)", p1, p2, p3, p4, p5);
}

int AdvQWNodeCfgWrite(int board, int value1, int value2, int* id_table, int* crdlen_table, int* slv_type) {
    api::Frame f("AdvQBNodeCfgWrite", FI_AdvQWNodeCfgWrite);
    const void *p3 = id_table, *p4 = crdlen_table, *p5 = slv_type;
    return f.Run(
        [&] {
            const int dev = f.Board(board);
            // Zero in either scalar raises invalid parameter; the tables' contents are not checked
            // here.
            Require(value1 != 0 && value2 != 0);
            Require(id_table && crdlen_table && slv_type);
            f.Entry("(%d,%d,%p,%p,%p)", value1, value2, p3, p4, p5);
            const int status = g_WdmMgr.AdvQBNodeCfgWriteRequest(dev, value1, value2, id_table, crdlen_table, slv_type);
            if (const int failed = api::FailedRequest(status)) return failed;
            f.Exit("(%d,%d,<Id_table>,<Crdlen_table>,<Slv_type>)", value1, value2);
            return f.nLastError;
        },
        "(%d,%d,%p,%p,%p)", value1, value2, p3, p4, p5);
}

// ---- command-acknowledge mode -----------------------------------------------------------

int AdvSetCmdAckMode(int board, int mode) {
    api::Frame f("AdvSetCmdAckMode", FI_AdvSetCmdAckMode);
    return f.Run(
        [&] {
            // The entry line is written before the board check, so even an unknown board leaves an
            // entry line. Mode is passed to the driver unchecked.
            f.Entry("(%d)", mode);
            const int dev = f.Board(board);
            if (MappedRequest(f, dev, DF_AV_SET_CMDACKMODE, mode)) return f.nError;
            f.Exit("(%d)", mode);
            return f.nLastError;
        },
        "(%d)", mode);
}

int AdvGetCmdAckMode(int board, int* mode) {
    api::Frame f("AdvGetCmdAckMode", FI_AdvGetCmdAckMode);
    const void* p = mode;
    return f.Run(
        [&] {
            const int dev = f.Board(board);
            Require(mode);
            f.Entry("(%p)", p);
            // The driver's reply decides only failure: a negative mapped status is returned;
            // otherwise *mode is printed and nLastError is returned.
            if (const int failed = api::FailedRequest(g_WdmMgr.AdvGetCmdAckModeRequest(dev, mode))) return failed;
            f.Exit("(%d)", *mode);
            return f.nLastError;
        },
        "(%p)", p);
}

// ---- firmware update --------------------------------------------------------------------

int AdvFwGetVersion(int board, unsigned* first, unsigned* second) {
    api::Frame f("AdvFwGetVersion", FI_AdvFwGetVersion);
    const void *p1 = first, *p2 = second;
    return f.Run(
        [&] {
            const int dev = f.Board(board);
            Require(first);
            Require(second);
            f.Entry("(%p,%p)", p1, p2);
            // The request's own return value is not used; its status comes back through the last
            // argument. That argument starts at 0, so a status left untouched counts as success.
            int word2 = 0, word1 = 0, status = 0;
            g_WdmMgr.AdvFwGetVersionRequest(dev, &word2, &word1, &status);
            *first = static_cast<unsigned>(word2);
            *second = static_cast<unsigned>(word1);
            // Both outputs are already stored above before the status is examined, so the caller's
            // words are written even when the request failed.
            if (const int failed = api::FailedRequest(status)) return failed;
            f.Exit("(0x%08x,0x%08x)", *first, *second);
            return f.nLastError;
        },
        "(%p,%p)", p1, p2);
}

int AdvFwGetSystemState(int board, int* state) {
    api::Frame f("AdvFwGetSystemState", FI_AdvFwGetSystemState);
    const void* p = state;
    return f.Run(
        [&] {
            const int dev = f.Board(board);
            Require(state);
            f.Entry("(%p)", p);
            *state = g_WdmMgr.AdvFwGetSystemStateRequest(dev);
            // The state is whatever the request returned, stored without any status mapping, so
            // this export's result comes only from f.nLastError.
            f.Exit("(%d)", *state);
            return f.nLastError;
        },
        "(%p)", p);
}

int AdvFwDnFrame(int board, int frameType, int* words, int count) {
    api::Frame f("AdvFwDnFrame", FI_AdvFwDnFrame);
    const unsigned w = Low32(words);
    return f.Run(
        [&] {
            const int dev = f.Board(board);
            Require(frameType == kFrameFirst || frameType == kFrameNext || frameType == kFrameLast);
            Require(words);
            // Count has only a lower bound here; the word count is passed on as given.
            Require(count >= 1);
            f.Entry("(%d,0x%08x,%d)", frameType, w, count);
            const int status = g_WdmMgr.SendRequest(dev, DF_AV_FW_DN_FRAME, frameType, words, count);
            // These four statuses end the export with 0 before Map and without an exit line; any
            // other status goes through Map.
            if (status == 20 || status == 21 || status == 22 || status == 24) return 0;
            if (f.Map(status)) return f.nError;
            f.Exit("(%d,0x%08x,%d)", frameType, w, count);
            return f.nLastError;
        },
        "(%d,0x%08x,%d)", frameType, w, count);
}

int AdvFwDnFrameVerify(int board, int frameType, int* words, int count) {
    api::Frame f("AdvFwDnFrameVerify", FI_AdvFwDnFrameVerify);
    const unsigned w = Low32(words);
    return f.Run(
        [&] {
            const int dev = f.Board(board);
            Require(frameType == kFrameVerify);
            Require(words);
            Require(count >= 1 && count <= kMaxFrameWords);
            f.Entry("(%d,0x%08x,%d)", frameType, w, count);
            // The verify request's result is returned as it comes, with no mapping, and the exit
            // line is written whatever it is.
            const int result = g_WdmMgr.AdvFwDnFrameVerifyRequest(dev, frameType, count, words);
            f.Exit("(%d,0x%08x,%d)", frameType, w, count);
            return result;
        },
        "(%d,0x%08x,%d)", frameType, w, count);
}

int AdvFwSystemReset(int board, int reset) {
    api::Frame f("AdvFwSystemReset", FI_AdvFwSystemReset);
    return f.Run(
        [&] {
            // As in AdvSetCmdAckMode, the entry line precedes the board check, and reset is passed
            // unchecked.
            f.Entry("(%d)", reset);
            const int dev = f.Board(board);
            if (MappedRequest(f, dev, DF_AV_FW_SYSTEM_RESET, reset)) return f.nError;
            f.Exit("(%d)", reset);
            return f.nLastError;
        },
        "(%d)", reset);
}

int AdvFwSetFwuBit(int board, int bit, int value) {
    api::Frame f("AdvFwSetFwuBit", FI_AdvFwSetFwuBit);
    return f.Run(
        [&] {
            const int dev = f.Board(board);
            // Both bit and value must be 0 or 1; a 2 in either raises before the entry line.
            RequireFlag(bit);
            RequireFlag(value);
            f.Entry("(%d,%d)", bit, value);
            if (MappedRequest(f, dev, DF_AV_FW_SET_FWU_BIT, bit, value)) return f.nError;
            f.Exit("(%d,%d)", bit, value);
            return f.nLastError;
        },
        "(%d,%d)", bit, value);
}

int AdvFwGetFwuBit(int board, int bit, int* value) {
    api::Frame f("AdvFwGetFwuBit", FI_AdvFwGetFwuBit);
    const void* p = value;
    return f.Run(
        [&] {
            const int dev = f.Board(board);
            RequireFlag(bit);
            Require(value);
            f.Entry("(%d,%p)", bit, p);
            // The driver writes the bit's value into *value, which is printed only after a
            // successful Map.
            if (MappedRequest(f, dev, DF_AV_FW_GET_FWU_BIT, bit, value)) return f.nError;
            f.Exit("(%d,%d)", bit, *value);
            return f.nLastError;
        },
        "(%d,%p)", bit, p);
}

int AdvFwSetBootFlag(int board, int flag) {
    api::Frame f("AdvFwSetBootFlag", FI_AdvFwSetBootFlag);
    return f.Run(
        [&] {
            const int dev = f.Board(board);
            RequireFlag(flag);
            f.Entry("(%d)", flag);
            if (MappedRequest(f, dev, DF_AV_FW_SET_BOOTFLAG, flag)) return f.nError;
            f.Exit("(%d)", flag);
            return f.nLastError;
        },
        "(%d)", flag);
}

int AdvFwGetBootFlag(int board, int* flag) {
    api::Frame f("AdvFwGetBootFlag", FI_AdvFwGetBootFlag);
    const void* p = flag;
    return f.Run(
        [&] {
            const int dev = f.Board(board);
            Require(flag);
            f.Entry("(%p)", p);
            if (MappedRequest(f, dev, DF_AV_FW_GET_BOOTFLAG, flag)) return f.nError;
            f.Exit("(%d)", *flag);
            return f.nLastError;
        },
        "(%p)", p);
}

int AdvFwUpdateMode(int board, int mode) {
    api::Frame f("AdvFwUpdateMode", FI_AdvFwUpdateMode);
    return f.Run(
        [&] {
            const int dev = f.Board(board);
            RequireFlag(mode);
            f.Entry("(%d)", mode);
            if (MappedRequest(f, dev, DF_AV_FW_UPDATE_MODE, mode)) return f.nError;
            f.Exit("(%d)", mode);
            return f.nLastError;
        },
        "(%d)", mode);
}

// ---- servo parameters and device identification -----------------------------------------
// The entry line comes first; the error line is written at the export's plain level.

namespace {

// Checks the board first, then the axis, the size and the pointer, in that order. The device comes
// back through dev, because the first failing check raises instead of returning.
void CheckServoArgs(api::Frame& f, int board, int axis, int dataSize, const void* value, int& dev) {
    dev = f.Board(board);
    Require(axis >= 0 && axis < kAxes);
    Require(dataSize >= 0 && dataSize <= kMaxDataSize);
    Require(value);
}

// The first min(dataSize, 4) bytes of the caller's value as a little-endian word; 0
// for a null value or a size outside 0 to 4. Nothing past dataSize bytes is read.
uint32_t ParamValue(int dataSize, const void* value) {
    uint32_t word = 0;
    // Only dataSize bytes are copied into a zeroed word, so the upper bytes stay 0. For dataSize 2
    // with bytes 0x34 0x12, the word is 0x1234 on a little-endian host; dataSize 0 gives 0.
    if (value != nullptr && dataSize > 0 && dataSize <= kMaxDataSize) std::memcpy(&word, value, dataSize);
    return word;
}

// ServoParamWrite and ServoParamSet: the same steps with their own id and texts.
int StoreServoParam(const char* name, int funcIndex, int id, int board, int axis, int paramNo, int dataSize,
                    const void* value) {
    api::Frame f(name, funcIndex);
    // Read in the guarded region: a value that cannot be read ends in the raised
    // line with 0 in its place.
    uint32_t shown = 0;
    return f.Run(
        [&] {
            // Computed before the checks so that both the entry line and the error line show the
            // value. ParamValue's own bounds keep this first read within dataSize bytes even
            // before CheckServoArgs runs.
            shown = ParamValue(dataSize, value);
            f.Entry("(%d, %d, %d, 0x%x)", axis, paramNo, dataSize, shown);
            int dev = 0;
            CheckServoArgs(f, board, axis, dataSize, value, dev);
            // The value is read again after the checks; this is the value sent and printed on
            // success.
            const int paramVal = static_cast<int>(ParamValue(dataSize, value));
            int32_t reply = 0;
            const int status = g_WdmMgr.SendRequestEx(dev, &reply, sizeof reply, id, axis, paramNo, dataSize, paramVal);
            if (const int failed = api::FailedRequest(status)) return failed;
            // On success the line is printed directly with the drive's reply word, and the export
            // returns 0 whatever that word holds.
            g_Log.Print(g_Log.GetFuncLevel(funcIndex), "%s (%d, %d, %d, %d) %d - -", name, axis, paramNo, dataSize,
                        paramVal, reply);
            return 0;
        },
        [&] {
            g_Log.Print(g_Log.GetFuncLevel(funcIndex), "%s (%d, %d, %d, 0x%x) %d - -", name, axis, paramNo, dataSize,
                        shown, f.nLastError);
        });
}

}  // namespace

int ServoParamRead(int board, int axis, int paramNo, int dataSize, void* value) {
    // This export's error line goes at the function level rather than the plain one.
    api::Frame f("ServoParamRead", FI_ServoParamRead, api::ErrorLineLevel::kFunctionLevel);
    const unsigned v = Low32(value);
    return f.Run(
        [&] {
            f.Entry("(%d, %d, %d, 0x%x)", axis, paramNo, dataSize, v);
            int dev = 0;
            CheckServoArgs(f, board, axis, dataSize, value, dev);
            int32_t reply[kParamReplyBytes / 4] = {};
            const int status =
                g_WdmMgr.SendRequestEx(dev, reply, sizeof reply, DF_SERVO_PARAM_READ, axis, paramNo, dataSize);
            // Eight bytes of the caller's buffer are cleared whatever dataSize is, so the buffer
            // must hold at least 8 bytes; then dataSize bytes come from reply[1]. For dataSize 2,
            // bytes 0-1 come from the reply and bytes 2-7 are zero. Both steps happen before the
            // status is examined.
            std::memset(value, 0, kParamReplyBytes);
            std::memcpy(value, &reply[1], dataSize);
            if (const int failed = api::FailedRequest(status)) return failed;
            // The success line shows the value word first, then the reply's first word.
            g_Log.Print(g_Log.GetFuncLevel(FI_ServoParamRead), "ServoParamRead (%d, %d, %d, 0x%x) %d %d - -", axis,
                        paramNo, dataSize, v, reply[1], reply[0]);
            return 0;
        },
        "(%d, %d, %d, 0x%x)", axis, paramNo, dataSize, v);
}

int ServoParamWrite(int board, int axis, int paramNo, int dataSize, const void* value) {
    return StoreServoParam("ServoParamWrite", FI_ServoParamWrite, DF_SERVO_PARAM_WRITE, board, axis, paramNo, dataSize,
                           value);
}

int ServoParamSet(int board, int axis, int paramNo, int dataSize, const void* value) {
    return StoreServoParam("ServoParamSet", FI_ServoParamSet, DF_SERVO_PARAM_SET, board, axis, paramNo, dataSize,
                           value);
}

int ServoParamValidate(int board, int axis, int arg) {
    api::Frame f("ServoParamValidate", FI_ServoParamValidate);
    return f.Run(
        [&] {
            // The entry line comes before the board check; arg is passed to the driver unchecked.
            f.Entry("(%d, %d)", axis, arg);
            const int dev = f.Board(board);
            Require(axis >= 0 && axis < kAxes);
            int32_t reply = 0;
            const int status = g_WdmMgr.SendRequestEx(dev, &reply, sizeof reply, DF_SERVO_PARAM_VALIDATE, axis, arg);
            if (const int failed = api::FailedRequest(status)) return failed;
            g_Log.Print(g_Log.GetFuncLevel(FI_ServoParamValidate), "ServoParamValidate (%d, %d) %d - -", axis, arg,
                        reply);
            // Returns 0 on any request that did not fail; the reply word appears only in the log
            // line.
            return 0;
        },
        [&] {
            // This callable writes the error line with f.nLastError in place of a trailing format.
            g_Log.Print(g_Log.GetFuncLevel(FI_ServoParamValidate), "ServoParamValidate (%d, %d) %d - -", axis, arg,
                        f.nLastError);
        });
}

int AdvDeviceIDRead(int board, int axis, int arg2, int arg3, int length, void* buffer) {
    api::Frame f("AdvDeviceIDRead", FI_AdvDeviceIDRead, api::ErrorLineLevel::kFunctionLevel);
    const unsigned b = Low32(buffer);
    return f.Run(
        [&] {
            f.Entry("(%d, %d, %d, %d, 0x%x)", axis, arg2, arg3, length, b);
            const int dev = f.Board(board);
            Require(axis >= 0 && axis < kAxes);
            // Length runs 0 to 64 bytes; a length of 0 copies nothing into buffer.
            Require(length >= 0 && length <= kDeviceIdBytes);
            Require(buffer);
            int32_t reply[1 + kDeviceIdBytes / 4] = {};
            // The request's status is not examined: the result is reply[0] as the driver left it,
            // starting from zero, and the copy from reply[1] happens in every case.
            g_WdmMgr.SendRequestEx(dev, reply, sizeof reply, DF_AV_DEVICEID_READ, axis, arg2, arg3, length);
            std::memcpy(buffer, &reply[1], length);
            g_Log.Print(g_Log.GetFuncLevel(FI_AdvDeviceIDRead), "AdvDeviceIDRead (%d, %d, %d, %d, 0x%x) %d %d - -",
                        axis, arg2, arg3, length, b, static_cast<int>(Low32(&reply[1])), reply[0]);
            return static_cast<int>(reply[0]);
        },
        "(%d, %d, %d, %d, 0x%x)", axis, arg2, arg3, length, b);
}

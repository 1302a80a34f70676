// The board-service handlers. Most forward one DSP command and let its reply go back
// to the caller as it came; the firmware-update bits and the boot flag live in word 1
// of the DPRAM status block, which is changed only under region "dpstNCSYS_STATUS".
// The driver does not order the steps of a firmware update: the application does.
#include <cstring>

#include "handlers/board_service.h"

#include "device.h"
#include "handlers/slot_command.h"
#include "id_shapes.h"
#include "trace.h"

namespace vexa {
namespace {

// DSP command codes.
constexpr uint16_t kDspGetVersion = 178;
constexpr uint16_t kDspGetSystemState = 180;
constexpr uint16_t kDspFrameFirst = 182;  // delayed reply
constexpr uint16_t kDspFrameNext = 184;   // delayed reply; {0} download, {1} verification
constexpr uint16_t kDspFrameLast = 186;   // delayed reply
constexpr uint16_t kDspUpdateMode = 188;
constexpr uint16_t kDspNodeCfgRead = 190;
constexpr uint16_t kDspNodeCfgWrite = 192;
constexpr uint16_t kDspSetCmdAckMode = 460;
constexpr uint16_t kDspGetCmdAckMode = 462;
constexpr uint16_t kDspServoParamRead = 464;  // delayed reply, as the four below
constexpr uint16_t kDspServoParamWrite = 466;
constexpr uint16_t kDspServoParamSet = 468;
constexpr uint16_t kDspServoParamValidate = 470;
constexpr uint16_t kDspDeviceIdRead = 472;

// Frame types.
constexpr uint32_t kFrameFirst = 0xA001;
constexpr uint32_t kFrameNext = 0xA010;
constexpr uint32_t kFrameLast = 0xA100;
constexpr uint32_t kFrameVerify = 0x5010;

// Word 1 of the status block: firmware-update bits 0 and 1 and the boot flag; the
// bits the guard value leaves alone when firmware-update bit 0 is set.
constexpr uint32_t kFwuBit0 = 1u << 0;
constexpr uint32_t kFwuBit1 = dpram::kStatusFwuBit1;
constexpr uint32_t kBootFlag = dpram::kStatusBootFlag;
constexpr uint32_t kGuardKeeps = 0x0000000Eu;
static_assert((DSP_FWU_GUARD & 0xFu) == kFwuBit0, "the guard sets bit 0 and leaves bits 1 to 3 to their owners");

constexpr int kStatusLockWait = 1;
constexpr uint32_t kStatusLockTimeout = 500;

// Node configuration: two values and three tables of 16 entries.
constexpr uint32_t kNodeCfgTableEntries = 16;
constexpr uint32_t kNodeCfgWords = 2 + 3 * kNodeCfgTableEntries;

// Slot of the first word of a verification frame.
constexpr size_t kVerifyFirstWordSlot = 3;

template <size_t N>
NTSTATUS Post(VexaKORDDevice& device, DfCall& call, uint16_t code, const uint32_t (&record)[N]) {
    return device.PostCommand(call, code, record, sizeof record).status;
}

// The words of a verification frame that the request holds: a word is the low half
// of its slot, so the last one needs only its first four bytes in the input.
size_t VerifyWordsHeld(const DfCall& call) {
    const uint64_t input = call.request != nullptr ? call.request->InputLength() : 0;
    const uint64_t first = kVerifyFirstWordSlot * DF_SLOT_SIZE;
    if (input < first + sizeof(uint32_t) || call.slots <= kVerifyFirstWordSlot) return 0;
    const uint64_t byInput = (input - first - sizeof(uint32_t)) / DF_SLOT_SIZE + 1;
    const uint64_t bySlots = call.slots - kVerifyFirstWordSlot;
    return static_cast<size_t>(byInput < bySlots ? byInput : bySlots);
}

// Changes word 1 of the status block under region "dpstNCSYS_STATUS" (the status
// engine takes it for its own write-back); the block is written back and the region
// released whether or not the grant came.
template <class Change>
void ChangeStatusWord1(VexaKORDDevice& device, Change change) {
    device._dpLockRegion(dpstNCSYS_STATUS, kStatusLockWait, kStatusLockTimeout);
    uint32_t block[dpram::kStatusBlockSize / 4] = {};
    device._dpReadData(dpram::kStatusBlock, sizeof block, block);
    block[1] = change(block[1]);
    device._dpWriteData(dpram::kStatusBlock, sizeof block, block);
    device._dpReleaseRegion(dpstNCSYS_STATUS);
}

// Word 1 as it stands, read without the region (a getter changes nothing).
uint32_t StatusWord1(VexaKORDDevice& device) {
    uint32_t block[dpram::kStatusBlockSize / 4] = {};
    device._dpReadData(dpram::kStatusBlock, sizeof block, block);
    return block[1];
}

}  // namespace

// ---- firmware update ----------------------------------------------------------------

// The words go to the frame area (DPRAM 3000) first; the frame type then tells the
// DSP which part of the image they are. A frame that does not fit the frame buffer
// is refused before anything is copied (the request's shape also refuses it). While
// the DSP keeps region "dpstNCSYS_STATUS" no frame goes down (it may be announcing
// its node table there): a frame the DSP is to be told of then gets
// DSP_IMD_REPLY_TIMEOUT, as for a command the DSP never took, and nothing is posted;
// a type the DSP is never told of succeeds as it does with the region.
NTSTATUS BoardServiceHandlers::WDMKORD_ApiFwDnFrame(VexaKORDDevice& device, DfCall& call) {
    const uint32_t type = call.U32(1), count = call.U32(3);
    const auto* words = call.Ptr<const uint32_t>(2);
    VxTrace(kTraceLevel, "\n dwFrameType = %x, dwFrameSize = %x ++", type, count);
    if (count > kFwFrameWords) return call.Refuse(DF_ERR_PARAM_RANGE);
    if (words == nullptr && count != 0) return call.Refuse(DF_ERR_NULL_POINTER);
    if (count != 0) std::memcpy(device.m_FwFrame, words, count * sizeof(uint32_t));
    VxTrace(kTraceLevel, "\n dwFrameType = %x, dwFrameSize = %x --", type, count);
    const uint16_t code = type == kFrameFirst ? kDspFrameFirst
                          : type == kFrameNext ? kDspFrameNext
                          : type == kFrameLast ? kDspFrameLast
                                               : 0;
    const bool written = device._WriteFirmwareFrame(count * sizeof(uint32_t));
    if (code == 0) return kx::STATUS_SUCCESS;  // written when the region came, never announced
    if (!written) return VexaKORDDevice::ReplyDspTimeout(call);
    return Post(device, call, code, {0u});
}

// The words come one per slot from slot 3 on; a count beyond the frame buffer or
// beyond the words the request holds is refused before anything is copied. Without
// region "dpstNCSYS_STATUS" nothing is written, as for a download frame; a type other
// than the verification is refused as it is with the region, and only a verification
// frame gets DSP_IMD_REPLY_TIMEOUT.
NTSTATUS BoardServiceHandlers::WDMKORD_ApiFwDnFrameVerify(VexaKORDDevice& device, DfCall& call) {
    const uint32_t type = call.U32(1), count = call.U32(2);
    std::memset(device.m_FwFrame, 0, sizeof device.m_FwFrame);
    VxTrace(kTraceLevel, "\n dwFrameType = %x, dwFrameSize = %x ++", type, count);
    if (count > kFwFrameWords || count > VerifyWordsHeld(call)) return call.Refuse(DF_ERR_PARAM_RANGE);
    for (uint32_t i = 0; i < count; ++i) device.m_FwFrame[i] = call.U32(kVerifyFirstWordSlot + i);
    VxTrace(kTraceLevel, "\n dwFrameType = %x, dwFrameSize = %x --", type, count);
    const bool written = device._WriteFirmwareFrame(count * sizeof(uint32_t));
    if (type != kFrameVerify) return call.Refuse(DF_ERR_PARAM_RANGE);
    if (!written) return VexaKORDDevice::ReplyDspTimeout(call);
    return Post(device, call, kDspFrameNext, {1u});
}

// Bit index 0 or 1 takes the value's bit 0; while firmware-update bit 0 is set, word
// 1 holds the guard value with its bits 1 to 3 as they were.
NTSTATUS BoardServiceHandlers::WDMKORD_ApiFwSetFwuBit(VexaKORDDevice& device, DfCall& call) {
    const uint32_t index = call.U32(1);
    const bool on = (call.U32(2) & 1u) != 0;
    const uint32_t bit = index == 0 ? kFwuBit0 : index == 1 ? kFwuBit1 : 0;
    ChangeStatusWord1(device, [&](uint32_t word) {
        word = on ? (word | bit) : (word & ~bit);
        if (word & kFwuBit0) word = (word & kGuardKeeps) | DSP_FWU_GUARD;
        return word;
    });
    return kx::STATUS_SUCCESS;
}

NTSTATUS BoardServiceHandlers::WDMKORD_ApiFwGetFwuBit(VexaKORDDevice& device, DfCall& call) {
    auto* value = call.Ptr<uint32_t>(2);
    if (value == nullptr) return call.Refuse(DF_ERR_NULL_POINTER);
    const uint32_t index = call.U32(1);
    if (index > 1) return kx::STATUS_SUCCESS;  // the variable keeps its value
    *value = (StatusWord1(device) >> index) & 1u;
    return kx::STATUS_SUCCESS;
}

NTSTATUS BoardServiceHandlers::WDMKORD_ApiFwSetBootFlag(VexaKORDDevice& device, DfCall& call) {
    const bool on = (call.U32(1) & 1u) != 0;
    ChangeStatusWord1(device, [&](uint32_t word) { return on ? (word | kBootFlag) : (word & ~kBootFlag); });
    return kx::STATUS_SUCCESS;
}

NTSTATUS BoardServiceHandlers::WDMKORD_ApiFwGetBootFlag(VexaKORDDevice& device, DfCall& call) {
    auto* value = call.Ptr<uint32_t>(1);
    if (value == nullptr) return call.Refuse(DF_ERR_NULL_POINTER);
    *value = (StatusWord1(device) & kBootFlag) ? 1u : 0u;
    return kx::STATUS_SUCCESS;
}

// ---- node configuration and command-acknowledge mode --------------------------------

NTSTATUS BoardServiceHandlers::WDMKORD_ApiQBNodeCfgWrite(VexaKORDDevice& device, DfCall& call) {
    uint32_t record[kNodeCfgWords];
    for (uint32_t i = 0; i < kNodeCfgWords; ++i) record[i] = call.U32(1 + i);
    const uint32_t* ids = record + 2;
    const uint32_t* lengths = ids + kNodeCfgTableEntries;
    const uint32_t* types = lengths + kNodeCfgTableEntries;
    for (uint32_t i = 0; i < kNodeCfgTableEntries; ++i) {
        VxTrace(kTraceLevel, "<<%d>> id_table = %d , crdlen_table =%d , slv_type = %d\n", static_cast<int>(i),
                static_cast<int>(ids[i]), static_cast<int>(lengths[i]), static_cast<int>(types[i]));
    }
    VxTrace(kTraceLevel, "<<%d>>, <<%d>>", static_cast<int>(record[0]), static_cast<int>(record[1]));
    return Post(device, call, kDspNodeCfgWrite, record);
}

// The driver keeps the mode for the servo-on handler; the DSP gets it too.
NTSTATUS BoardServiceHandlers::WDMKORD_ApiSetCmdAckMode(VexaKORDDevice& device, DfCall& call) {
    device.m_nCmdAckMode = call.U32(1);
    return Post(device, call, kDspSetCmdAckMode, {call.U32(1)});
}

// ---- servo parameters and device identification (delayed replies) -------------------

NTSTATUS BoardServiceHandlers::WDMKORD_ApiServoParamSet(VexaKORDDevice& device, DfCall& call) {
    VxTrace(kTraceLevel, "<ServoParamSet> ++ Axis=%d, ParamNo=%d, DataSize=%d, ParamVal=%d\n", call.I32(1),
            call.I32(2), call.I32(3), call.I32(4));
    const uint32_t record[4] = {call.U32(1), call.U32(2), call.U32(3), call.U32(4)};
    VxTrace(kTraceLevel, "<ServoParamSet> ++ P.Axis=%d, P.ParamNo=%d, P.DataSize=%d, P.ParamVal=%d\n",
            static_cast<int>(record[0]), static_cast<int>(record[1]), static_cast<int>(record[2]),
            static_cast<int>(record[3]));
    return Post(device, call, kDspServoParamSet, record);
}

namespace {

using namespace shapes;

// The ids whose handler forwards its slots: {id, DSP command, slots}.
constexpr SlotCommandRow kSlotCommands[] = {
    {DF_AV_FW_GET_SYSTEM_STATE, kDspGetSystemState, 0},
    {DF_AV_FW_UPDATE_MODE, kDspUpdateMode, 1},
    {DF_AV_FW_GET_VER, kDspGetVersion, 0},
    {DF_AV_QB_NODECFG_READ, kDspNodeCfgRead, 0},
    {DF_AV_GET_CMDACKMODE, kDspGetCmdAckMode, 0},
    // Delayed replies.
    {DF_AV_DEVICEID_READ, kDspDeviceIdRead, 4},
    {DF_SERVO_PARAM_READ, kDspServoParamRead, 3},
    {DF_SERVO_PARAM_WRITE, kDspServoParamWrite, 4},
    {DF_SERVO_PARAM_VALIDATE, kDspServoParamValidate, 2},
};

// The caller's frame words: slot 3 of them, at most one frame buffer (a larger count
// is refused before anything is copied).
constexpr MemSlot kFrameWords{2, kRead, 3, sizeof(uint32_t), 0, kFwFrameWords * sizeof(uint32_t)};

constexpr IdBinding kOwnBindings[] = {
    {DF_AV_FW_DN_FRAME, &BoardServiceHandlers::WDMKORD_ApiFwDnFrame, Shape(3, {kFrameWords})},
    {DF_AV_FW_DN_FRAME_VERIFY, &BoardServiceHandlers::WDMKORD_ApiFwDnFrameVerify, Shape(2)},
    {DF_AV_FW_SET_FWU_BIT, &BoardServiceHandlers::WDMKORD_ApiFwSetFwuBit, Shape(2)},
    {DF_AV_FW_GET_FWU_BIT, &BoardServiceHandlers::WDMKORD_ApiFwGetFwuBit, Shape(2, {Mem(2, kWrite, 4)})},
    {DF_AV_FW_SET_BOOTFLAG, &BoardServiceHandlers::WDMKORD_ApiFwSetBootFlag, Shape(1)},
    {DF_AV_FW_GET_BOOTFLAG, &BoardServiceHandlers::WDMKORD_ApiFwGetBootFlag, Shape(1, {Mem(1, kWrite, 4)})},
    {DF_AV_QB_NODECFG_WRITE, &BoardServiceHandlers::WDMKORD_ApiQBNodeCfgWrite, Shape(kNodeCfgWords)},
    {DF_AV_SET_CMDACKMODE, &BoardServiceHandlers::WDMKORD_ApiSetCmdAckMode, Shape(1)},
    {DF_SERVO_PARAM_SET, &BoardServiceHandlers::WDMKORD_ApiServoParamSet, Shape(4)},
};

}  // namespace

const std::array<IdBinding, 18> BoardServiceHandlers::kBindings =
    JoinBindings(kOwnBindings, SlotCommandBindings<kSlotCommands>());

}  // namespace vexa

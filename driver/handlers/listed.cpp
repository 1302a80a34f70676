// The listed-motion handlers: start, suspend, resume and end a list, its states,
// and the sequence id it reports. The start handler is also the one behind
// IOCTL_TEST_LMXSTART, whose record has no request word: slot 0 is the list.
#include <cstring>

#include "handlers/listed.h"

#include "device.h"
#include "handlers/slot_command.h"
#include "id_shapes.h"
#include "trace.h"

namespace vexa {
namespace {

// DSP command codes.
constexpr uint16_t kDspLmStart = 160;
constexpr uint16_t kDspLmEnd = 162;
constexpr uint16_t kDspLmSuspend = 164;
constexpr uint16_t kDspLmResume = 166;
constexpr uint16_t kDspLmSetSeqId = 168;

// Selectors of DF_LM_GET_STATES.
enum LmStateSelector : uint32_t {
    kLmStateRunning = 0,    // the list holds items and the DSP runs it
    kLmStateSuspended = 1,  // the DSP's suspended bit of the list
    kLmStateSeqId = 2,      // the sequence id the list runs
    kLmStateReady = 3,      // the list's ready bit
    kLmStateRoom = 4,       // 1000 minus the items queued on the list
    kLmStateTotal = 5,      // items queued on all lists
};
constexpr uint32_t kLmRoomBase = 1000;

uint32_t Bit(uint32_t word, uint32_t bit) { return (word >> bit) & 1u; }

}  // namespace

// Empties a list before it is started or ended; the pending-item total loses what
// the list held. The flush always runs, so that an item the thread has out for its
// replay is not put back into the new list.
void ListedHandlers::_ResetListedList(VexaKORDDevice& device, const char* fn, uint32_t lmIdx) {
    const bool traced = device.m_LmQueues.Count(lmIdx) != 0;
    if (traced) VxTrace(kTraceLevel, "[%s] LmQueue was not empty. RemoveLmQueueAll ++", fn);
    device._FlushListedList(lmIdx);
    if (traced) VxTrace(kTraceLevel, "[%s] LmQueue was not empty. RemoveLmQueueAll --", fn);
}

NTSTATUS ListedHandlers::WDMKORD_ApiLmStart(VexaKORDDevice& device, DfCall& call) {
    const uint32_t lmIdx = call.U32(0);
    if (lmIdx >= kLmLists) return call.Refuse(DF_ERR_PARAM_RANGE);
    _ResetListedList(device, "VexaKORDDevice::WDMKORD_ApiLmStart", lmIdx);
    const uint32_t record[3] = {lmIdx, call.U32(1), call.U32(2)};
    return device.PostRecord(call, kDspLmStart, record).status;
}

NTSTATUS ListedHandlers::WDMKORD_ApiLmEnd(VexaKORDDevice& device, DfCall& call) {
    const uint32_t lmIdx = call.U32(1);
    if (lmIdx >= kLmLists) return call.Refuse(DF_ERR_PARAM_RANGE);
    _ResetListedList(device, "VexaKORDDevice::WDMKORD_ApiLmEnd", lmIdx);
    const uint32_t record[1] = {lmIdx};
    return device.PostRecord(call, kDspLmEnd, record).status;
}

NTSTATUS ListedHandlers::WDMKORD_ApiLmGetStates(VexaKORDDevice& device, DfCall& call) {
    const uint32_t lmIdx = call.U32(1);
    auto* var = call.Ptr<uint32_t>(3);
    if (var == nullptr) return kx::STATUS_SUCCESS;
    if (lmIdx >= kLmLists) return call.Refuse(DF_ERR_PARAM_RANGE);

    uint8_t area[fdpram::kStatusAreaSize];
    device._fdpReadData(fdpram::kStatusArea, sizeof area, area);
    auto word = [&area](uint32_t offset) {
        uint32_t value;
        std::memcpy(&value, area + offset, sizeof value);
        return value;
    };
    switch (call.U32(2)) {
        case kLmStateRunning:
            *var = (device.m_LmQueues.Count(lmIdx) != 0 && Bit(word(fdpram::kLmListMask1), lmIdx)) ? 1 : 0;
            break;
        case kLmStateSuspended:
            *var = Bit(word(fdpram::kLmListMask2), lmIdx);
            break;
        case kLmStateSeqId: {
            uint16_t seq;
            std::memcpy(&seq, area + fdpram::kLmSeqIds + 2 * lmIdx, sizeof seq);
            *var = seq;
            break;
        }
        case kLmStateReady:
            *var = Bit(word(fdpram::kLmReadyMask), lmIdx);
            break;
        case kLmStateRoom:
            *var = kLmRoomBase - device.m_LmQueues.Count(lmIdx);
            break;
        case kLmStateTotal:
            *var = static_cast<uint32_t>(kx::InterlockedRead(&device.m_nLmTotalCount));
            break;
        default:
            break;
    }
    return kx::STATUS_SUCCESS;
}

NTSTATUS ListedHandlers::WDMKORD_ApiLmSetSeqId(VexaKORDDevice& device, DfCall& call) {
    const uint32_t record[2] = {call.U32(1), call.U32(2)};
    VxTrace(kTraceLevel, "\n[%s] LmIdx = %d, SeqId = %d++", "VexaKORDDevice::WDMKORD_ApiLmSetSeqId",
            static_cast<int>(record[0]), static_cast<int>(record[1]));
    return device.PostRecord(call, kDspLmSetSeqId, record).status;
}

NTSTATUS ListedHandlers::WDMKORD_ApiLmGetSeqId(VexaKORDDevice& device, DfCall& call) {
    const uint32_t lmIdx = call.U32(1);
    auto* var = call.Ptr<uint32_t>(2);
    if (var == nullptr) return kx::STATUS_SUCCESS;
    uint16_t seq = 0;
    if (lmIdx < kLmLists) device._fdpReadData(fdpram::kLmSeqIds + 2 * lmIdx, sizeof seq, &seq);
    *var = seq;
    return kx::STATUS_SUCCESS;
}

namespace {

using namespace shapes;

// The ids whose handler forwards its slots: {id, DSP command, slots}.
constexpr SlotCommandRow kSlotCommands[] = {
    {DF_LM_SUSPEND, kDspLmSuspend, 2},
    {DF_LM_RESUME, kDspLmResume, 2},
};

constexpr IdBinding kOwnBindings[] = {
    {DF_LM_START, &ListedHandlers::WDMKORD_ApiLmStart, Shape(2)},
    {DF_LM_END, &ListedHandlers::WDMKORD_ApiLmEnd, Shape(1)},
    {DF_LM_GET_STATES, &ListedHandlers::WDMKORD_ApiLmGetStates, Shape(3, {Mem(3, kWrite, 4)})},
    {DF_LM_SET_SEQ_ID, &ListedHandlers::WDMKORD_ApiLmSetSeqId, Shape(2)},
    {DF_LM_GET_SEQ_ID, &ListedHandlers::WDMKORD_ApiLmGetSeqId, Shape(2, {Mem(2, kWrite, 4)})},
};

}  // namespace

const std::array<IdBinding, 7> ListedHandlers::kBindings =
    JoinBindings(kOwnBindings, SlotCommandBindings<kSlotCommands>());


}  // namespace vexa

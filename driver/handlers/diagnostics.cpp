// The diagnostics handlers. Mode 0 reaches the twelve event counters, mode 1 the
// polling flag (1: the status timer runs the status engine, 0: the interrupt's
// deferred call does), mode 2 the motion marks of an axis; other modes do nothing.
#include <algorithm>

#include "handlers/diagnostics.h"

#include "device.h"
#include "id_shapes.h"

namespace vexa {
namespace {

enum DiagMode : uint32_t { kModeCounters = 0, kModePolling = 1, kModeMarks = 2 };
constexpr int32_t kAllCounters = -1;

constexpr uint16_t kDspDiagSet = 512;
constexpr uint16_t kDspDiagGet = 514;

uint32_t ClampedAxis(int32_t index) { return static_cast<uint32_t>(std::clamp<int32_t>(index, 0, kAxes - 1)); }

}  // namespace

NTSTATUS DiagnosticsHandlers::WDMKORD_ApiAdvNSet(VexaKORDDevice& device, DfCall& call) {
    const int32_t index = call.I32(2);
    const uint32_t value = call.U32(3);
    switch (call.U32(1)) {
        case kModeCounters:
            if (index == kAllCounters) {
                for (volatile uint32_t& counter : device.m_Counters) kx::InterlockedExchange(&counter, value);
            } else if (index >= 0 && index < static_cast<int32_t>(kCounterCount)) {
                kx::InterlockedExchange(&device.m_Counters[index], value);
            }
            break;
        case kModePolling:
            device.SetPollingMode(value != 0);
            break;
        case kModeMarks:
            std::fill(std::begin(device.m_MotionMarks[ClampedAxis(index)]),
                      std::end(device.m_MotionMarks[ClampedAxis(index)]), 0u);
            break;
        default:
            break;
    }
    return kx::STATUS_SUCCESS;
}

NTSTATUS DiagnosticsHandlers::WDMKORD_ApiAdvNGet(VexaKORDDevice& device, DfCall& call) {
    auto* value = call.Ptr<uint32_t>(3);
    if (value == nullptr) return kx::STATUS_SUCCESS;
    const int32_t index = call.I32(2);
    switch (call.U32(1)) {
        case kModeCounters:
            if (index >= 0 && index < static_cast<int32_t>(kCounterCount))
                *value = device.Counter(static_cast<CounterIndex>(index));
            break;
        case kModePolling:
            *value = kx::InterlockedRead(&device.m_bPollingMode);
            break;
        case kModeMarks:
            *value = device.m_MotionMarks[ClampedAxis(index)][kMarkAxis];
            break;
        default:
            break;
    }
    return kx::STATUS_SUCCESS;
}

NTSTATUS DiagnosticsHandlers::WDMKORD_ApiAdvFWSet(VexaKORDDevice& device, DfCall& call) {
    const uint32_t record[3] = {call.U32(1), call.U32(2), call.U32(3)};
    return device.PostCommand(call, kDspDiagSet, record, sizeof record).status;
}

// The second reply word goes to the caller whenever the post returned success, which
// includes a full queue and a missing acknowledge: word 0 of the reply tells them apart.
NTSTATUS DiagnosticsHandlers::WDMKORD_ApiAdvFWGet(VexaKORDDevice& device, DfCall& call) {
    const uint32_t record[2] = {call.U32(1), call.U32(2)};
    const NTSTATUS status = device.PostCommand(call, kDspDiagGet, record, sizeof record).status;
    if (status != kx::STATUS_SUCCESS) return status;
    uint32_t reply[2] = {};
    device._dpReadData(dpram::kCommandParams, sizeof reply, reply);
    if (auto* value = call.Ptr<uint32_t>(3)) *value = reply[1];
    return status;
}

const IdBinding DiagnosticsHandlers::kBindings[4] = {
    {DF_ADV_N_SET, &WDMKORD_ApiAdvNSet, shapes::Shape(3)},
    {DF_ADV_N_GET, &WDMKORD_ApiAdvNGet, shapes::Shape(3, {shapes::Mem(3, shapes::kWrite, 4)})},
    {DF_ADV_FW_SET, &WDMKORD_ApiAdvFWSet, shapes::Shape(3)},
    {DF_ADV_FW_GET, &WDMKORD_ApiAdvFWGet, shapes::Shape(3, {shapes::Mem(3, shapes::kWrite, 4)})},
};

}  // namespace vexa

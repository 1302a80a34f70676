// The communication-state handlers, and the clearing of the node-table copy and the
// per-node I/O caches that a communication-state change makes stale.
#include <cstring>

#include "handlers/comm_states.h"

#include "device.h"
#include "id_shapes.h"
#include "trace.h"

namespace vexa {
namespace {
constexpr uint16_t kDspSetCommStates = 2;  // delayed reply
}

void VexaKORDDevice::ClearNodeTableCopy() {
    for (TNodeEntry& entry : m_IoSlaveInfo) {
        entry = TNodeEntry{};
        for (uint32_t& module : entry.ModuleInfo) module = kModuleTypeNone << kModuleTypeShift;
        entry.SlaveType = kSlaveNone;
    }
}

void VexaKORDDevice::ClearIoCaches() {
    std::memset(m_IoLogic, 0, sizeof m_IoLogic);
    std::memset(m_DioIomode, 0, sizeof m_DioIomode);
    std::memset(m_IoOutput, 0, sizeof m_IoOutput);
    std::memset(m_AiRangemode, 0, sizeof m_AiRangemode);
}

// The node table is reloaded after the change; until then every node reads as absent.
// While the command is posted the status engine leaves the DSP's node reports alone:
// they tell of the network before the change.
NTSTATUS CommStatesHandlers::WDMKORD_ApiGnSetCommStates(VexaKORDDevice& device, DfCall& call) {
    device.ClearNodeTableCopy();
    device.ClearIoCaches();
    const uint32_t params[3] = {call.U32(1), call.U32(2), call.U32(3)};
    kx::InterlockedExchange(&device.m_bCommStatesPosting, 1u);
    const NTSTATUS status = device.PostCommand(call, kDspSetCommStates, params, sizeof params).status;
    kx::InterlockedExchange(&device.m_bCommStatesPosting, 0u);
    return status;
}

NTSTATUS CommStatesHandlers::WDMKORD_ApiGnGetCommStates(VexaKORDDevice& device, DfCall& call) {
    auto* value = call.Ptr<uint32_t>(3);
    if (value == nullptr) return call.Refuse(DF_ERR_NULL_POINTER);
    switch (call.U32(2)) {
        case 0: *value = device._fdpRead8(fdpram::kCommStateByte); break;
        case 1: *value = device._fdpRead32(fdpram::kCommState); break;
        case 2: *value = device._dpRead8(dpram::kReplySequence); break;
        default: *value = 0; break;
    }
    return kx::STATUS_SUCCESS;
}

const IdBinding CommStatesHandlers::kBindings[2] = {
    {DF_GN_SET_COMM_STATES, &WDMKORD_ApiGnSetCommStates, shapes::Shape(3)},
    {DF_GN_GET_COMM_STATES, &WDMKORD_ApiGnGetCommStates, shapes::Query(shapes::Shape(3, {shapes::Mem(3, shapes::kWrite, 4)}))},
};

}  // namespace vexa

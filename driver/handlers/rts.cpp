// The real-time status handlers: the enable flag, the node flags, the update
// interval, and the views of the block in the calling processes.
#include "device.h"
#include "trace.h"

namespace vexa {
namespace {

bool IsFlag(uint32_t value) { return value == 0 || value == 1; }

}  // namespace

NTSTATUS VexaKORDDevice::WDMKORD_ApiSetRtsEnable(DfCall& call) {
    const uint32_t value = call.U32(1);
    if (!IsFlag(value)) return call.Refuse(DF_ERR_PARAM_RANGE);
    m_bRtsEnable = value;
    // No reader takes a record that is no longer rebuilt as current.
    if (value == 0) _RtsClearMaskBits(~0u);
    return kx::STATUS_SUCCESS;
}

NTSTATUS VexaKORDDevice::WDMKORD_ApiGetRtsEnable(DfCall& call) {
    auto* var = call.Ptr<uint32_t>(1);
    if (var == nullptr) return call.Refuse(DF_ERR_NULL_POINTER);
    *var = m_bRtsEnable;
    return kx::STATUS_SUCCESS;
}

NTSTATUS VexaKORDDevice::WDMKORD_ApiSetRtsMode(DfCall& call) {
    const uint32_t node = call.U32(1);
    const uint32_t value = call.U32(2);
    VxTrace(kTraceLevel, "%s : dwNodeId[%d], dwIsEnable[%d]\n", "VexaKORDDevice::WDMKORD_ApiSetRtsMode",
            static_cast<int>(node), static_cast<int>(value));
    if (node >= kNodes || !IsFlag(value)) return call.Refuse(DF_ERR_PARAM_RANGE);
    m_RtsNodeFlag[node] = value;
    if (value == 1) {
        m_bRtsEnable = 1;
        return kx::STATUS_SUCCESS;
    }
    _RtsClearMaskBits(1u << node);
    bool anyOn = false;
    for (uint32_t flag : m_RtsNodeFlag) anyOn = anyOn || flag != 0;
    if (!anyOn) {
        m_bRtsEnable = 0;
        _RtsClearMaskBits(~0u);
    }
    return kx::STATUS_SUCCESS;
}

NTSTATUS VexaKORDDevice::WDMKORD_ApiGetRtsMode(DfCall& call) {
    const uint32_t node = call.U32(1);
    auto* var = call.Ptr<uint32_t>(2);
    if (node >= kNodes) return call.Refuse(DF_ERR_PARAM_RANGE);
    if (var == nullptr) return call.Refuse(DF_ERR_NULL_POINTER);
    *var = m_RtsNodeFlag[node];
    return kx::STATUS_SUCCESS;
}

NTSTATUS VexaKORDDevice::WDMKORD_ApiSetRtsUpdateInterval(DfCall& call) {
    m_nRtsUpdateInterval = call.U32(1);
    return kx::STATUS_SUCCESS;
}

NTSTATUS VexaKORDDevice::WDMKORD_ApiGetRtsUpdateInterval(DfCall& call) {
    auto* var = call.Ptr<uint32_t>(1);
    if (var == nullptr) return call.Refuse(DF_ERR_NULL_POINTER);
    *var = m_nRtsUpdateInterval;
    return kx::STATUS_SUCCESS;
}

RtsView* VexaKORDDevice::_RtsFindView(const kx::ProcessContext* process) {
    for (RtsView& view : m_RtsViews)
        if (view.process == process) return &view;
    return nullptr;
}

void VexaKORDDevice::_RtsOnHandleOpened(kx::ProcessContext* process) {
    if (process == nullptr) return;
    kx::SpinLockGuard<kx::SpinLock> hold(m_RtsViewLock);
    RtsView* entry = _RtsFindView(process);
    if (entry == nullptr) entry = _RtsFindView(nullptr);
    if (entry == nullptr) return;  // untracked: its view goes with its first handle
    entry->process = process;
    ++entry->handles;
}

// At the caller's level, outside the mailbox lock: the calling process's view, made
// now when it has none. Two threads of one process racing here keep the view that
// was recorded first.
NTSTATUS VexaKORDDevice::WDMKORD_ApiGetRtsMemPtr(DfCall& call) {
    auto* slot = call.Ptr<uint64_t>(1);
    kx::ProcessContext* process = kx::CurrentProcess();
    if (slot == nullptr) return call.Refuse(DF_ERR_NULL_POINTER);
    if (m_RtsBuffer.mdl == nullptr || process == nullptr) return kx::STATUS_INSUFFICIENT_RESOURCES;

    kx::UserAddress address = 0, made = 0;
    {
        kx::SpinLockGuard<kx::SpinLock> hold(m_RtsViewLock);
        if (const RtsView* entry = _RtsFindView(process)) address = entry->address;
    }
    if (address == 0) {
        made = m_RtsBuffer.mdl->MapIntoCurrentProcess();
        if (made == 0) return kx::STATUS_INSUFFICIENT_RESOURCES;
        kx::UserAddress surplus = made;
        {
            kx::SpinLockGuard<kx::SpinLock> hold(m_RtsViewLock);
            RtsView* entry = _RtsFindView(process);
            if (entry == nullptr && (entry = _RtsFindView(nullptr)) != nullptr) *entry = RtsView{process, 0, 0};
            if (entry != nullptr && entry->address == 0) {
                entry->address = made;
                surplus = 0;
            }
            if (entry != nullptr) address = entry->address;
        }
        if (surplus != 0) m_RtsBuffer.mdl->Unmap(*process, surplus);
        if (address == 0) return kx::STATUS_INSUFFICIENT_RESOURCES;  // no room to record a view
    }
    const kx::UserAddress result = address + m_RtsBuffer.mdl->ByteOffset();
    VxTrace(kTraceLevel, "%s : ppUserMem[%p], MapToUser[%p], GetUsrMem[%p]\n",
            "VexaKORDDevice::WDMKORD_ApiGetRtsMemPtr", static_cast<void*>(slot), reinterpret_cast<void*>(made),
            reinterpret_cast<void*>(result));
    *slot = result;
    return kx::STATUS_SUCCESS;
}

void VexaKORDDevice::_RtsUnmapProcess(kx::ProcessContext* process) {
    if (process == nullptr) return;
    kx::UserAddress address = 0;
    {
        kx::SpinLockGuard<kx::SpinLock> hold(m_RtsViewLock);
        RtsView* entry = _RtsFindView(process);
        if (entry == nullptr) return;
        if (entry->handles > 0) --entry->handles;
        if (entry->handles != 0) return;
        address = entry->address;
        *entry = RtsView{};
    }
    if (address == 0 || m_RtsBuffer.mdl == nullptr) return;
    m_RtsBuffer.mdl->Unmap(*process, address);
    kx::SpinLockGuard<kx::SpinLock> hold(m_RtsViewLock);
    if (m_bRtsRemoved) FreeRtsBuffer();
}

void VexaKORDDevice::_RtsReleaseAtRemove() {
    kx::SpinLockGuard<kx::SpinLock> hold(m_RtsViewLock);
    m_bRtsRemoved = true;
    FreeRtsBuffer();
}

}  // namespace vexa

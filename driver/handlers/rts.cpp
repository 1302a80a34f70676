// The real-time status handlers: the enable flag, the node flags, the update
// interval, and the views of the block in the calling processes.
#include "handlers/rts.h"

#include "device.h"
#include "id_shapes.h"
#include "trace.h"

namespace vexa {
namespace {

// Only 0 and 1 pass, so a 2 is refused rather than taken as on.
bool IsFlag(uint32_t value) { return value == 0 || value == 1; }

}  // namespace

NTSTATUS RtsHandlers::WDMKORD_ApiSetRtsEnable(VexaKORDDevice& device, DfCall& call) {
    const uint32_t value = call.U32(1);
    if (!IsFlag(value)) return call.Refuse(DF_ERR_PARAM_RANGE);
    // Turning the flag on or off leaves the node flags as they are, so the per-node settings
    // survive a disable.
    device.m_bRtsEnable = value;
    // No reader takes a record that is no longer rebuilt as current.
    if (value == 0) device._RtsClearMaskBits(~0u);
    return kx::STATUS_SUCCESS;
}

NTSTATUS RtsHandlers::WDMKORD_ApiGetRtsEnable(VexaKORDDevice& device, DfCall& call) {
    auto* var = call.Ptr<uint32_t>(1);
    if (var == nullptr) return call.Refuse(DF_ERR_NULL_POINTER);
    *var = device.m_bRtsEnable;
    return kx::STATUS_SUCCESS;
}

NTSTATUS RtsHandlers::WDMKORD_ApiSetRtsMode(VexaKORDDevice& device, DfCall& call) {
    const uint32_t node = call.U32(1);
    const uint32_t value = call.U32(2);
    // The trace comes before the check, so refused calls are logged too.
    VxTrace(kTraceLevel, "%s : dwNodeId[%d], dwIsEnable[%d]\n", "VexaKORDDevice::WDMKORD_ApiSetRtsMode",
            static_cast<int>(node), static_cast<int>(value));
    if (node >= kNodes || !IsFlag(value)) return call.Refuse(DF_ERR_PARAM_RANGE);
    device.m_RtsNodeFlag[node] = value;
    // Enabling any node also turns the global flag on.
    if (value == 1) {
        device.m_bRtsEnable = 1;
        return kx::STATUS_SUCCESS;
    }
    // Disabling a node drops its mask bit. When no node is left on, the global flag and all bits
    // are cleared: with flags {1,1,0,…}, turning node 0 off keeps the flag on, and then turning
    // node 1 off clears it.
    device._RtsClearMaskBits(1u << node);
    bool anyOn = false;
    for (uint32_t flag : device.m_RtsNodeFlag) anyOn = anyOn || flag != 0;
    if (!anyOn) {
        device.m_bRtsEnable = 0;
        device._RtsClearMaskBits(~0u);
    }
    return kx::STATUS_SUCCESS;
}

NTSTATUS RtsHandlers::WDMKORD_ApiGetRtsMode(VexaKORDDevice& device, DfCall& call) {
    const uint32_t node = call.U32(1);
    auto* var = call.Ptr<uint32_t>(2);
    // The node range is checked before the output pointer.
    if (node >= kNodes) return call.Refuse(DF_ERR_PARAM_RANGE);
    if (var == nullptr) return call.Refuse(DF_ERR_NULL_POINTER);
    *var = device.m_RtsNodeFlag[node];
    return kx::STATUS_SUCCESS;
}

NTSTATUS RtsHandlers::WDMKORD_ApiSetRtsUpdateInterval(VexaKORDDevice& device, DfCall& call) {
    // Any value is stored, zero included.
    device.m_nRtsUpdateInterval = call.U32(1);
    return kx::STATUS_SUCCESS;
}

NTSTATUS RtsHandlers::WDMKORD_ApiGetRtsUpdateInterval(VexaKORDDevice& device, DfCall& call) {
    auto* var = call.Ptr<uint32_t>(1);
    if (var == nullptr) return call.Refuse(DF_ERR_NULL_POINTER);
    *var = device.m_nRtsUpdateInterval;
    return kx::STATUS_SUCCESS;
}

// Free entries have a null process, so a lookup of nullptr finds a free entry. Every caller shown
// here holds m_RtsViewLock.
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
    // A newly claimed entry keeps address 0, and the view is mapped later by GET_RTS_MEMPTR.
    entry->process = process;
    ++entry->handles;
}

// At the caller's level, outside the mailbox lock: the calling process's view, made
// now when it has none. Two threads of one process racing here keep the view that
// was recorded first.
NTSTATUS RtsHandlers::WDMKORD_ApiGetRtsMemPtr(VexaKORDDevice& device, DfCall& call) {
    auto* slot = call.Ptr<uint64_t>(1);
    kx::ProcessContext* process = kx::CurrentProcess();
    if (slot == nullptr) return call.Refuse(DF_ERR_NULL_POINTER);
    // A missing buffer or process is reported as a status, not as a refusal.
    if (device.m_RtsBuffer.mdl == nullptr || process == nullptr) return kx::STATUS_INSUFFICIENT_RESOURCES;

    kx::UserAddress address = 0, made = 0;
    {
        kx::SpinLockGuard<kx::SpinLock> hold(device.m_RtsViewLock);
        if (const RtsView* entry = device._RtsFindView(process)) address = entry->address;
    }
    if (address == 0) {
        // The mapping is made with the lock dropped, so the entry is looked up again afterwards.
        made = device.m_RtsBuffer.mdl->MapIntoCurrentProcess();
        if (made == 0) return kx::STATUS_INSUFFICIENT_RESOURCES;
        kx::UserAddress surplus = made;
        {
            kx::SpinLockGuard<kx::SpinLock> hold(device.m_RtsViewLock);
            RtsView* entry = device._RtsFindView(process);
            // A process with no entry gets a free one with a handle count of 0.
            if (entry == nullptr && (entry = device._RtsFindView(nullptr)) != nullptr) *entry = RtsView{process, 0, 0};
            // If another thread recorded an address first, this mapping is surplus and is unmapped
            // outside the lock.
            if (entry != nullptr && entry->address == 0) {
                entry->address = made;
                surplus = 0;
            }
            if (entry != nullptr) address = entry->address;
        }
        if (surplus != 0) device.m_RtsBuffer.mdl->Unmap(*process, surplus);
        if (address == 0) return kx::STATUS_INSUFFICIENT_RESOURCES;  // no room to record a view
    }
    // The stored address is the mapping base, and the buffer starts ByteOffset() bytes into it.
    const kx::UserAddress result = address + device.m_RtsBuffer.mdl->ByteOffset();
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
        // Each closing handle takes one off the count, and only the last one clears the entry and
        // unmaps the view.
        if (entry->handles > 0) --entry->handles;
        if (entry->handles != 0) return;
        address = entry->address;
        *entry = RtsView{};
    }
    if (address == 0 || m_RtsBuffer.mdl == nullptr) return;
    // The unmap happens outside the lock. If the device was removed meanwhile, the buffer is freed
    // afterwards under the lock.
    m_RtsBuffer.mdl->Unmap(*process, address);
    kx::SpinLockGuard<kx::SpinLock> hold(m_RtsViewLock);
    if (m_bRtsRemoved) FreeRtsBuffer();
}

void VexaKORDDevice::_RtsReleaseAtRemove() {
    kx::SpinLockGuard<kx::SpinLock> hold(m_RtsViewLock);
    // The flag lets a later _RtsUnmapProcess free the buffer again after its own unmap.
    m_bRtsRemoved = true;
    FreeRtsBuffer();
}

using namespace shapes;

// The MEMPTR slot is DF_SLOT_SIZE bytes, and the handler writes it as a 64-bit address.
const IdBinding RtsHandlers::kBindings[7] = {
    {DF_AV_SET_RTS_ENABLE, &WDMKORD_ApiSetRtsEnable, Shape(1)},
    {DF_AV_GET_RTS_ENABLE, &WDMKORD_ApiGetRtsEnable, Shape(1, {Mem(1, kWrite, 4)})},
    {DF_AV_SET_RTS_MODE, &WDMKORD_ApiSetRtsMode, Shape(2)},
    {DF_AV_GET_RTS_MODE, &WDMKORD_ApiGetRtsMode, Shape(2, {Mem(2, kWrite, 4)})},
    {DF_AV_GET_RTS_MEMPTR, &WDMKORD_ApiGetRtsMemPtr, Shape(1, {Mem(1, kWrite, DF_SLOT_SIZE)})},
    {DF_AV_SET_RTS_UPDATE_INTERVAL, &WDMKORD_ApiSetRtsUpdateInterval, Shape(1)},
    {DF_AV_GET_RTS_UPDATE_INTERVAL, &WDMKORD_ApiGetRtsUpdateInterval, Shape(1, {Mem(1, kWrite, 4)})},
};


}  // namespace vexa

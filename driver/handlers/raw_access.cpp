// Raw access to the board: its resources, the registers of its memory windows, and
// blocks of DPRAM and FDPRAM. Only what lies inside the board's own windows is
// accepted; anything else is refused with DF_ERR_PARAM_RANGE before any access.
#include <algorithm>
#include <cstring>

#include "handlers/raw_access.h"

#include "device.h"
#include "id_shapes.h"
#include "trace.h"

namespace vexa {
namespace {

// The sum is taken in 64 bits, so two 32-bit slots cannot wrap. An offset of 0xFFFFFFF0 with a
// length of 0x20 gives 0x100000010 and is refused rather than becoming 0x10. An empty block that
// starts exactly at the window's end still passes.
bool FitsIn(uint64_t offset, uint64_t length, uint64_t window) { return offset + length <= window; }

}  // namespace

// Each of the three outputs is optional, and a null pointer skips it. A count below zero writes
// nothing, and a count above the limit is cut to it: a slot 3 of -5 copies no ports, and 100
// copies kMaxPortBases. A window that is not valid reports 0 as its bus address.
NTSTATUS RawAccessHandlers::WDMKORD_ApiGetResources(VexaKORDDevice& device, DfCall& call) {
    if (auto* vector = call.Ptr<uint32_t>(1)) *vector = device.m_Res.irqVector;
    if (auto* ports = call.Ptr<uint32_t>(2)) {
        const uint32_t count = static_cast<uint32_t>(std::clamp<int32_t>(call.I32(3), 0, kMaxPortBases));
        for (uint32_t i = 0; i < count; ++i) ports[i] = device.m_Res.portBases[i];
    }
    if (auto* memories = call.Ptr<uint32_t>(4)) {
        const uint32_t count = static_cast<uint32_t>(std::clamp<int32_t>(call.I32(5), 0, kMemoryWindowCount));
        for (uint32_t i = 0; i < count; ++i) memories[i] = device.m_MemRange[i].IsValid() ? device.m_MemRange[i].BusAddress() : 0;
    }
    return kx::STATUS_SUCCESS;
}

// The window whose reported bus address is `base`, when the register at 4 x index
// lies inside it.
static kx::MemoryRange* RegisterWindow(kx::MemoryRange (&ranges)[kMemoryWindowCount], uint32_t base, uint32_t index) {
    // The index is widened before it is multiplied, so 0x40000000 gives 0x100000000 rather than 0.
    // With a window length of 0x1000, index 0x3FF (bytes 0xFFC to 0xFFF) fits and 0x400 is
    // refused. When several windows report the same base, the first valid one that holds the
    // register wins.
    for (kx::MemoryRange& range : ranges) {
        if (range.IsValid() && range.BusAddress() == base && uint64_t(index) * 4 + 4 <= range.Length()) return &range;
    }
    return nullptr;
}

NTSTATUS RawAccessHandlers::WDMKORD_ApiWriteMemPortDW(VexaKORDDevice& device, DfCall& call) {
    kx::MemoryRange* range = RegisterWindow(device.m_MemRange, call.U32(1), call.U32(2));
    if (range == nullptr) return call.Refuse(DF_ERR_PARAM_RANGE);
    // The byte offset is the index times four, the same register that RegisterWindow accepted.
    range->Write32(call.U32(2) * 4, call.U32(3));
    return kx::STATUS_SUCCESS;
}

NTSTATUS RawAccessHandlers::WDMKORD_ApiReadMemPortDW(VexaKORDDevice& device, DfCall& call) {
    auto* value = call.Ptr<uint32_t>(3);
    // The output is checked before the window, so a call with both a null output and a bad window
    // is refused as a null pointer.
    if (value == nullptr) return call.Refuse(DF_ERR_NULL_POINTER);
    kx::MemoryRange* range = RegisterWindow(device.m_MemRange, call.U32(1), call.U32(2));
    if (range == nullptr) return call.Refuse(DF_ERR_PARAM_RANGE);
    *value = range->Read32(call.U32(2) * 4);
    return kx::STATUS_SUCCESS;
}

NTSTATUS RawAccessHandlers::CheckDpramBlock(VexaKORDDevice& device, DfCall& call) {
    // The whole block must lie in the DPRAM window. With a window of 0x4000, offset 0x3F00 and
    // length 0x100 pass, while length 0x101 is refused.
    if (!FitsIn(call.U32(1), call.U32(2), device.m_MemRange[kMemDpram].Length())) return call.Refuse(DF_ERR_PARAM_RANGE);
    return kx::STATUS_SUCCESS;
}

NTSTATUS RawAccessHandlers::CheckFdpramBlock(VexaKORDDevice& device, DfCall& call) {
    // The caller's offset counts from regs::kFdpramBase inside the board-register window, so it is
    // that window's length that bounds the block.
    if (!FitsIn(uint64_t(regs::kFdpramBase) + call.U32(1), call.U32(2), device.m_MemRange[kMemBoardRegs].Length()))
        return call.Refuse(DF_ERR_PARAM_RANGE);
    return kx::STATUS_SUCCESS;
}

NTSTATUS RawAccessHandlers::WDMKORD_ApiDpramRead(VexaKORDDevice& device, DfCall& call) {
    const uint32_t offset = call.U32(1), length = call.U32(2);
    auto* buffer = call.Ptr<uint8_t>(3);
    if (const NTSTATUS status = CheckDpramBlock(device, call); status != kx::STATUS_SUCCESS) return status;
    // A null buffer is accepted only for an empty block. The range check comes first, so a bad
    // block with a null buffer is refused as a range error.
    if (buffer == nullptr && length != 0) return call.Refuse(DF_ERR_NULL_POINTER);
    device._dpReadData(offset, length, buffer);
    return kx::STATUS_SUCCESS;
}

NTSTATUS RawAccessHandlers::WDMKORD_ApiDpramWrite(VexaKORDDevice& device, DfCall& call) {
    const uint32_t offset = call.U32(1), length = call.U32(2);
    const auto* buffer = call.Ptr<const uint8_t>(3);
    if (const NTSTATUS status = CheckDpramBlock(device, call); status != kx::STATUS_SUCCESS) return status;
    // The same order as the read: first the range, then the buffer, and an empty block goes
    // through with no buffer.
    if (buffer == nullptr && length != 0) return call.Refuse(DF_ERR_NULL_POINTER);
    device._dpWriteData(offset, length, buffer);
    return kx::STATUS_SUCCESS;
}

// The request bits stay set until DF_DPRAM_BUSY_DISABLE; the handle's share of them
// is recorded, so that its clean-up releases what it still holds.
NTSTATUS RawAccessHandlers::WDMKORD_ApiDpramBusyEnable(VexaKORDDevice& device, DfCall& call) {
    // Only the region bits are recorded as this handle's share, while _dpLockRegion gets the slot
    // unmasked.
    const uint32_t mask = call.U32(1) & regs::kRegionBitsMask;
    VexaKORDDevice::StateReleased released(device);  // the grant may be waited for
    device._dpLockRegion(call.U32(1), call.I32(2), call.U32(3));
    // Without a file, or with no region bits, there is nothing to attribute to a handle, so only
    // the lock is taken.
    const kx::FileObject* file = call.request != nullptr ? call.request->File() : nullptr;
    if (file == nullptr || mask == 0) return kx::STATUS_SUCCESS;
    bool recorded = false;
    // Each file keeps one hold, and new bits are ORed into it: a holder of 0x1 that enables 0x4
    // then holds 0x5.
    device.m_RawRegionHolds.ForEach([&](RawRegionHold* hold) {
        if (hold->file == file) {
            hold->mask |= mask;
            recorded = true;
        }
    });
    // If the allocation fails, the call still succeeds and the bits stay locked without being
    // attributed to this handle.
    if (!recorded) {
        if (auto* hold = kx::PoolNew<RawRegionHold>(kVexaTag, RawRegionHold{file, mask}))
            device.m_RawRegionHolds.InsertTail(hold);
    }
    return kx::STATUS_SUCCESS;
}

NTSTATUS RawAccessHandlers::WDMKORD_ApiDpramBusyDisable(VexaKORDDevice& device, DfCall& call) {
    const uint32_t mask = call.U32(1);
    // The slot is not masked here, and its bits are cleared from every handle's hold. For example,
    // holds A=0x5 and B=0x4 with a disable of 0x4 leave A at 0x1 and B at 0.
    device._dpReleaseRegion(mask);
    // Released for every handle that held them.
    device.m_RawRegionHolds.ForEach([mask](RawRegionHold* hold) { hold->mask &= ~mask; });
    // Holds that the clearing left empty are freed, so the list keeps only nonzero masks.
    device.m_RawRegionHolds.RemoveIf([](RawRegionHold* hold) { return hold->mask == 0; },
                                     [](RawRegionHold* hold) { kx::PoolDelete(hold); });
    return kx::STATUS_SUCCESS;
}

// Runs under the mailbox lock and gathers this handle's bits and those of all other handles.
void VexaKORDDevice::_ReleaseRawRegions(const kx::FileObject* file) {
    kx::SpinLockGuard<kx::SpinLock> hold(m_MailboxLock);
    uint32_t mine = 0, others = 0;
    m_RawRegionHolds.ForEach([&](RawRegionHold* h) { (h->file == file ? mine : others) |= h->mask; });
    // A handle that holds nothing leaves the list and the region untouched.
    if (mine == 0) return;
    m_RawRegionHolds.RemoveIf([file](RawRegionHold* h) { return h->file == file; },
                              [](RawRegionHold* h) { kx::PoolDelete(h); });
    // Only bits that no other handle still holds are released. With mine 0x5 and others 0x4, only
    // 0x1 is released.
    const uint32_t release = mine & ~others;
    // When every bit is shared, the handle's records are dropped but the region stays locked for
    // the other holders.
    if (release == 0) return;
    _dpReleaseRegion(release);
    VxTrace(kTraceLevel, "VexaKORDDevice::CleanUp released region bits [0x%x] left by a handle\n", release);
}

NTSTATUS RawAccessHandlers::WDMKORD_ApiFdpramRead(VexaKORDDevice& device, DfCall& call) {
    const uint32_t offset = call.U32(1), length = call.U32(2);
    auto* buffer = call.Ptr<uint8_t>(3);
    // Same order as the DPRAM read, with the offset taken relative to the FDPRAM base.
    if (const NTSTATUS status = CheckFdpramBlock(device, call); status != kx::STATUS_SUCCESS) return status;
    if (buffer == nullptr && length != 0) return call.Refuse(DF_ERR_NULL_POINTER);
    device._fdpReadData(offset, length, buffer);
    return kx::STATUS_SUCCESS;
}

using namespace shapes;

// The block rows carry their range check as a fourth member. MemSized(3, …, 2) sizes the buffer in
// slot 3 from the length in slot 2.
const IdBinding RawAccessHandlers::kBindings[8] = {
    {DF_GET_RESOURCES, &WDMKORD_ApiGetResources, Shape(5, {Mem(1, kWrite, 4), MemCounted(2, kWrite, 3, 4, kMaxBases), MemCounted(4, kWrite, 5, 4, kMaxBases)})},
    {DF_WRITE_MEM_PORT_DW, &WDMKORD_ApiWriteMemPortDW, Shape(3)},
    {DF_READ_MEM_PORT_DW, &WDMKORD_ApiReadMemPortDW, Shape(3, {Mem(3, kWrite, 4)})},
    {DF_DPRAM_READ, &WDMKORD_ApiDpramRead, Shape(3, {MemSized(3, kWrite, 2)}), &CheckDpramBlock},
    {DF_DPRAM_WRITE, &WDMKORD_ApiDpramWrite, Shape(3, {MemSized(3, kRead, 2)}), &CheckDpramBlock},
    {DF_DPRAM_BUSY_ENABLE, &WDMKORD_ApiDpramBusyEnable, Shape(3)},
    {DF_DPRAM_BUSY_DISABLE, &WDMKORD_ApiDpramBusyDisable, Shape(1)},
    {DF_FDPRAM_READ, &WDMKORD_ApiFdpramRead, Shape(3, {MemSized(3, kWrite, 2)}), &CheckFdpramBlock},
};


}  // namespace vexa

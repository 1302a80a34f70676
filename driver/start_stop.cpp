// Start, stop and remove of the device, and the release shared by a failed start,
// stop and remove.
#include <cstring>

#include "device.h"
#include "trace.h"

namespace vexa {
namespace {

// Indexed like m_MemRange and the MemoryWindow values. The names appear only in the trace of a
// window that fails to initialize.
constexpr const char* kRangeNames[kMemoryWindowCount] = {"PciMemory0", "PciMemory2", "PciMemory3", "PciMemory4",
                                                         "PciMemory5"};
constexpr const char* kPortName = "PciPort1";

struct RegionName {
    uint32_t mask;
    const char* name;
};
// The four region locks that ReleaseStaleRegions checks at start, each with the name it traces.
constexpr RegionName kRegions[] = {
    {dpstRTSTATUS, "dpstRTSTATUS"},
    {dpstPC_TO_DSP, "dpstPC_TO_DSP"},
    {dpstDSP_TO_PC, "dpstDSP_TO_PC"},
    {dpstNCSYS_STATUS, "dpstNCSYS_STATUS"},
};

// Delay before the first status-timer tick. It is armed only at the very end of OnStartDevice.
constexpr uint32_t kFirstTickMs = 10;

}  // namespace

// Initializes the five memory windows in MemoryWindow order and stops at the first failure,
// returning its status; then initializes port range 0, returning its status whether it succeeds or
// fails. Ranges already set up are left for ReleaseResources, which invalidates only valid ones.
NTSTATUS VexaKORDDevice::InitializeRanges(kx::Request& request) {
    const kx::ResourceList* raw = request.RawResources();
    const kx::ResourceList* translated = request.TranslatedResources();
    for (unsigned i = 0; i < kMemoryWindowCount; ++i) {
        const NTSTATUS status = m_MemRange[i].Initialize(raw, translated, i);
        if (!kx::NT_SUCCESS(status)) {
            VxTrace(kTraceStartFail, "VexaKORDDevice::OnStartDevice Failed to initialize %s STATUS %x", kRangeNames[i],
                    static_cast<unsigned>(status));
            return status;
        }
    }
    const NTSTATUS status = m_IoRange.Initialize(raw, translated, 0);
    if (!kx::NT_SUCCESS(status)) {
        VxTrace(kTraceStartFail, "VexaKORDDevice::OnStartDevice Failed to initialize %s STATUS %x", kPortName,
                static_cast<unsigned>(status));
    }
    return status;
}

// Reads the mapped bases from m_MemRange in the order the memory descriptors appear, so it must
// follow InitializeRanges. Ports beyond kMaxPortBases and windows beyond five are dropped, and a
// later interrupt descriptor overwrites an earlier one.
void VexaKORDDevice::FillResourceBlock(const kx::ResourceList& translated) {
    m_Res = ResourceBlock{};
    unsigned memory = 0;
    for (const kx::ResourceDescriptor& d : translated.Descriptors()) {
        switch (d.kind) {
            case kx::ResourceKind::Interrupt:
                m_Res.irqLevel = static_cast<uint8_t>(d.level);
                m_Res.irqVector = d.vector;
                // An affinity of 0 becomes 1, so the interrupt always gets at least processor 0.
                m_Res.irqAffinity = d.affinity ? d.affinity : 1;
                break;
            case kx::ResourceKind::Port:
                if (m_Res.portCount < kMaxPortBases) m_Res.portBases[m_Res.portCount++] = static_cast<uint32_t>(d.start);
                break;
            case kx::ResourceKind::Memory:
                if (memory < kMemoryWindowCount) {
                    m_Res.memBases[memory] = m_MemRange[memory].MappedBase();
                    ++memory;
                }
                break;
        }
    }
}

// Takes level, vector and affinity from m_Res, so FillResourceBlock must run first. The ISR is
// connected with this device and m_InterruptLock.
NTSTATUS VexaKORDDevice::ConnectInterrupt() {
    NTSTATUS status = m_VexaKORDInterrupt.Initialize(m_Res.irqLevel, m_Res.irqVector, m_Res.irqAffinity);
    if (kx::NT_SUCCESS(status)) {
        status = m_VexaKORDInterrupt.Connect(&VexaKORDDevice::IsrEntry, this, &m_InterruptLock,
                                             kx::DeviceLevelFor(m_Res.irqLevel));
    }
    if (!kx::NT_SUCCESS(status)) {
        VxTrace(kTraceStartFail, "VexaKORDDevice::OnStartDevice Failed to initialize m_VexaKORDInterrupt STATUS %x",
                static_cast<unsigned>(status));
    }
    return status;
}

// Releases each region whose _dpTestRegion returns 0 and traces its name.
void VexaKORDDevice::ReleaseStaleRegions() {
    for (const RegionName& region : kRegions) {
        if (_dpTestRegion(region.mask) == 0) {
            _dpReleaseRegion(region.mask);
            VxTrace(kTraceLevel, "\n Unlock %s", region.name);
        }
    }
}

// A block still present is reused as it stands. A new one is zeroed, so its node masks read 0
// until the first rebuild. If the MDL cannot be made, FreeRtsBuffer sees a null MDL and frees the
// block.
NTSTATUS VexaKORDDevice::AllocateRtsBuffer() {
    if (m_RtsBuffer.block != nullptr) return kx::STATUS_SUCCESS;  // kept while views were left
    m_RtsBuffer.block = kx::AllocatePool(kx::PoolType::NonPagedMappable, kRtsMemorySize, kVexaTag);
    if (m_RtsBuffer.block == nullptr) return kx::STATUS_INSUFFICIENT_RESOURCES;
    std::memset(m_RtsBuffer.block, 0, kRtsMemorySize);
    m_RtsBuffer.mdl = kx::PoolNew<kx::Mdl>(kVexaTag, m_RtsBuffer.block, size_t{kRtsMemorySize});
    if (m_RtsBuffer.mdl == nullptr) {
        FreeRtsBuffer();
        return kx::STATUS_INSUFFICIENT_RESOURCES;
    }
    m_RtsBuffer.mdl->BuildForNonPagedPool();
    return kx::STATUS_SUCCESS;
}

// The buffer goes only once no process holds a view of it.
void VexaKORDDevice::FreeRtsBuffer() {
    if (m_RtsBuffer.mdl != nullptr && m_RtsBuffer.mdl->ViewCount() != 0) return;
    kx::PoolDelete(m_RtsBuffer.mdl);
    m_RtsBuffer.mdl = nullptr;
    kx::FreePool(m_RtsBuffer.block);
    m_RtsBuffer.block = nullptr;
}

NTSTATUS VexaKORDDevice::OnStartDevice(kx::Request& request) {
    request.IoStatus.Information = 0;
    // Cleared first so that the status timer, which does not re-arm while stopping is set, can run
    // again after an earlier stop.
    m_bStopping = 0;

    NTSTATUS status = InitializeRanges(request);
    if (kx::NT_SUCCESS(status)) {
        FillResourceBlock(*request.TranslatedResources());
        status = ConnectInterrupt();
    }
    // Nothing concurrent has started yet, so releasing the ranges and the interrupt is enough.
    if (!kx::NT_SUCCESS(status)) {
        ReleaseResources();
        return status;
    }

    ReleaseStaleRegions();
    _EnableBoardInterrupt(true);

    // StopConcurrentWork ends the thread by setting this event. Without the reset, a restart after
    // a stop would see it still set.
    m_ExitEvent.Reset();
    status = m_ListedThread.Start(&VexaKORDDevice::ListedThreadEntry, this, "listed");
    if (kx::NT_SUCCESS(status)) status = AllocateRtsBuffer();
    if (kx::NT_SUCCESS(status)) {
        m_pStatusTimer = kx::PoolNew<kx::Timer>(kVexaTag);
        if (m_pStatusTimer == nullptr) status = kx::STATUS_INSUFFICIENT_RESOURCES;
    }
    // From here on the thread may be running, so it is stopped, along with any timer, before the
    // ranges go.
    if (!kx::NT_SUCCESS(status)) {
        VxTrace(kTraceStartFail, "VexaKORDDevice::OnStartDevice Failed to start STATUS %x", static_cast<unsigned>(status));
        StopConcurrentWork();
        ReleaseResources();
        return status;
    }

    // Sets GPIO 4 to 7 up as inputs before the board number is read from their straps.
    _SetupGpio();
    m_BoardId = _ReadBoardNumber();
    VxTrace(kTraceLevel, "[%s] Board ID[0x%x]", "VexaKORDDevice::OnStartDevice", m_BoardId);
    // The listed-motion thread serves this board: its name carries the number.
    m_ListedThread.SetName("listed b" + std::to_string(m_BoardId));

    // The mailbox opens last, so requests are served only once the timer, thread and image buffer
    // all exist.
    m_pStatusTimer->SetMilliseconds(kFirstTickMs, &VexaKORDDevice::StatusTimerEntry, this);
    m_MailboxLock.Open();
    return kx::STATUS_SUCCESS;
}

// Stops every source of concurrent work — the requests waiting for the mailbox, the
// timer (no re-arm once stopping is set), the board interrupt, the listed-motion
// thread — before the ranges go.
void VexaKORDDevice::StopConcurrentWork() {
    // Set before the timer is cancelled, so a tick already running does not re-arm it.
    kx::InterlockedExchange(&m_bStopping, 1u);
    m_MailboxLock.Close();
    if (m_pStatusTimer != nullptr) {
        m_pStatusTimer->CancelAndWait();
        kx::PoolDelete(m_pStatusTimer);
        m_pStatusTimer = nullptr;
    }
    _EnableBoardInterrupt(false);
    m_ExitEvent.Set();
    m_ListedThread.Wait();
    // Nobody is left waiting for a delayed reply that no status engine will deliver.
    CancelPendingReplies(nullptr);
}

// The interrupt is disconnected before its DPC is removed and flushed, so no DPC can reach the
// board after the ranges are invalidated. The IsValid checks let this also serve a start that
// failed partway.
void VexaKORDDevice::ReleaseResources() {
    m_VexaKORDInterrupt.Disconnect();
    m_IsrDpc.Remove();
    m_IsrDpc.Flush();
    if (m_IoRange.IsValid()) m_IoRange.Invalidate();
    for (kx::MemoryRange& range : m_MemRange) {
        if (range.IsValid()) range.Invalidate();
    }
    m_Res = ResourceBlock{};
}

NTSTATUS VexaKORDDevice::OnStopDevice(kx::Request& request) {
    (void)request;
    VxTrace(kTraceLevel, "VexaKORDDevice::OnStopDevice++.");
    StopConcurrentWork();
    // The lists are flushed only after the thread that serves them has been waited for.
    _FlushAllListedLists();
    ReleaseResources();
    VxTrace(kTraceLevel, "VexaKORDDevice::OnStopDevice--.");
    return kx::STATUS_SUCCESS;
}

// As stop, but the listed lists are left to the device's destruction.
NTSTATUS VexaKORDDevice::OnRemoveDevice(kx::Request& request) {
    (void)request;
    VxTrace(kTraceLevel, "VexaKORDDevice::OnRemoveDevice++.");
    StopConcurrentWork();
    ReleaseResources();
    // Runs after the ranges and the interrupt are gone, once nothing can rebuild the image.
    _RtsReleaseAtRemove();
    VxTrace(kTraceLevel, "VexaKORDDevice::OnRemoveDevice--.");
    return kx::STATUS_SUCCESS;
}

}  // namespace vexa

// Where an interrupt goes: the service routine acknowledges board source 2 and, in
// interrupt mode, queues the deferred call that runs a status tick.
#include "device.h"
#include "trace.h"

namespace vexa {

bool VexaKORDDevice::IsrEntry(kx::Interrupt& interrupt, void* context) {
    (void)interrupt;
    return static_cast<VexaKORDDevice*>(context)->Isr();
}

void VexaKORDDevice::IsrDpcEntry(kx::Dpc& dpc, void* context, void*, void*) {
    (void)dpc;
    static_cast<VexaKORDDevice*>(context)->IsrDpc();
}

bool VexaKORDDevice::Isr() {
    Count(kCntIsr);
    kx::MemoryRange& bridgeRegs = m_MemRange[kMemBridge];
    if (!bridgeRegs.IsValid()) return false;
    const uint32_t intcsr = bridgeRegs.Read32(bridge::kIntcsr);
    if ((intcsr & bridge::kIntcsrActiveAny) == 0) return false;
    if (intcsr & bridge::kIntcsrLocal1Active) _ClearBoardSource2();
    if (kx::InterlockedRead(&m_bPollingMode) != 0) return true;
    if (m_IsrDpc.Queue()) Count(kCntIsrDpcQueued);
    return true;
}

// One tick in interrupt mode, never two at once. A call queued just before polling
// came back on, or while the device stops, does no work.
void VexaKORDDevice::IsrDpc() {
    Count(kCntDpcEntry);
    if (kx::InterlockedCompareExchange(&m_DpcGuard, 1, 0) != 0) return;
    if (kx::InterlockedRead(&m_bPollingMode) == 0 && kx::InterlockedRead(&m_bStopping) == 0) {
        m_StatusEngineLock.AcquireAtDpcLevel();
        if (kx::InterlockedRead(&m_bSteppedByTest) == 0) RunInterruptTick();
        m_StatusEngineLock.ReleaseFromDpcLevel();
    }
    kx::InterlockedExchange(&m_DpcGuard, 0);
    Count(kCntDpcDone);
}

}  // namespace vexa

// The status timer: one status tick per millisecond in polling mode.
#include "device.h"
#include "trace.h"

namespace vexa {
namespace {
constexpr uint64_t kTickUnits100ns = 10000;  // 1 ms
}

void VexaKORDDevice::StatusTimerEntry(kx::Timer& timer, void* context) {
    static_cast<VexaKORDDevice*>(context)->StatusTimerTick(timer);
}

// The timer lapses when polling is switched off, and it is never re-armed once the
// device is stopping (stop cancels it and waits for a running tick).
void VexaKORDDevice::StatusTimerTick(kx::Timer& timer) {
    Count(kCntTimerRun);
    if (kx::InterlockedRead(&m_bPollingMode) == 0) return;
    if (kx::InterlockedRead(&m_bStopping) != 0) return;
    m_StatusEngineLock.AcquireAtDpcLevel();
    if (kx::InterlockedRead(&m_bSteppedByTest) == 0) RunPollingTick();
    m_StatusEngineLock.ReleaseFromDpcLevel();
    if (kx::InterlockedRead(&m_bStopping) != 0) return;
    timer.SetRelative100ns(kTickUnits100ns, &VexaKORDDevice::StatusTimerEntry, this);
    Count(kCntTimerRearm);
}

void VexaKORDDevice::SetPollingMode(bool polling) {
    kx::InterlockedExchange(&m_bPollingMode, polling ? 1u : 0u);
    if (!polling || kx::InterlockedRead(&m_bStopping) != 0 || m_pStatusTimer == nullptr) return;
    m_pStatusTimer->SetRelative100ns(kTickUnits100ns, &VexaKORDDevice::StatusTimerEntry, this);
}

}  // namespace vexa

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

// The status engine's steps run here. The timer lapses when polling is switched
// off, and it is never re-armed once the device is stopping.
void VexaKORDDevice::StatusTimerTick(kx::Timer& timer) {
    Count(kCntTimerRun);
    if (kx::InterlockedRead(&m_bPollingMode) == 0) return;
    if (kx::InterlockedRead(&m_bStopping) != 0) return;
    timer.SetRelative100ns(kTickUnits100ns, &VexaKORDDevice::StatusTimerEntry, this);
    Count(kCntTimerRearm);
}

}  // namespace vexa

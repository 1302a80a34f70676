// Per-thread interrupt request level.
#include "kernel/irql.h"

#include <string>

#include "kernel/bugcheck.h"

namespace kx {
namespace {
// Each thread starts at PASSIVE_LEVEL; the level belongs to a thread, not to a processor.
thread_local KIRQL t_irql = PASSIVE_LEVEL;
}

// Clamps a bus level into the device range: a level below DEVICE_LEVEL_LOW gives DEVICE_LEVEL_LOW,
// and one above DEVICE_LEVEL_HIGH gives DEVICE_LEVEL_HIGH.
KIRQL DeviceLevelFor(uint32_t busLevel) {
    if (busLevel < DEVICE_LEVEL_LOW) return DEVICE_LEVEL_LOW;
    if (busLevel > DEVICE_LEVEL_HIGH) return DEVICE_LEVEL_HIGH;
    return static_cast<KIRQL>(busLevel);
}

KIRQL CurrentIrql() { return t_irql; }

KIRQL RaiseIrql(KIRQL newIrql) {
    KIRQL old = t_irql;
    // Raising to the same level is allowed. If a handler returns after the bug check, the level
    // stays unchanged.
    if (newIrql < old) {
        BugCheck(BugCheckCode::IrqlBadTransition,
                 "raise from " + std::to_string(old) + " to " + std::to_string(newIrql));
        return old;
    }
    t_irql = newIrql;
    return old;
}

void LowerIrql(KIRQL oldIrql) {
    // Lowering to a level above the current one is the bug; the level is kept as it was.
    if (oldIrql > t_irql) {
        BugCheck(BugCheckCode::IrqlBadTransition,
                 "lower from " + std::to_string(t_irql) + " to " + std::to_string(oldIrql));
        return;
    }
    t_irql = oldIrql;
}

bool CheckBelowDispatch(const char* operation) {
    if (t_irql < DISPATCH_LEVEL) return true;
    BugCheck(BugCheckCode::IrqlNotLessOrEqual,
             std::string(operation) + " at IRQL " + std::to_string(t_irql));
    return false;
}

}  // namespace kx

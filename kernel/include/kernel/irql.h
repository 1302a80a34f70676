// Per-thread interrupt request level (IRQL).
//
// Every thread starts at PASSIVE_LEVEL. Spin locks raise to DISPATCH_LEVEL, timer
// callbacks and DPCs run at DISPATCH_LEVEL, an interrupt service routine runs at its
// device level. Operations that may block or touch caller memory are allowed only
// below DISPATCH_LEVEL; a breach is reported through BugCheck (IrqlNotLessOrEqual).
#pragma once

#include <cstdint>

namespace kx {

using KIRQL = uint8_t;

constexpr KIRQL PASSIVE_LEVEL = 0;
constexpr KIRQL APC_LEVEL = 1;
constexpr KIRQL DISPATCH_LEVEL = 2;
constexpr KIRQL DEVICE_LEVEL_LOW = 3;    // lowest device (interrupt) level
constexpr KIRQL DEVICE_LEVEL_HIGH = 26;  // highest device level
constexpr KIRQL HIGH_LEVEL = 31;

// The device level a bus interrupt level is translated to: the level clamped into
// [DEVICE_LEVEL_LOW, DEVICE_LEVEL_HIGH].
KIRQL DeviceLevelFor(uint32_t busLevel);

// The calling thread's current level.
KIRQL CurrentIrql();

// Raises the calling thread to `newIrql` and returns the previous level. Raising to a
// level below the current one is a detected bug (IrqlBadTransition; the level is left
// unchanged and the current level is returned).
KIRQL RaiseIrql(KIRQL newIrql);

// Lowers the calling thread to `oldIrql` (a value RaiseIrql returned). Lowering to a
// level above the current one is a detected bug (IrqlBadTransition; nothing changes).
void LowerIrql(KIRQL oldIrql);

// Checks that the calling thread is below DISPATCH_LEVEL for `operation` (a short
// name used in the bug-check message). Returns true when it is; otherwise reports
// IrqlNotLessOrEqual and returns false (the caller then refuses the operation).
bool CheckBelowDispatch(const char* operation);

// Scoped raise: raises in the constructor, lowers back in the destructor.
class IrqlScope {
public:
    explicit IrqlScope(KIRQL level) : old_(RaiseIrql(level)) {}
    ~IrqlScope() { LowerIrql(old_); }
    IrqlScope(const IrqlScope&) = delete;
    IrqlScope& operator=(const IrqlScope&) = delete;
    KIRQL OldIrql() const { return old_; }

private:
    KIRQL old_;
};

}  // namespace kx

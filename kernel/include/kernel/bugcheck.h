// Detected bugs. A kernel-layer check that finds a caller breaking a rule (a blocking
// wait at DISPATCH_LEVEL, a spin lock taken twice on one thread, a request completed
// twice, a range unmapped twice, ...) reports it here instead of going on silently.
//
// The default handler prints the bug on stderr and aborts the process. Tests install
// a handler that throws or records. When a handler returns, the operation that found
// the bug is abandoned as harmlessly as it can be (each check says what it does
// then: the lock is not taken again, the second completion is ignored, ...).
#pragma once

#include <functional>
#include <string>

namespace kx {

enum class BugCheckCode {
    IrqlNotLessOrEqual,       // a passive-only operation (wait, delay, caller memory,
                              // mapping, thread wait) at DISPATCH_LEVEL or above
    IrqlBadTransition,        // raise to a lower level, lower to a higher level
    SpinLockRecursion,        // a spin lock acquired again by its owner thread
    SpinLockNotOwned,         // a spin lock released by a thread that does not hold it
    MultipleCompletion,       // a request completed a second time
    DoubleUnmap,              // a memory or I/O range invalidated twice
    RegisterAccessViolation,  // a register access out of range, unaligned, or unmapped
    BadPoolFree,              // freeing a block that is not (or no longer) allocated
    NoProcessContext,         // caller memory touched with no current process context
    ViewsOutstanding,         // a memory descriptor list destroyed with user views left
    InvalidState,             // any other object used against its rules
};

const char* BugCheckName(BugCheckCode code);

using BugCheckHandler = std::function<void(BugCheckCode code, const std::string& message)>;

// Installs `handler` (nullptr restores the default) and returns the previous one.
BugCheckHandler SetBugCheckHandler(BugCheckHandler handler);

// Reports a detected bug to the installed handler.
void BugCheck(BugCheckCode code, const std::string& message);

}  // namespace kx

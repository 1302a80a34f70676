// Detected bugs go to the installed handler; the default prints and aborts.
#include "kernel/bugcheck.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace kx {
namespace {

// A function-local static, so the mutex exists on first use whatever the order of static
// initialisation; it guards only the handler slot below.
std::mutex& HandlerMutex() {
    static std::mutex mutex;
    return mutex;
}

BugCheckHandler& Handler() {
    static BugCheckHandler handler;
    return handler;
}

}  // namespace

const char* BugCheckName(BugCheckCode code) {
    switch (code) {
        case BugCheckCode::IrqlNotLessOrEqual: return "IRQL_NOT_LESS_OR_EQUAL";
        case BugCheckCode::IrqlBadTransition: return "IRQL_BAD_TRANSITION";
        case BugCheckCode::SpinLockRecursion: return "SPIN_LOCK_RECURSION";
        case BugCheckCode::SpinLockNotOwned: return "SPIN_LOCK_NOT_OWNED";
        case BugCheckCode::MultipleCompletion: return "MULTIPLE_REQUEST_COMPLETION";
        case BugCheckCode::DoubleUnmap: return "RANGE_UNMAPPED_TWICE";
        case BugCheckCode::RegisterAccessViolation: return "REGISTER_ACCESS_VIOLATION";
        case BugCheckCode::BadPoolFree: return "BAD_POOL_FREE";
        case BugCheckCode::NoProcessContext: return "NO_PROCESS_CONTEXT";
        case BugCheckCode::ViewsOutstanding: return "USER_VIEWS_OUTSTANDING";
        case BugCheckCode::InvalidState: return "INVALID_OBJECT_STATE";
    }
    // Reached only for a value that is none of the enumerators above.
    return "UNKNOWN_BUG_CHECK";
}

// Returns the handler it replaces, so a caller can put it back later; installing an empty handler
// restores the default print-and-abort.
BugCheckHandler SetBugCheckHandler(BugCheckHandler handler) {
    std::lock_guard<std::mutex> hold(HandlerMutex());
    BugCheckHandler previous = std::move(Handler());
    Handler() = std::move(handler);
    return previous;
}

// When a handler is installed, BugCheck returns to its caller afterwards, which is why the
// kernel's callers return a failure value straight after it.
void BugCheck(BugCheckCode code, const std::string& message) {
    BugCheckHandler handler;
    {
        std::lock_guard<std::mutex> hold(HandlerMutex());
        // The handler is copied under the lock and called outside it, so a handler may itself call
        // SetBugCheckHandler or BugCheck without deadlocking on the mutex.
        handler = Handler();
    }
    if (handler) {
        handler(code, message);
        return;
    }
    std::fprintf(stderr, "*** kernel bug check %s: %s\n", BugCheckName(code), message.c_str());
    std::fflush(stderr);
    std::abort();
}

}  // namespace kx

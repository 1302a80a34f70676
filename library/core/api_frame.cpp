// The export frame: status mapping, the common exception handler and the lines.
#include "core/api_frame.h"

#include <pthread.h>
#include <sched.h>
#include <setjmp.h>
#include <signal.h>
#include <ucontext.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cxxabi.h>
#include <mutex>
#include <new>

#include "core/kord_log.h"
#include "platform/debug_output.h"
#include "platform/errors.h"
#include "platform/numeric.h"
#include "trovan/trovan.h"

namespace api {
namespace {

constexpr uint32_t kErrorInternalError = 1359;

int NoBoardLoaded(int) { plat::RaiseError(plat::kErrorNotFound); }

// Set by a load while exports on other threads look boards up.
std::atomic<BoardLookup> g_boardLookup{NoBoardLoaded};

// A line is formatted only when the log will write it: a level of at most the
// global level (−1 always, 5 never, since the global level is 0 to 4).
bool Written(int level) { return level <= 4 && level <= g_Log.GetLevel(); }

// Writes "<name> <args><suffix>" at `level`; pointers print as on 64-bit Windows.
void WriteLine(int level, const char* name, const char* suffix, const char* args, va_list ap) {
    if (!Written(level)) return;
    char text[512];
    size_t n = plat::FormatText(text, sizeof text, "%s ", name);
    n += plat::FormatTextV(text + n, sizeof text - n, args, ap);
    plat::FormatText(text + n, sizeof text - n, "%s", suffix);
    g_Log.Print(level, "%s", text);
}

// ---- guarded regions ----------------------------------------------------------------

// One guarded region of this thread: where a fault inside it jumps back to.
struct Guard {
    sigjmp_buf env;
    Guard* outer;
    volatile uint32_t code;
};

// The innermost region of this thread. Initial-exec: the fault handler reads it
// without a call that could allocate.
__attribute__((tls_model("initial-exec"))) thread_local Guard* t_guard = nullptr;

constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
struct sigaction g_previous[NSIG];

uint32_t FaultCode(int sig, const siginfo_t* info) {
    switch (sig) {
        case SIGSEGV: return kExceptionAccessViolation;
        case SIGBUS: return kExceptionInPageError;
        case SIGILL: return kExceptionIllegalInstruction;
        case SIGFPE:
            if (info != nullptr && info->si_code == FPE_INTDIV) return kExceptionIntDivideByZero;
            if (info != nullptr && info->si_code == FPE_INTOVF) return kExceptionIntOverflow;
            return kExceptionFltInvalid;
        default: return kExceptionAccessViolation;
    }
}

// A fault outside every guarded region is the application's: its handler runs, or
// the default action (the faulting instruction runs again with it in force).
void Chain(int sig, siginfo_t* info, void* context) {
    const struct sigaction& previous = g_previous[sig];
    if (previous.sa_flags & SA_SIGINFO) {
        if (previous.sa_sigaction != nullptr) {
            previous.sa_sigaction(sig, info, context);
            return;
        }
    } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
        previous.sa_handler(sig);
        return;
    }
    struct sigaction fallback = {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(sig, &fallback, nullptr);
    if (info == nullptr || info->si_code <= 0) raise(sig);  // sent, not a fault: send it again
}

void OnFault(int sig, siginfo_t* info, void* context) {
    Guard* guard = t_guard;
    if (guard == nullptr) {
        Chain(sig, info, context);
        return;
    }
    guard->code = FaultCode(sig, info);
    // The handler runs with the signal (and whatever a run time that called us added)
    // blocked, and the jump keeps the mask as it is: back to the mask of the faulting
    // code, which the context holds.
    if (context != nullptr) {
        pthread_sigmask(SIG_SETMASK, &static_cast<ucontext_t*>(context)->uc_sigmask, nullptr);
    } else {
        sigset_t unblock;
        sigemptyset(&unblock);
        for (int fault : kFaultSignals) sigaddset(&unblock, fault);
        pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
    }
    siglongjmp(guard->env, 1);
}

void InstallOnce() {
    for (int sig : kFaultSignals) {
        struct sigaction action = {};
        action.sa_sigaction = OnFault;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        sigaction(sig, &action, &g_previous[sig]);
    }
}

std::once_flag g_installed;

// Pops the region on every way out of RunGuarded, the jump back included.
struct GuardScope {
    explicit GuardScope(Guard& guard) : guard_(guard) {
        guard_.outer = t_guard;
        guard_.code = 0;
        t_guard = &guard_;
    }
    ~GuardScope() { t_guard = guard_.outer; }
    Guard& guard_;
};

// Installed when the library loads, before any export can run.
__attribute__((constructor)) void InstallAtLoad() { InstallFaultHandlers(); }

// ---- the library's lifetime ---------------------------------------------------------

// The exports running now, and where the unload stands. An export counts itself
// in before it looks at the state, and the unload marks its decision before it
// looks at the count: one of them always sees the other.
std::atomic<int> g_running{0};
enum Lifetime : int { kLive, kDeciding, kReleased };
std::atomic<int> g_lifetime{kLive};

// This thread's part of g_running, which is all of it in a child that this thread
// forked. It counts an export in before g_running does and out after it, so a fork
// from a signal handler in between leaves the child's count one high, never low: its
// unload then leaves everything in place, as with an export running.
__attribute__((tls_model("initial-exec"))) thread_local int t_running = 0;

}  // namespace

void InstallFaultHandlers() noexcept { std::call_once(g_installed, InstallOnce); }

void RemoveFaultHandlers() noexcept {
    for (int sig : kFaultSignals) {
        struct sigaction current = {};
        if (sigaction(sig, nullptr, &current) != 0) continue;
        // A handler installed after ours is the application's (it may chain to ours).
        if ((current.sa_flags & SA_SIGINFO) && current.sa_sigaction == OnFault)
            sigaction(sig, &g_previous[sig], nullptr);
    }
}

ExportScope::ExportScope() noexcept {
    ++t_running;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    g_running.fetch_add(1);
    int state;
    // The unload's look at the count takes a moment; then it either goes on with the
    // library live or has released it.
    while ((state = g_lifetime.load()) == kDeciding) sched_yield();
    admitted_ = state == kLive;
    if (!admitted_) CountOut();
}

ExportScope::~ExportScope() {
    if (admitted_) CountOut();
}

void ExportScope::CountOut() noexcept {
    g_running.fetch_sub(1);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    --t_running;
}

int Unloaded() noexcept {
    plat::SetLastError(plat::kErrorDeviceNotAvailable);
    return -static_cast<int>(plat::kErrorDeviceNotAvailable);
}

bool EndExports() noexcept {
    g_lifetime.store(kDeciding);
    if (g_running.load() != 0) {
        g_lifetime.store(kLive);
        return false;
    }
    g_lifetime.store(kReleased);
    return true;
}

void CountExportsInChild() noexcept {
    g_running.store(t_running);
    int deciding = kDeciding;
    g_lifetime.compare_exchange_strong(deciding, kLive);
}

// The unwind of a thread's end carries no C++ object: the handler that lets it
// through binds its reference to none, which the undefined-behaviour sanitizer's
// null check would report.
__attribute__((no_sanitize("null"))) bool RunGuarded(int (*call)(void* body), void* body, int& result,
                                                     uint32_t& code) {
    Guard guard;
    GuardScope scope(guard);
    if (sigsetjmp(guard.env, 0) != 0) {
        code = guard.code;  // a fault in the body
        return false;
    }
    try {
        result = call(body);
        return true;
    } catch (abi::__forced_unwind&) {
        throw;  // the thread is ending: caught for good, it would abort the process
    } catch (...) {
        code = CurrentExceptionCode();
        return false;
    }
}

int ConvertDriverStatus(int status) {
    switch (status) {
        case 0:
        case DSP_IMD_REPLY_OK:
            return API_OK;
        case DSP_IMD_REPLY_TIMEOUT:
            return API_ERR_DSP_REPLY_TIMEOUT;
        case DSP_QUE_FULL:
            return API_ERR_DSP_QUE_FULL;
        default:
            return status;
    }
}

int ApiExceptionFilter(uint32_t code, int* nLastError) {
    plat::SetLastError(code);
    // Every failure is negative: the negation of a system code such as 0xC0000005
    // would be positive, so the code itself is the result.
    *nLastError = IsSystemExceptionCode(code) ? static_cast<int>(code) : static_cast<int>(0u - code);
    if (code == plat::kErrorCancelled) plat::OutputDebugString("VexaKORDDLL:ERROR_CANCELLED\n");
    return 1;
}

uint32_t CurrentExceptionCode() noexcept {
    try {
        throw;
    } catch (const plat::RaisedError& e) {
        return e.code;
    } catch (const std::bad_alloc&) {
        return plat::kErrorNotEnoughMemory;
    } catch (...) {
        return kErrorInternalError;
    }
}

int ErrorLogLevelOf(int funcLevel) {
    if (funcLevel == -1 || funcLevel == 5) return funcLevel;
    return 1;
}

int GetErrorLogLevel(int funcIndex) { return ErrorLogLevelOf(g_Log.GetFuncLevel(funcIndex)); }

void SetBoardLookup(BoardLookup lookup) {
    g_boardLookup.store(lookup ? lookup : NoBoardLoaded, std::memory_order_release);
}

int LookupBoard(int board) { return g_boardLookup.load(std::memory_order_acquire)(board); }

void Frame::Entry(const char* args, ...) const {
    va_list ap;
    va_start(ap, args);
    WriteLine(g_Log.GetFuncLevel(funcIndex_), name_, " - - + -", args, ap);
    va_end(ap);
}

void Frame::Exit(const char* args, ...) const {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, " %d %d - -", nLastError, nLastError);
    va_list ap;
    va_start(ap, args);
    WriteLine(g_Log.GetFuncLevel(funcIndex_), name_, suffix, args, ap);
    va_end(ap);
}

void Frame::ErrorLine(const char* args, ...) const noexcept {
    if (errorLine_ == ErrorLineLevel::kNone) return;
    const int level = errorLine_ == ErrorLineLevel::kFunctionLevel ? g_Log.GetFuncLevel(funcIndex_)
                                                                   : GetErrorLogLevel(funcIndex_);
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, " %d %d - -", nLastError, nLastError);
    va_list ap;
    va_start(ap, args);
    WriteLine(level, name_, errorSuffix_ != nullptr ? errorSuffix_ : suffix, args, ap);
    va_end(ap);
}

}  // namespace api

extern "C" TROVAN_API unsigned TrovanGetLastError(void) {
    return api::PlainExport([] { return plat::GetLastError(); });
}

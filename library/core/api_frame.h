// The frame that every framed export runs in: the error model (failed checks
// raise a Win32 code, one common handler turns it into the return value), the
// mapping of the driver's reply status, and the entry, exit and error lines.
//
// An export reads:
//
//   int GnGetAxisMap(int board, unsigned* mask) {
//       api::Frame f("GnGetAxisMap", FI_GnGetAxisMap);
//       return f.Run([&] {
//           f.Entry("(%d,%p)", board, mask);
//           int dev = f.Board(board);
//           if (!mask) plat::RaiseError(plat::kErrorInvalidParameter);
//           if (f.Map(g_WdmMgr.SendRequest(dev, DF_GN_GET_AXIS_MAP, mask))) return f.nError;
//           f.Exit("(%d,0x%x)", board, *mask);
//           return f.nLastError;
//       }, "(%d,%p)", board, mask);
//   }
//
// Nothing escapes Run: a raised code c and every other exception end in the
// error line and the return value −c (c itself for a structured exception, below).
//
// "Every other exception" includes the structured exceptions of the original
// platform: the body runs in a guarded region (a thread-local jump buffer entered
// by Run), and a fault inside it — SIGSEGV or SIGBUS on a bad caller pointer that
// the library reads or writes itself, SIGFPE, SIGILL — ends the body as a raised
// code would: the thread's last error is the exception code (0xC0000005 for an
// access violation), the export returns that code itself, which as a signed 32-bit
// value is negative like every other failure (its 32-bit negation would be
// positive and read as success), and writes its error line. As with __except,
// what the body's own frames would have cleaned up on the way out is not run: a
// body touches caller memory while it holds no lock. Faults
// outside any guarded region go to the handler the application (or the run time)
// had installed before, as if the library were not there.
//
// An export also runs with the calling thread's cancellation disabled. A thread
// that the application cancels while it is inside an export would otherwise be
// unwound from wherever a cancellation point caught it: half way through a
// request the host still holds, with a lock taken or a caller variable the host
// still writes. So Run disables cancellation before anything else (before the
// scope that the unload counts, so a refused call holds it too) and puts back the
// caller's own state after everything else, on every way out: a result, a raised
// code, a fault and a refused call alike. Nothing in an export acts on a
// cancellation then; one requested meanwhile stays pending until the export has
// done all its work (its requests answered, its lines written, its locks free).
// Then, as its last step, Run puts the state back and, when the caller's state is
// enabled, is a cancellation point, as the system's calls that wait are: a pending
// cancellation acts there, whatever the caller's type (with the asynchronous type,
// putting the state back acts on it), the thread ends with the export done and its
// result delivered to nobody. So a thread that does nothing but call exports can
// be cancelled. Run is not noexcept for this reason, and neither is the export. A
// nested export finds cancellation disabled and leaves it so. The type is never
// touched.
//
// A later export gets all of this by being written as above: its body in
// api::Frame::Run.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <type_traits>

namespace api {

// Maps a reply status into a return value: 0 and DSP_IMD_REPLY_OK give 0, the
// acknowledge time-out −5, a full DSP queue −6; every other value is returned as
// it is (a DF_ERROR word, −60, or a status the driver left unchanged).
int ConvertDriverStatus(int status);

// The common handler of every framed export: sets the thread's last error to the
// exception code c and stores the export's result into *nLastError: −c (32-bit
// negation) for a Win32 code and for the code −10 (which so gives 10), c itself for
// a structured exception of the system (IsSystemExceptionCode). Code 1223 also
// writes the trace line "VexaKORDDLL:ERROR_CANCELLED\n". Returns 1.
int ApiExceptionFilter(uint32_t code, int* nLastError);
// True for the system's structured exception codes of warning or error severity
// (top bit set, customer bit clear), such as 0xC0000005; false for Win32 codes and
// for the library's own code −10 (0xFFFFFFF6, customer bit set).
constexpr bool IsSystemExceptionCode(uint32_t code) { return (code & 0x80000000u) && !(code & 0x20000000u); }

// The exception code a caught exception stands for: a raised code as it is, no
// memory as ERROR_NOT_ENOUGH_MEMORY, anything else as ERROR_INTERNAL_ERROR.
// Call only inside a catch block, and not for the unwind of a thread's end
// (abi::__forced_unwind), which its catch block rethrows.
uint32_t CurrentExceptionCode() noexcept;

// The exception codes of the structured exceptions that a guarded region catches.
constexpr uint32_t kExceptionAccessViolation = 0xC0000005u;    // SIGSEGV
constexpr uint32_t kExceptionInPageError = 0xC0000006u;        // SIGBUS
constexpr uint32_t kExceptionIllegalInstruction = 0xC000001Du; // SIGILL
constexpr uint32_t kExceptionFltInvalid = 0xC0000090u;         // SIGFPE, floating point
constexpr uint32_t kExceptionIntDivideByZero = 0xC0000094u;    // SIGFPE, integer division
constexpr uint32_t kExceptionIntOverflow = 0xC0000095u;        // SIGFPE, integer overflow

// Runs `call(body)` in a guarded region on this thread. True with `result` when it
// returned; false with `code` when it raised (a C++ exception, CurrentExceptionCode)
// or faulted (a structured exception code above). Regions nest (an export called
// from another export's body has its own). The fault handlers are installed on the
// library's load, chaining to the ones found there. The one thing that leaves it is
// the unwind of this thread's own end (a cancellation or pthread_exit), which must
// not be caught: it goes on unwinding. Inside an export it cannot come (see Run).
bool RunGuarded(int (*call)(void* body), void* body, int& result, uint32_t& code);
// Installs the fault handlers now (idempotent); the library does it when it loads.
void InstallFaultHandlers() noexcept;
// Puts back the action that the library replaced for each fault signal whose
// installed handler is still the library's own (a handler installed after it is
// left alone). The library's unload does it, when no export runs.
void RemoveFaultHandlers() noexcept;

// ---- the library's lifetime ----------------------------------------------------------
//
// A process may end with exit() while its other threads are in exports, and the
// run time then unloads the library under them. So the unload releases the
// library's state (its objects, sections, descriptors and connections) only when
// no export runs, and every export that starts after that returns −4319 at once,
// touching nothing. While an export runs, the unload leaves everything as it is:
// the process is ending, and the system releases it all with the process.

// Held by every export while it runs, outside its ExportScope: cancellation of the
// calling thread disabled, and the caller's state put back at the end (which acts
// at once on a cancellation requested meanwhile when the caller's type is
// asynchronous: hence the destructor that may unwind).
class CancelHold {
public:
    CancelHold() noexcept { ::pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &callerState_); }
    // An export that has done all its work is a cancellation point, as the system's
    // calls that wait are: a thread that only calls exports can be cancelled.
    ~CancelHold() noexcept(false) {
        ::pthread_setcancelstate(callerState_, nullptr);
        if (callerState_ == PTHREAD_CANCEL_ENABLE) ::pthread_testcancel();
    }
    CancelHold(const CancelHold&) = delete;
    CancelHold& operator=(const CancelHold&) = delete;

private:
    int callerState_;
};

// The few exports that do none of the frame's work (no request, no line, nothing of
// the library's state: constants and the thread's last error) run their body in
// this: a cancellation point at their end, as every other export is.
template <class Body>
auto PlainExport(Body&& body) {
    const CancelHold held;
    return body();
}

// Held by every export while it runs.
class ExportScope {
public:
    ExportScope() noexcept;
    ~ExportScope();
    ExportScope(const ExportScope&) = delete;
    ExportScope& operator=(const ExportScope&) = delete;
    // False once the unload has released the library's state: return Unloaded().
    bool Admitted() const { return admitted_; }

private:
    void CountOut() noexcept;
    bool admitted_;
};

// The result of an export refused after the unload: the thread's last error 4319
// (ERROR_DEVICE_NOT_AVAILABLE), and −4319.
int Unloaded() noexcept;

// The unload's question. True when no export runs: from then on every export is
// refused, and the caller may release the state. False while one runs (nothing
// changes then).
bool EndExports() noexcept;

// In a forked child, whose only thread is the one that forked: the exports running
// are that thread's own (none, unless it forked inside one, from a signal handler),
// and an unload that was deciding on another thread of the parent decides nothing
// here. The fork handler calls it first thing in the child.
void CountExportsInChild() noexcept;

// The level of an export's error line from its function level L: −1 stays −1,
// 5 stays 5 (never written), every other level gives 1.
int ErrorLogLevelOf(int funcLevel);
// The same for the export's current function level in the shared table.
int GetErrorLogLevel(int funcIndex);

// The board table's lookup: the device index of a loaded board number. Raises
// ERROR_NOT_FOUND (1168) when the board number is not loaded. Until the board
// table installs its lookup, no board is loaded.
using BoardLookup = int (*)(int board);
void SetBoardLookup(BoardLookup lookup);
int LookupBoard(int board);

// Where the error line of an export goes.
enum class ErrorLineLevel {
    kErrorLevel,     // GetErrorLogLevel of the export's index (the usual case)
    kFunctionLevel,  // the export's plain function level
    kNone,           // no error line
};

class Frame {
public:
    Frame(const char* name, int funcIndex, ErrorLineLevel errorLine = ErrorLineLevel::kErrorLevel)
        : name_(name), funcIndex_(funcIndex), errorLine_(errorLine) {}
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;

    int nLastError = 0;  // the export's result, 0 until a check fails
    int nError = 0;      // the mapped status of the last request

    // The device index of `board`; raises 1168 when it is not loaded.
    int Board(int board) const { return LookupBoard(board); }
    // The error line ends in `suffix` as it stands instead of " %d %d - -" (for the
    // few exports whose error line carries no codes).
    void SetErrorSuffix(const char* suffix) { errorSuffix_ = suffix; }
    // Maps a request's status into nError and returns it.
    int Map(int status) { return nError = ConvertDriverStatus(status); }

    // "<name> <args> - - + -" at the function level; `args` is the export's own
    // argument text with its parentheses, e.g. "(%d,%p)".
    void Entry(const char* args, ...) const __attribute__((format(printf, 2, 3)));
    // "<name> <args> %d %d - -" at the function level, both numbers nLastError.
    void Exit(const char* args, ...) const __attribute__((format(printf, 2, 3)));

    // Runs the export's body and returns its result. When the body raises, the
    // handler stores −code in nLastError, writes the error line (the exit form,
    // with the error arguments given here: pointers as "%p") and returns nLastError.
    // A fault in the body (a bad caller pointer the body reads or writes) is handled
    // the same way, with the structured exception's code (see above). Nothing leaves
    // it but the caller's own asynchronous cancellation at its very end (see above).
    template <class Body, class... ErrorArgs>
    int Run(Body&& body, const char* errorArgs, ErrorArgs... values) {
        return Run(body, [&] { ErrorLine(errorArgs, values...); });
    }

    // The same for an export whose raised case is its own (a line of another form,
    // or more than the line): when the body raises or faults, the handler stores the
    // result in nLastError and `raised` runs in place of the error line. Like the
    // body it runs inside the export's scope, and not at all when the call is refused
    // after the unload. Nothing an export does may come after Run returns: the unload
    // may release the library's objects from then on.
    template <class Body, class Raised, class = std::enable_if_t<std::is_invocable_v<Raised&>>>
    int Run(Body&& body, Raised&& raised) {
        const CancelHold held;  // first in, last out
        const ExportScope running;
        if (!running.Admitted()) return nLastError = Unloaded();
        using BodyType = std::remove_reference_t<Body>;
        int result = 0;
        uint32_t code = 0;
        if (RunGuarded([](void* b) -> int { return (*static_cast<BodyType*>(b))(); },
                       const_cast<void*>(static_cast<const void*>(&body)), result, code))
            return result;
        Raise(code, raised);
        return nLastError;
    }

    // The error line as Run writes it when the body raises: for a `raised` of Run
    // that writes it and does more.
    void ErrorLine(const char* args, ...) const noexcept;

private:
    // The raised case: nothing escapes it.
    template <class Raised>
    void Raise(uint32_t code, Raised& raised) noexcept {
        ApiExceptionFilter(code, &nLastError);
        raised();
    }

    const char* name_;
    int funcIndex_;
    ErrorLineLevel errorLine_;
    const char* errorSuffix_ = nullptr;
};

}  // namespace api

// The export frame: status mapping, the common exception handler and the lines.
#include "core/api_frame.h"

#include <cstdarg>
#include <cstdio>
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

BoardLookup g_boardLookup = NoBoardLoaded;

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

}  // namespace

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
    *nLastError = static_cast<int>(0u - code);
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

void SetBoardLookup(BoardLookup lookup) { g_boardLookup = lookup ? lookup : NoBoardLoaded; }

int LookupBoard(int board) { return g_boardLookup(board); }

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

extern "C" TROVAN_API unsigned TrovanGetLastError(void) { return plat::GetLastError(); }

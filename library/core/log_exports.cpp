// The log-control exports. Their checks come before the entry line.
#include <string>

#include "core/api_frame.h"
#include "core/func_index.h"
#include "core/kord_log.h"
#include "platform/errors.h"
#include "trovan/trovan.h"

namespace {

constexpr int kMaxLogMode = 16;
constexpr int kMaxGlobalLevel = 4;

void Check(bool ok) {
    if (!ok) plat::RaiseError(plat::kErrorInvalidParameter);
}

bool ValidFuncIndex(int funcIndex) { return funcIndex >= 0 && funcIndex < kFuncIndexCount; }

// An export of one int argument: checks it, writes "(arg)" on entry and exit.
template <class Effect>
int IntArgExport(const char* name, int funcIndex, int arg, bool valid, Effect effect) {
    api::Frame f(name, funcIndex);
    return f.Run(
        [&] {
            Check(valid);
            f.Entry("(%d)", arg);
            effect();
            f.Exit("(%d)", arg);
            return f.nLastError;
        },
        "(%d)", arg);
}

// A getter of one value: the pointer on entry, the value read on exit.
template <class Read>
int ReadExport(const char* name, int funcIndex, int* value, Read read) {
    api::Frame f(name, funcIndex);
    return f.Run(
        [&] {
            Check(value != nullptr);
            f.Entry("(%p)", static_cast<void*>(value));
            *value = read();
            f.Exit("(%d)", *value);
            return f.nLastError;
        },
        "(%p)", static_cast<void*>(value));
}

}  // namespace

int GnSetLogMode(int mode) {
    return IntArgExport("GnSetLogMode", FI_GnSetLogMode, mode, mode >= 0 && mode <= kMaxLogMode, [&] {
        // Each setting names a new file, so that file output starts a new file. A
        // mode without file output closes the file before the name is stored, so
        // that the name opens nothing: no empty file is left behind, and no folder
        // is made for it.
        const bool fileOutput = (mode & LOG_MODE_FILE) != 0;
        const std::string name = KORDLog::NewFileName(fileOutput);
        if (!fileOutput) g_Log.SetMode(mode);
        g_Log.SetFile(name.c_str(), true);
        if (fileOutput) g_Log.SetMode(mode);
    });
}

int GnGetLogMode(int* mode) {
    return ReadExport("GnGetLogMode", FI_GnGetLogMode, mode, [] { return g_Log.GetMode(); });
}

int GnSetLogLevel(int level) {
    return IntArgExport("GnSetLogLevel", FI_GnSetLogLevel, level, level >= 0 && level <= kMaxGlobalLevel,
                        [&] { g_Log.SetLevel(level); });
}

int GnGetLogLevel(int* level) {
    return ReadExport("GnGetLogLevel", FI_GnGetLogLevel, level, [] { return g_Log.GetLevel(); });
}

int GnSetFuncLevel(int FuncIndex, int level) {
    api::Frame f("GnSetFuncLevel", FI_GnSetFuncLevel);
    return f.Run(
        [&] {
            Check(level >= kLogLevelAlways && level <= kLogLevelNever);
            Check(ValidFuncIndex(FuncIndex));
            f.Entry("(%d,%d)", FuncIndex, level);
            g_Log.SetFuncLevel(FuncIndex, level);
            f.Exit("(%d,%d)", FuncIndex, level);
            return f.nLastError;
        },
        "(%d,%d)", FuncIndex, level);
}

int GnRestoreFuncLevel(int FuncIndex) {
    return IntArgExport("GnRestoreFuncLevel", FI_GnRestoreFuncLevel, FuncIndex, ValidFuncIndex(FuncIndex),
                        [&] { g_Log.RestoreFuncLevel(FuncIndex); });
}

int GnGetFuncLevel(int FuncIndex, int* level) {
    api::Frame f("GnGetFuncLevel", FI_GnGetFuncLevel);
    return f.Run(
        [&] {
            Check(level != nullptr);
            Check(ValidFuncIndex(FuncIndex));
            f.Entry("(%d,%p)", FuncIndex, static_cast<void*>(level));
            *level = g_Log.GetFuncLevel(FuncIndex);
            f.Exit("(%d,%d)", FuncIndex, *level);
            return f.nLastError;
        },
        "(%d,%p)", FuncIndex, static_cast<void*>(level));
}

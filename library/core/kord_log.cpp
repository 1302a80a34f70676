// The API log.
#include "core/kord_log.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/ss_log.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/debug_output.h"
#include "platform/held_signals.h"
#include "platform/numeric.h"
#include "platform/one_line.h"
#include "platform/sysdir.h"

namespace {

struct LevelRange {
    int first, last, level;
};

// The built-in levels that differ from 3.
constexpr LevelRange kBuiltInLevels[] = {
    {0, 1, 2},     {12, 12, 2},   {14, 14, 2},   {24, 24, 2},   {28, 28, 2},   {40, 46, 2},
    {51, 57, 2},   {60, 60, 2},   {64, 77, 2},   {80, 83, 2},   {91, 94, 2},   {100, 105, 2},
    {138, 139, 2}, {144, 144, 2}, {146, 146, 2}, {156, 156, 2}, {158, 158, 2}, {163, 169, 2},
    {171, 171, 2}, {208, 209, 2}, {214, 220, 2}, {234, 240, 2}, {243, 244, 2}, {249, 258, 2},
    {263, 264, 2}, {278, 278, 2},
    {13, 13, 4},   {47, 47, 4},   {58, 58, 4},   {78, 78, 4},   {95, 95, 4},   {106, 106, 4},
    {119, 119, 4}, {121, 133, 4}, {170, 170, 4}, {211, 211, 4}, {221, 221, 4}, {241, 241, 4},
    {259, 259, 4}, {266, 266, 4}, {268, 272, 4},
};
constexpr int kOtherBuiltInLevel = 3;

// Where the pipe client is told a log line comes from.
constexpr const char* kLogSourceFile = "library/core/kord_log.h";
constexpr int kLogSourceLine = 137;

constexpr uint8_t kStoredMinusOne = 255;

// The section's bytes are read and written by every thread of every process
// without a lock; each access is one relaxed byte access.
uint8_t LoadByte(uint8_t& b) { return std::atomic_ref<uint8_t>(b).load(std::memory_order_relaxed); }
void StoreByte(uint8_t& b, uint8_t v) { std::atomic_ref<uint8_t>(b).store(v, std::memory_order_relaxed); }

bool ValidIndex(int funcIndex) { return funcIndex >= 0 && funcIndex < kFuncIndexCount; }

}  // namespace

KORDLog::KORDLog(int mode, int level, const char* fileName, bool append) {
    MapLevelMemory();
    SetFile(fileName, append);
    SetMode(mode);
    SetLevel(level);
}

KORDLog::~KORDLog() {
    CloseFile();
    m_pLevelMem = nullptr;
    m_Section.Close();
}

int KORDLog::MapLevelMemory() {
    for (int i = 0; i < kFuncIndexCount; ++i) DefaultFuncLevel[i] = kOtherBuiltInLevel;
    for (const LevelRange& r : kBuiltInLevels)
        for (int i = r.first; i <= r.last; ++i) DefaultFuncLevel[i] = static_cast<uint8_t>(r.level);

    const bool mapped = m_Section.Open(kLogLevelSectionName, sizeof(TLogLevelMem), [](void*) {});
    m_pLevelMem = mapped ? static_cast<TLogLevelMem*>(m_Section.data()) : &m_LocalLevels;
    // The library loads all the same, with levels of this process's own: the user is
    // told why other processes no longer see them.
    if (!mapped)
        plat::SayOnStderr("libtrovan: no shared log levels: %s: the levels are this process's own\n",
                          m_Section.error().c_str());
    // Every process that loads the library starts all processes from the built-in levels.
    StoreByte(m_pLevelMem->GlobalLevel, 0);
    for (int i = 0; i < kFuncIndexCount; ++i) StoreByte(m_pLevelMem->FuncLevel[i], DefaultFuncLevel[i]);
    return mapped ? 1 : 0;
}

void KORDLog::Print(int level, const char* format, ...) {
    if (level > static_cast<int>(LoadByte(m_pLevelMem->GlobalLevel))) return;
    char text[kLogLineSize] = {};
    va_list ap;
    va_start(ap, format);
    {
        const plat::CLocaleScope cLocale;
        std::vsnprintf(text, sizeof text, format, ap);
    }
    va_end(ap);
    Output(level, text);
}

void KORDLog::Output(int /*level*/, const char* text) {
    if (!text) return;
    if (m_bPipeRoute.load()) {
        g_SSLog.SetLocation(kLogSourceFile, kLogSourceLine);
        g_SSLog.Write(SS_FILTER_ENTRY_EXIT, text);
        return;
    }
    const size_t textLen = strnlen(text, kLogLineSize - 1);
    // The debugger output takes the text and a line feed, and escapes it itself;
    // the console and the file take it escaped here. The debugger and console sinks
    // each append a line feed to what the file is given.
    std::string raw(text, textLen);
    raw += '\n';
    std::string line = plat::OneLine(std::string_view(text, textLen));
    const bool toDebugger = m_bDebugOut.load();
    if (toDebugger) {
        plat::OutputDebugString(raw.c_str());
        line += '\n';
    }
    if (m_bConsoleAllocated.load()) {
        line += '\n';
        plat::WriteConsole(line.c_str());
    }
    // A file that cannot be opened again, or that took no whole line, takes no line:
    // this one goes to the debugger output after the line that says why, as the
    // lines after it do. So does a line that finds the file turned off by another
    // thread's failure after it looked at the debugger output (which is turned on first).
    const bool unwritten = m_bFileOut.load() ? !WriteFileLine(line) : m_bDebugOut.load();
    if (unwritten && !toDebugger) plat::OutputDebugString(raw.c_str());
}

bool KORDLog::WriteFileLine(const std::string& text) {
    plat::LineFile::Turn turn = m_File.TakeTurn();
    // Another thread's reopen or write may have failed while this one waited for its turn.
    if (m_File.Closed()) return !m_bFileFailed;
    // Stamped in the turn: the file's lines stand in the order of their times.
    const plat::LocalTime t = plat::GetLocalTime();
    char stamp[64];
    const int n = std::snprintf(stamp, sizeof stamp, "[%02d/%02d/%02d|%02d:%02d:%02d.%03d] ", t.year, t.month,
                                t.day, t.hour, t.minute, t.second, t.milliseconds);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof stamp) return true;
    std::string fileLine(stamp, static_cast<size_t>(n));
    fileLine += text;
    fileLine += "\r\n";
    // One write per line: lines of several threads never interleave in the file, and
    // a line goes in whole or not at all (a full disk leaves no part of one). The
    // application closed the file's number (and may have reused it): the file is
    // opened again, so that no line goes into somebody else's file.
    bool notOpened = false;
    if (m_File.WriteWhole(fileLine.data(), fileLine.size(), &notOpened)) return true;
    // Said once: the file is closed, and the lines go to the debugger output.
    const int error = errno;
    const bool partLeft = !notOpened && m_File.PartLeft();
    m_bFileFailed = true;
    m_File.Close();
    const std::string shownName = m_File.Name() ? *m_File.Name() : "(null)";
    turn.unlock();
    if (notOpened) {
        FileNotOpened(shownName);
    } else {
        FileNotWritten(shownName, error, partLeft);
    }
    return false;
}

void KORDLog::SetMode(int mode) {
    m_nMode = mode;
    m_bDebugOut = (mode & LOG_MODE_DEBUGGER) != 0;
    if (!(mode & LOG_MODE_FILE)) {
        CloseFile();
        m_bFileOut = false;
    } else if (!m_bFileOut.load()) {
        OpenFile();
    }
    if (mode & LOG_MODE_CONSOLE) {
        if (!m_bConsoleAllocated.load()) {
            plat::AllocConsole();
            m_bConsoleAllocated = true;
        }
    } else if (m_bConsoleAllocated.load()) {
        plat::FreeConsole();
        m_bConsoleAllocated = false;
    }
    if ((mode & LOG_MODE_PIPE) || m_bPipeRoute.load()) m_bPipeRoute = (mode & LOG_MODE_PIPE) != 0;
}

int KORDLog::GetMode() { return m_nMode.load(); }

void KORDLog::SetLevel(int level) {
    StoreByte(m_pLevelMem->GlobalLevel, static_cast<uint8_t>(level));
    m_nLevel = level;
}

int KORDLog::GetLevel() {
    m_nLevel = LoadByte(m_pLevelMem->GlobalLevel);
    return m_nLevel.load();
}

void KORDLog::SetFuncLevel(int funcIndex, int level) {
    if (!ValidIndex(funcIndex)) return;
    StoreByte(m_pLevelMem->FuncLevel[funcIndex], level == kLogLevelAlways ? kStoredMinusOne : static_cast<uint8_t>(level));
}

void KORDLog::RestoreFuncLevel(int funcIndex) {
    if (!ValidIndex(funcIndex)) return;
    StoreByte(m_pLevelMem->FuncLevel[funcIndex], DefaultFuncLevel[funcIndex]);
}

int KORDLog::GetFuncLevel(int funcIndex) {
    if (!ValidIndex(funcIndex)) return kLogLevelNever;
    const uint8_t v = LoadByte(m_pLevelMem->FuncLevel[funcIndex]);
    return v == kStoredMinusOne ? kLogLevelAlways : v;
}

int KORDLog::GetDefaultFuncLevel(int funcIndex) const {
    return ValidIndex(funcIndex) ? DefaultFuncLevel[funcIndex] : kLogLevelNever;
}

void KORDLog::SetFile(const char* name, bool append) {
    CloseFile();
    {
        const plat::LineFile::Turn turn = m_File.TakeTurn();
        m_File.Rename(name ? std::optional<std::string>(name) : std::nullopt);
        m_bAppend = append;
    }
    if (m_bFileOut.load()) OpenFile();
}

void KORDLog::OpenFile() {
    m_bFileOut = true;
    std::string shownName = "(null)";
    bool opened = false;
    {
        const plat::LineFile::Turn turn = m_File.TakeTurn();
        if (m_File.Name()) shownName = *m_File.Name();
        opened = m_File.Open(m_File.Name());
        m_bFileFailed = !opened;
    }
    if (!opened) FileNotOpened(shownName);
}

// The lines go to the debugger output instead, and the first of them says why.
void KORDLog::FileNotOpened(const std::string& shownName) {
    m_bDebugOut = true;
    m_bFileOut = false;
    Print(0, "Error opening log file %s\n", shownName.c_str());
}

void KORDLog::FileNotWritten(const std::string& shownName, int error, bool partLeft) {
    m_bDebugOut = true;
    m_bFileOut = false;
    Print(0, "Error writing log file %s: %s%s\n", shownName.c_str(), std::strerror(error),
          partLeft ? plat::LineFile::kPartLeftNote : "");
}

void KORDLog::CloseFile() {
    const plat::LineFile::Turn turn = m_File.TakeTurn();
    m_File.Close();
    m_bFileFailed = false;
}

std::string KORDLog::NewFileName(bool makeFolder) {
    const plat::LocalTime t = plat::GetLocalTime();
    char name[128];
    std::snprintf(name, sizeof name, "/SDK-(%05d)[%02d-%02d-%02d-%02d-%02d-%02d-%04d].log",
                  static_cast<int>(plat::GetCurrentThreadId()), t.year, t.month, t.day, t.hour, t.minute, t.second,
                  t.milliseconds);
    // Never cut: a folder too long for a path fails the open (ENAMETOOLONG), which
    // says so, rather than naming another file.
    return plat::GetSystemDirectory(makeFolder) + name;
}

// The API log: leveled lines of every export, with the levels shared by all
// processes in the "LogLevel" section. Where the lines go (debugger output, a
// file in the system directory, the console, or the logging pipe) is per process.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "core/func_index.h"
#include "platform/fork_guard.h"
#include "platform/line_file.h"
#include "platform/section.h"

// The layout of the "LogLevel" section.
struct TLogLevelMem {
    uint8_t GlobalLevel;                 // a line of level L is written when L <= GlobalLevel
    uint8_t FuncLevel[kFuncIndexCount];  // per FuncIndex; 255 reads as -1
    uint8_t Reserved[2404];
};
static_assert(sizeof(TLogLevelMem) == 3005, "the LogLevel section is 3,005 bytes");

inline constexpr const char* kLogLevelSectionName = "LogLevel";

// Log mode bits.
enum : int {
    LOG_MODE_DEBUGGER = 1,
    LOG_MODE_FILE = 2,
    LOG_MODE_CONSOLE = 4,
    LOG_MODE_PIPE = 8,  // the logging pipe instead of the other sinks
};

// A line holds at most this many bytes with its terminating zero; longer text is cut.
inline constexpr int kLogLineSize = 512;

// Function levels: -1 writes whatever the global level, 5 never writes.
inline constexpr int kLogLevelAlways = -1;
inline constexpr int kLogLevelNever = 5;

class KORDLog {
public:
    KORDLog(int mode, int level, const char* fileName, bool append);
    virtual ~KORDLog();
    KORDLog(const KORDLog&) = delete;
    KORDLog& operator=(const KORDLog&) = delete;

    // Creates or opens the section, maps it and resets the global level to 0 and
    // every function level to its built-in value, for all processes. Non-zero
    // when the section is mapped; without it the levels are this process's own.
    int MapLevelMemory();

    // Writes the formatted line when `level` is at most the global level.
    void Print(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
    // Sends the text, which is data and never a format, to the sinks of the mode.
    void Output(int level, const char* text);

    void SetMode(int mode);
    int GetMode();
    void SetLevel(int level);
    int GetLevel();
    void SetFuncLevel(int funcIndex, int level);
    void RestoreFuncLevel(int funcIndex);
    // Outside 0 to 599 reads as 5 (never written).
    int GetFuncLevel(int funcIndex);
    int GetDefaultFuncLevel(int funcIndex) const;

    // Closes the file, keeps a copy of `name` (may be null) and reopens when file
    // output is on.
    void SetFile(const char* name, bool append);
    void OpenFile();
    void CloseFile();

    // A new log file name in the system directory, from the calling thread's id
    // and the local time: "<dir>/SDK-(%05d)[%02d-%02d-%02d-%02d-%02d-%02d-%04d].log".
    // `makeFolder`: the system directory's missing folders are made, for a file
    // about to be opened; else only the name is given.
    static std::string NewFileName(bool makeFolder = true);

    // A fork does not wait for a line being written or a file being opened (the
    // application may name a FIFO or a terminal). The child goes on writing its
    // lines to the same file, through its copy of the descriptor.
    void AcrossFork(plat::ForkStage stage) { m_File.AcrossFork(stage); }

private:
    // False when the file's number had been taken and the file could not be opened
    // again, or when the file took no whole line (a full disk): the line went
    // nowhere, the file is closed, and the lines go to the debugger output from now.
    bool WriteFileLine(const std::string& text);
    void FileNotOpened(const std::string& shownName);
    // The same when the file took no whole line (`error` says why; `partLeft`: part
    // of it stays, another process having written after it).
    void FileNotWritten(const std::string& shownName, int error, bool partLeft);

    std::atomic<int> m_nMode{0};
    std::atomic<bool> m_bFileOut{false};
    std::atomic<bool> m_bDebugOut{false};
    std::atomic<bool> m_bConsoleAllocated{false};
    std::atomic<bool> m_bPipeRoute{false};
    std::atomic<int> m_nLevel{0};
    uint8_t DefaultFuncLevel[kFuncIndexCount];

    plat::SharedSection m_Section;
    TLogLevelMem* m_pLevelMem = nullptr;
    TLogLevelMem m_LocalLevels{};  // used when the section cannot be mapped

    // The file, its name and its number. The fields below change in its turns too.
    plat::LineFile m_File;
    bool m_bAppend = false;
    // The file could not be opened (again): a line that finds no file then goes to
    // the debugger output, as the lines after the message that says so do.
    bool m_bFileFailed = false;
};

extern KORDLog& g_Log;

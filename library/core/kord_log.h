// The API log: leveled lines of every export, with the levels shared by all
// processes in the "LogLevel" section.
#pragma once

class KORDLog {
public:
    KORDLog(int mode, int level, const char* fileName, bool append);
    virtual ~KORDLog();

    // Writes the formatted line when `level` is at most the global level.
    void Print(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));

    void SetMode(int mode);
    int GetMode();
    void SetLevel(int level);
    int GetLevel();
    void SetFuncLevel(int funcIndex, int level);
    void RestoreFuncLevel(int funcIndex);
    int GetFuncLevel(int funcIndex);
};

extern KORDLog g_Log;

// Shared helpers of the log tests: the per-process sandbox, captured sinks, the
// log server process and a scripted library process.
#pragma once

#include <sys/types.h>

#include <mutex>
#include <string>
#include <vector>

namespace logtest {

// The directory that holds this process's runtime, system and registry paths.
std::string SandboxDir();
// A fresh directory inside the sandbox.
std::string MakeTempDir();

std::string ReadFile(const std::string& path);
std::vector<std::string> ListDir(const std::string& dir);
std::vector<std::string> SplitLines(const std::string& text);

// '#' in `shape` stands for one decimal digit, every other character for itself.
bool MatchesShape(const std::string& text, const std::string& shape);
// The time stamp that starts a log file line.
inline constexpr const char* kFileStampShape = "[####/##/##|##:##:##.###] ";
// The record text of a pipe message of this process: "<date> <time> <pid> <text>".
std::string RecordShape(const std::string& text);

// Collects what the debugger-output and console sinks receive while it lives.
class SinkCapture {
public:
    SinkCapture();
    ~SinkCapture();
    std::vector<std::string> Debug();
    std::vector<std::string> Console();
    void Clear();

private:
    std::mutex lock_;
    std::vector<std::string> debug_;
    std::vector<std::string> console_;
};

// trovan-logd serving a pipe of the sandbox's runtime directory into a file.
class LogServer {
public:
    LogServer(const std::string& pipeName, const std::string& outputPath);
    ~LogServer();
    // Waits until a client can connect; false when the server exited instead.
    bool WaitListening();
    // SIGTERM and wait; the exit status of a clean stop is 0.
    int Stop();
    std::vector<std::string> Lines() const;
    pid_t Pid() const { return pid_; }

private:
    std::string pipeName_;
    std::string outputPath_;
    pid_t pid_ = -1;
};

// A process that loads the shared library and runs one command per request
// ("set-level 3", "get-func 40", ...) from its standard input, answering each
// with "<result> <value>" on descriptor 3.
class LibraryProcess {
public:
    LibraryProcess();
    ~LibraryProcess();
    // Sends one command and returns the reply line.
    std::string Command(const std::string& command);
    int Quit();

private:
    pid_t pid_ = -1;
    int toChild_ = -1;
    FILE* fromChild_ = nullptr;
};

}  // namespace logtest

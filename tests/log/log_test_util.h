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

// How a trovan-logd is started: the options after its pipe's, and its standard
// descriptors.
struct LogServerStart {
    std::vector<std::string> options;  // e.g. {"--output", PATH}
    int stdoutFd = -1;                 // becomes its standard output; -1: this process's
    std::string stderrPath;            // its standard error is appended there; empty: this process's
    std::vector<int> closed;           // descriptors it is started without
};

// trovan-logd serving a pipe of the sandbox's runtime directory, killed when this
// process ends.
class LogServer {
public:
    // Into the file `outputPath`.
    LogServer(const std::string& pipeName, const std::string& outputPath);
    LogServer(const std::string& pipeName, const LogServerStart& start);
    ~LogServer();
    // Waits until a client can connect; false when the server exited instead.
    bool WaitListening();
    // SIGTERM and wait; the exit status of a clean stop is 0, -1 when the server did
    // not end within 30 s (it is killed then).
    int Stop();
    std::vector<std::string> Lines() const;
    pid_t Pid() const { return pid_; }

private:
    std::string pipeName_;
    std::string outputPath_;
    pid_t pid_ = -1;
};

// A client's connection to the server of `pipeName` (-1 when none listens), and a
// record of the text sent on it, whole and within 30 s (false when it was not).
int ConnectToServer(const std::string& pipeName);
bool SendRecord(int fd, const std::string& text);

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

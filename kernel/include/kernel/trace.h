// Debug output: DbgPrint and the kit's trace object (a named trace with levels).
//
// A line goes to the sinks that are on: the capture, which keeps the exact texts (as
// formatted, without any prefix) for tests to read and clear, bounded (the oldest
// records are dropped past kTraceCaptureLimit); and the output: with
// TROVAN_KERNEL_TRACE=stderr standard error, with TROVAN_KERNEL_TRACE=<path> that
// file, as "[<name>] <text>" (name "DbgPrint" for DbgPrint), a newline added when the
// text has none. The capture is off until a test switches it on (SetTraceCapture, or
// ClearTraceCapture). With no sink on, or below the trace's output level, a line
// costs one check: nothing is formatted and no lock is taken.
//
// No caller waits for the output: its lines wait in a queue of at most
// kTraceQueueBytes for the trace's own writer thread ("trace"), which writes them in
// order, each whole or not at all (a part of a line that a full regular file took is
// cut off again). A line that finds the queue full is dropped and counted; the count
// is said on standard error ("<program>: TROVAN_KERNEL_TRACE <setting>: N lines
// dropped: ...", in the trace itself when that is standard error) once lines go
// again, or when the output is set again. A line that cannot be written is said once
// ("...: cannot be written: <reason>"), until a line goes again. The writer takes no
// signal: a reader that went or the file-size limit fail its write (EPIPE, EFBIG).
//
// Formats are printf's, with one difference: "%p" prints a pointer as 16 upper-case
// hex digits without a prefix (as on 64-bit Windows).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdarg>
#include <string>
#include <vector>

namespace kx {

void DbgPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));

enum TraceLevel : unsigned {
    TraceVerbose = 0,
    TraceInfo = 1,      // lifecycle lines
    TraceWarning = 2,   // failures the device survives (a failed start)
    TraceError = 3,     // failures of construction
    TraceFatal = 4,
};

class Trace {
public:
    // `name` is kept as given (e.g. "VexaKORD"). Lines below `outputLevel` are dropped.
    explicit Trace(const char* name, unsigned outputLevel = TraceVerbose);

    void Print(unsigned level, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void PrintV(unsigned level, const char* format, va_list args);

    const std::string& Name() const { return name_; }
    unsigned OutputLevel() const { return outputLevel_; }
    void SetOutputLevel(unsigned level) { outputLevel_ = level; }

private:
    std::string name_;
    unsigned outputLevel_;
};

struct TraceRecord {
    std::string source;  // the trace's name, or "DbgPrint"
    unsigned level;      // TraceVerbose for DbgPrint
    std::string text;    // exactly as formatted
};

constexpr size_t kTraceCaptureLimit = 100000;

// The captured records, oldest first.
std::vector<TraceRecord> CapturedTrace();
// Only the texts.
std::vector<std::string> CapturedTraceTexts();
// True when some captured text contains `fragment`.
bool TraceCaptureContains(const std::string& fragment);
// Empties the capture, and switches it on (a test that clears it reads it next).
void ClearTraceCapture();
// Switches the capture on or off.
void SetTraceCapture(bool on);
// True when some sink takes lines: the capture or the output.
bool TraceWanted();

// The output's queue, in bytes of lines.
constexpr size_t kTraceQueueBytes = 1 << 20;
// When the output is set again (also to none, as a program does at its end), what
// waits in the queue is written for as long as the output takes it: until none of it
// went for kTraceStopIdle, or for kTraceStopLimit in all; the rest is dropped.
constexpr std::chrono::seconds kTraceStopIdle{1};
constexpr std::chrono::seconds kTraceStopLimit{10};

// Overrides the TROVAN_KERNEL_TRACE setting ("" none, "stderr", or a path). A new
// file is made with mode 0600; a FIFO waits here for its reader.
void SetTraceOutput(const std::string& spec);

// printf formatting with the kernel's "%p" rule (the formatter of every trace line).
std::string FormatTraceV(const char* format, va_list args);
std::string FormatTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace kx

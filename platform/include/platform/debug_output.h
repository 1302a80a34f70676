// Debugger output: a trace sink. Discarded by default; TROVAN_DEBUG_OUTPUT=stderr
// sends it to standard error, TROVAN_DEBUG_OUTPUT=<path> appends it to a file, each
// message a line of its own (a line end is added to one that has none).
#pragma once

#include <functional>
#include <string>

namespace plat {

// Writes the text as it stands (it is data, never a format).
void OutputDebugString(const char* text);
// printf-style helper for the library's own trace lines.
void DebugTrace(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Test seam: every debugger-output text also goes to the capture when one is set.
void SetDebugOutputCapture(std::function<void(const std::string&)> capture);

}  // namespace plat

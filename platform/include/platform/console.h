// The process console (standard output here).
#pragma once

#include <functional>
#include <string>

namespace plat {

// A process always has its standard output here: both only track the request.
bool AllocConsole();
bool FreeConsole();
// Writes the text as it stands (it is data, never a format), in one write.
void WriteConsole(const char* text);

// Test seam: while a capture is set, console text goes to it instead of the
// standard output.
void SetConsoleCaptureForTest(std::function<void(const std::string&)> capture);

}  // namespace plat

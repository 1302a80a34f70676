// The process console (standard output here).
#pragma once

namespace plat {

bool AllocConsole();
// Writes the text as it stands.
void WriteConsole(const char* text);

}  // namespace plat

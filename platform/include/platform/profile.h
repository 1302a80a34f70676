// Private-profile (ini file) reads.
#pragma once

#include <cstddef>
#include <string>

namespace plat {

// The most bytes an ini file is read for: no real one comes near it.
inline constexpr size_t kProfileLimit = 1 << 20;

// The integer value of `key` in `section` of the ini file `path`; `defaultValue`
// when the file, section or key is missing. Leading digits are read as Windows
// reads them (an optional sign, decimal digits; "0x" prefixes are not read).
// A file that opens but cannot be read up to the key (a read error, or more than
// kProfileLimit bytes before it) counts as missing, and `unread` (when given) says
// why.
int GetPrivateProfileInt(const char* section, const char* key, int defaultValue, const char* path,
                         std::string* unread = nullptr);

}  // namespace plat

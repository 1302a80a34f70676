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
// Only a regular file is read, and nothing else is waited for: anything else at
// the path (a FIFO, a device, a folder), a file that cannot be opened (a link loop,
// no read permission) and one that cannot be read up to the key (a read error, or
// more than kProfileLimit bytes before it) count as missing, and `unread` (when
// given) says why. A path that names nothing says nothing.
int GetPrivateProfileInt(const char* section, const char* key, int defaultValue, const char* path,
                         std::string* unread = nullptr);

}  // namespace plat

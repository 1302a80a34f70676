// Private-profile (ini file) reads.
#pragma once

namespace plat {

// The integer value of `key` in `section` of the ini file `path`; `defaultValue`
// when the file, section or key is missing. Leading digits are read as Windows
// reads them (an optional sign, decimal digits; "0x" prefixes are not read).
int GetPrivateProfileInt(const char* section, const char* key, int defaultValue, const char* path);

}  // namespace plat

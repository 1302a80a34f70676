// Number conversions and formatting as the original platform does them.
#pragma once

#include <cstdint>
#include <string>

namespace plat {

// Double to int32 truncation as x64 Windows does it: toward zero; NaN and
// values outside the int32 range give INT32_MIN.
int32_t TruncToInt32(double v);

// A pointer as "%p" prints it on 64-bit Windows: 16 upper-case hex digits.
std::string FormatPointer(const void* p);

}  // namespace plat

// Number conversions and formatting as the original platform does them.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>

namespace plat {

// Double to int32 truncation as x64 Windows does it: toward zero; NaN and
// values outside the int32 range give INT32_MIN.
int32_t TruncToInt32(double v);

// A pointer as "%p" prints it on 64-bit Windows: 16 upper-case hex digits.
std::string FormatPointer(const void* p);

// vsnprintf with "%p" as 64-bit Windows prints it (FormatPointer); every other
// conversion as the C library does it ("%n" writes nothing). Always terminates
// `buf` (when size > 0), cutting longer text; returns the length written.
size_t FormatTextV(char* buf, size_t size, const char* format, va_list ap);
size_t FormatText(char* buf, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));

}  // namespace plat

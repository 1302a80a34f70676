// Number conversions and formatting as the original platform does them.
#pragma once

#include <locale.h>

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

// Numbers that the library reads from or writes to text (parameter files, log lines,
// pipe records) are in the C locale, whatever locale the application has chosen: a
// decimal-comma locale must not turn "0.5" into 0 or a logged 1.5 into "1,5".

// The C locale as an object of its own; null only when the system could not make it.
locale_t CLocale();

// While it lives, the calling thread formats and parses in the C locale; the thread's
// own locale (the application's global one or its uselocale choice) comes back at the
// end. Cheap: it only swaps the thread's locale pointer.
class CLocaleScope {
public:
    CLocaleScope();
    ~CLocaleScope();
    CLocaleScope(const CLocaleScope&) = delete;
    CLocaleScope& operator=(const CLocaleScope&) = delete;

private:
    locale_t previous_ = nullptr;
};

// strtod in the C locale.
double ParseDouble(const char* text, char** end);

}  // namespace plat

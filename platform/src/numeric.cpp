// Number conversions and formatting as the original platform does them.
#include "platform/numeric.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace plat {

// The open bounds keep every value whose truncation fits: -2147483648.9 truncates to INT32_MIN and
// 2147483647.9 to INT32_MAX; NaN fails both comparisons, so the negated test returns for it too.
int32_t TruncToInt32(double v) {
    // The x64 truncating conversion gives the "integer indefinite" value INT32_MIN for
    // NaN and for every value whose truncation does not fit in 32 bits.
    if (!(v > -2147483649.0 && v < 2147483648.0)) return INT32_MIN;
    return static_cast<int32_t>(v);
}

locale_t CLocale() {
    // Made once and never freed: exports may still format while the process exits.
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c;
}

// uselocale changes only the calling thread's locale; when CLocale failed, no locale is set here.
CLocaleScope::CLocaleScope() {
    if (const locale_t c = CLocale()) previous_ = uselocale(c);
}

CLocaleScope::~CLocaleScope() {
    if (previous_ != nullptr) uselocale(previous_);
}

// strtod_l reads '.' as the radix whatever the thread's locale is; the plain strtod fallback
// follows the current locale.
double ParseDouble(const char* text, char** end) {
    if (const locale_t c = CLocale()) return strtod_l(text, end, c);
    return std::strtod(text, end);
}

// Sixteen zero-padded uppercase hex digits, e.g. 0x1a2b gives 0000000000001A2B; buf holds the 16
// digits and the terminator.
std::string FormatPointer(const void* p) {
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llX", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)));
    return buf;
}

}  // namespace plat

namespace plat {
namespace {

// Appends to a fixed buffer, cutting what does not fit.
class Appender {
public:
    Appender(char* buf, size_t size) : buf_(buf), size_(size) {
        if (size_ > 0) buf_[0] = '\0';
    }
    // Copies at most the room left before the terminator: with size 8 and 5 characters in, a Put
    // of 4 keeps 2, and length() then gives 7.
    void Put(const char* s, size_t n) {
        if (size_ == 0) return;
        const size_t room = size_ - 1 - len_;
        if (n > room) n = room;
        std::memcpy(buf_ + len_, s, n);
        len_ += n;
        buf_[len_] = '\0';
    }
    size_t length() const { return len_; }

private:
    char* buf_;
    size_t size_;
    size_t len_ = 0;
};

// One conversion of the C library's printf, its argument taken from `ap`.
template <class T>
void PutConversion(Appender& out, const std::string& spec, T value) {
    char tmp[512];
    int n = std::snprintf(tmp, sizeof tmp, spec.c_str(), value);
    // snprintf returns the length it wanted, so the copy is capped at 511, what tmp holds, and
    // longer output is cut.
    if (n > 0) out.Put(tmp, std::min<size_t>(static_cast<size_t>(n), sizeof tmp - 1));
}

}  // namespace

// Walks the format itself and hands each conversion to snprintf alone, under the C locale, with %p
// and %n given forms of their own; returns the length kept in buf, not the length the whole output
// would need.
size_t FormatTextV(char* buf, size_t size, const char* format, va_list ap) {
    const CLocaleScope cLocale;
    Appender out(buf, size);
    va_list args;
    // The copy is read instead of ap, so the caller's ap is not advanced; va_end below releases
    // it.
    va_copy(args, ap);
    const char* p = format;
    while (*p) {
        if (*p != '%') {
            const char* lit = p;
            while (*p && *p != '%') ++p;
            out.Put(lit, static_cast<size_t>(p - lit));
            continue;
        }
        // %[flags][width][.precision][length]conversion; '*' resolved into digits.
        std::string spec = "%";
        ++p;
        while (*p && std::strchr("-+ #0'", *p)) spec += *p++;
        auto number = [&] {
            if (*p == '*') {
                ++p;
                // A '*' width or precision takes the next int argument, e.g. "%*d" with 5 and 42
                // becomes "%5d" for 42.
                spec += std::to_string(va_arg(args, int));
            } else {
                while (*p >= '0' && *p <= '9') spec += *p++;
            }
        };
        number();
        if (*p == '.') {
            spec += *p++;
            number();
        }
        std::string length;
        while (*p && std::strchr("hlLqjzt", *p)) length += *p++;
        const char conv = *p;
        // A format that ends after '%' or its flags and width stops the output there.
        if (!conv) break;
        ++p;
        switch (conv) {
            case '%':
                out.Put("%", 1);
                break;
            case 'p': {
                const std::string text = FormatPointer(va_arg(args, void*));
                out.Put(text.data(), text.size());
                break;
            }
            // Nothing is stored for %n; its pointer argument is only passed over so the following
            // ones stay in step.
            case 'n':
                (void)va_arg(args, void*);
                break;
            case 's':
                PutConversion(out, spec + "s", va_arg(args, const char*));
                break;
            case 'c':
                PutConversion(out, spec + "c", va_arg(args, int));
                break;
            case 'd':
            case 'i':
            case 'u':
            case 'o':
            case 'x':
            case 'X': {
                const std::string s = spec + length + conv;
                // The length modifier picks the va_arg type, so each argument is read at the size
                // it was passed, e.g. "%lx" reads a long.
                if (length == "l")
                    PutConversion(out, s, va_arg(args, long));
                else if (length == "ll" || length == "q" || length == "j")
                    PutConversion(out, s, va_arg(args, long long));
                else if (length == "z" || length == "t")
                    PutConversion(out, s, va_arg(args, size_t));
                else
                    PutConversion(out, s, va_arg(args, int));  // hh, h and none arrive as int
                break;
            }
            case 'f':
            case 'F':
            case 'e':
            case 'E':
            case 'g':
            case 'G':
            case 'a':
            case 'A':
                // A float argument arrives promoted to double; only L reads a long double.
                if (length == "L")
                    PutConversion(out, spec + "L" + conv, va_arg(args, long double));
                else
                    PutConversion(out, spec + conv, va_arg(args, double));
                break;
            default:
                // Not a conversion: written as it stands.
                out.Put(spec.data(), spec.size());
                out.Put(&conv, 1);
        }
    }
    va_end(args);
    return out.length();
}

size_t FormatText(char* buf, size_t size, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    const size_t n = FormatTextV(buf, size, format, ap);
    va_end(ap);
    return n;
}

}  // namespace plat

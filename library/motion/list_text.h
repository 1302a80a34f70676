// The argument text of the log lines of the exports that take an axis list, built
// at run time in a bounded buffer: one value at a time through a small token, and
// text that does not fit the line is cut at its end.
#pragma once

#include <algorithm>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "motion/move_checks.h"
#include "platform/numeric.h"

namespace motion {

// The argument text of a line: "(count,[a,b,...]" and what follows.
class LogText {
public:
    static constexpr size_t kLineBytes = 512;
    static constexpr size_t kTokenBytes = 20;

    // Literal text.
    void Raw(const char* s) {
        const size_t room = kLineBytes - 1 - length_;
        const size_t n = std::min(std::strlen(s), room);
        std::memcpy(text_ + length_, s, n);
        length_ += n;
        text_[length_] = '\0';
    }
    // One value, formatted into the token first.
    void Token(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        char token[kTokenBytes];
        va_list ap;
        va_start(ap, format);
        const plat::CLocaleScope cLocale;
        std::vsnprintf(token, sizeof token, format, ap);
        va_end(ap);
        Raw(token);
    }
    void Distance(double value) { Token(ByMagnitude(value, "%.1f", "%1.3f"), value); }

    // "(count,[axes" for the list.
    void Start(int count, const int* axes) {
        Raw("(");
        Token("%d", count);
        Raw(",[");
        for (int i = 0; i < count; ++i) {
            if (i > 0) Raw(",");
            Token("%d", axes[i]);
        }
    }
    const char* c_str() const { return text_; }

private:
    char text_[kLineBytes] = {};
    size_t length_ = 0;
};

}  // namespace motion

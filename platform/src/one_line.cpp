// Text that is logged as one line (see one_line.h).
#include "platform/one_line.h"

namespace plat {

// Escapes text into at most limit bytes and puts any trailing newlines back raw after it. With
// limit 5, "a\tb\n" gives a, backslash, t, b, then the newline.
std::string OneLine(std::string_view text, size_t limit, Backslash backslash) {
    size_t body = text.size();
    while (body > 0 && text[body - 1] == '\n') --body;
    std::string out;
    out.reserve(text.size() < limit ? text.size() : limit);
    const auto put = [&](std::string_view piece) {
        // Checks against the room left, so the test cannot overflow. A piece goes in whole or not
        // at all, so an escape is never cut.
        if (piece.size() > limit - out.size()) return false;
        out.append(piece);
        return true;
    };
    static constexpr char kHex[] = "0123456789abcdef";
    for (size_t i = 0; i < body; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        bool fits;
        switch (c) {
        case '\n': fits = put("\\n"); break;
        case '\r': fits = put("\\r"); break;
        case '\t': fits = put("\\t"); break;
        default:
            if (c == '\\' && backslash == Backslash::kDoubled) {
                fits = put("\\\\");
            } else if (c < 0x20 || c == 0x7F) {
                // Any other control byte or 0x7F becomes \x and two hex digits: 0x1B gives \x1b.
                const char escape[4] = {'\\', 'x', kHex[c >> 4], kHex[c & 0xF]};
                fits = put(std::string_view(escape, sizeof escape));
            } else {
                const char plain = static_cast<char>(c);
                fits = put(std::string_view(&plain, 1));
            }
        }
        // Stops at the first piece that does not fit, and the trailing newlines are dropped too.
        if (!fits) return out;
    }
    // Each trailing newline is appended only while room remains.
    for (size_t i = body; i < text.size() && put("\n"); ++i) {
    }
    return out;
}

}  // namespace plat

/*
 * Text helpers for the board-file reader: whitespace trimming and splitting, checks and parsers
 * for decimal or 0x-hexadecimal numbers within a range, hex formatting, and a visible form of text
 * for messages. The parsers first check the text's shape with the Is*Text helpers and only then
 * convert with strtoul or strtol. That way leading blanks or a minus sign, which those library
 * calls would accept, never reach them. The range check comes last.
 */
#include "text.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string_view>

namespace board {

std::string Trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    // Empty or all-blank text gives an empty string.
    if (first == std::string::npos) return "";
    const auto last = text.find_last_not_of(" \t\r\n");
    // For "  ab \n", first is 2 and last is 3, so substr(2, 2) gives "ab".
    return text.substr(first, last - first + 1);
}

std::vector<std::string> SplitWords(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    // Extraction skips any run of blanks, so no word is ever empty, and empty text gives no words.
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

namespace {

bool IsDecimalDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) { return IsDecimalDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// At least one character from `from` on, and each a digit.
bool AllDigits(const std::string& text, size_t from, bool (*digit)(char)) {
    // An empty remainder is not a number, so "", "-" and "+" are all refused.
    if (from >= text.size()) return false;
    for (size_t i = from; i < text.size(); ++i)
        if (!digit(text[i])) return false;
    return true;
}

bool IsHexText(const std::string& text) {
    // Needing more than two characters means "0x" alone is not hex. It is then checked as decimal
    // and fails on the 'x'.
    return text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
}

}  // namespace

bool IsUnsignedText(const std::string& text) {
    // For "0x1F", the hex digits are checked from index 2. "017" is checked as decimal, and the
    // parser reads it in base 10, not octal.
    return IsHexText(text) ? AllDigits(text, 2, IsHexDigit) : AllDigits(text, 0, IsDecimalDigit);
}

bool IsSignedText(const std::string& text) {
    // The sign is skipped and the digits follow it: "+5" and "-12" pass, and "5-" fails.
    return AllDigits(text, !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0, IsDecimalDigit);
}

bool ParseUnsigned(const std::string& text, unsigned min, unsigned max, unsigned& out) {
    if (!IsUnsignedText(text)) return false;
    const bool hex = IsHexText(text);
    const char* begin = text.c_str() + (hex ? 2 : 0);
    char* end = nullptr;
    errno = 0;
    // The base is given explicitly and the 0x prefix is already skipped, so "0x0x1" cannot arise.
    // Overflow sets errno to ERANGE.
    const unsigned long value = std::strtoul(begin, &end, hex ? 16 : 10);
    // The range check is made in unsigned long before narrowing. "0x10" with max 15 gives 16, so
    // it is refused.
    if (errno != 0 || end == begin || *end != '\0' || value < min || value > max) return false;
    out = static_cast<unsigned>(value);
    return true;
}

bool ParseSigned(const std::string& text, int min, int max, int& out) {
    if (!IsSignedText(text)) return false;
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || end == text.c_str() || *end != '\0' || value < min || value > max) return false;
    out = static_cast<int>(value);
    return true;
}

std::string HexText(uint32_t value) {
    char text[16];
    // "0x" plus at most eight hex digits plus the terminator fits in 16 bytes. For example, 255
    // gives "0xFF".
    std::snprintf(text, sizeof text, "0x%X", value);
    return text;
}

std::string Shown(const std::string& text) {
    static constexpr std::string_view kMark = kByteOrderMark;
    std::string shown;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The mark is tested first because its three bytes are all 0x80 or above. They would
        // otherwise be copied unchanged.
        if (std::string_view(text).substr(i, kMark.size()) == kMark) {
            shown += "\\ufeff";
            // This skips the mark's other two bytes. The loop's own ++i steps past the last one.
            i += kMark.size() - 1;
        } else if (c < 0x20 || c == 0x7F) {
            char escaped[8];
            // A tab becomes "\x09" and DEL becomes "\x7F". Other bytes of 0x80 and above pass
            // through.
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            shown += escaped;
        } else {
            shown += text[i];
        }
    }
    return shown;
}

}  // namespace board

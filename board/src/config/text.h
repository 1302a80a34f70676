// Small text helpers of the board-file reader.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace board {

std::string Trim(const std::string& text);
std::vector<std::string> SplitWords(const std::string& text);
// Whether `text` is written as a number at all, whatever its size: decimal digits
// or 0x and hexadecimal digits (unsigned); decimal digits after an optional sign
// (signed).
bool IsUnsignedText(const std::string& text);
bool IsSignedText(const std::string& text);
// Decimal or 0x-hexadecimal, within [min, max].
bool ParseUnsigned(const std::string& text, unsigned min, unsigned max, unsigned& out);
// Decimal, with an optional sign, within [min, max].
bool ParseSigned(const std::string& text, int min, int max, int& out);
std::string HexText(uint32_t value);
// `text` as a message shows it: each control character as \xNN and a byte-order
// mark as \ufeff, so that nothing the file holds goes unseen.
std::string Shown(const std::string& text);
// The byte-order mark that some editors put at the start of a UTF-8 file.
inline constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

}  // namespace board

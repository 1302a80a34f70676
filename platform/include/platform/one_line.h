// Text that is logged as one line. A message's text is data: it may hold a line
// feed or any other control character, and written as it stands it would end its
// line and start another that reads as a record of its own. So every sink that
// writes a message as a line writes its control characters escaped:
//   \n  \r  \t  for line feed, carriage return and tab,
//   \\  for the backslash itself (so that an escape reads one way only), unless
//       the text's backslashes come doubled already (see Backslash),
//   \xHH (two lowercase hex digits) for every other byte from 0x01 to 0x1F, and 0x7F.
// A run of line feeds that ends the text is the message's own line end (the
// library's formats close with one) and stays as it is. Other bytes, UTF-8 among
// them, stay as they are.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace plat {

// How a backslash of the text is written. kKept is for text whose escapes are made
// already, its backslashes doubled, such as a library record that the log server
// writes: doubling them again would write each of its escapes twice.
enum class Backslash { kDoubled, kKept };

// `text` escaped as above, in at most `limit` bytes: text that does not fit is cut
// before the first escape or byte that would pass the limit, never inside an escape.
std::string OneLine(std::string_view text, size_t limit = std::string::npos,
                    Backslash backslash = Backslash::kDoubled);

}  // namespace plat

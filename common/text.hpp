#pragma once
// UTF-8 text as the program reads it from outside: code points one by one,
// and a form of any text that is safe to put into a log line or a message.

#include <cstddef>
#include <string>
#include <string_view>

namespace common {

// Decodes the code point at `i` and advances past it. A byte that does not
// start valid UTF-8 (overlong, surrogate, cut short) is U+FFFD and consumes
// one byte.
char32_t nextCodePoint(std::string_view text, std::size_t& i);

// Appends `cp` as UTF-8.
void appendUtf8(std::string& out, char32_t cp);

// `text` without control characters (U+0000..U+001F, U+007F..U+009F), broken
// UTF-8 as U+FFFD, and at most `limit` code points: a longer text is cut and
// ends in "...". For catalog text and paths in log lines and messages.
std::string printable(std::string_view text, std::size_t limit = 200);

// printable(), with the limit counted in UTF-16 code units, as the system
// counts the length of its texts (a character above U+FFFF is two): at most
// `limit` units, and "..." after a cut.
std::string printableUtf16(std::string_view text, std::size_t limit);

} // namespace common

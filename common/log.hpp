#pragma once
// The process's one logger. A line is "YYYY/MM/DD HH:MM:SS message" in local
// time. Lines go to standard error until openLogFile succeeds, then to the
// file and to standard error, in that order. Safe from any thread; lines
// never interleave.

#include <cstddef>
#include <string>
#include <string_view>

#include "error.hpp"

namespace common {

// The longest message a line holds, in characters; a longer one is cut.
inline constexpr std::size_t logLineLimit = 4000;

// Writes `message` as one line: printable(), so control characters (line
// breaks included) are left out, and cut at logLineLimit.
void Log(std::string_view message);

// Opens (creating, truncating, mode 0600) the log file; from then on every line
// also goes there. On failure logging stays on standard error only.
Result<> OpenLogFile(const std::string& path);

// Stops writing to the log file (tests).
void CloseLogFile();

} // namespace common

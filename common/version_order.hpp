#pragma once
// The program's one order of version texts.

#include <cstdint>
#include <string_view>
#include <vector>

namespace common {

// True when version text a is strictly newer than b: runs of ASCII digits are
// compared as numbers, a missing part counts as 0. Accepts any text.
bool NewerVersion(std::string_view a, std::string_view b);

// The runs of digits of a version text as numbers (too long: INT64_MAX).
std::vector<std::int64_t> versionParts(std::string_view text);

} // namespace common

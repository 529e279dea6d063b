#pragma once
// Letter case of UTF-8 text, the same on every platform, for the places where
// Windows compares names without regard to case (file names, registry keys).

#include <string>
#include <string_view>

namespace common {

// `text` with upper-case letters replaced by lower-case ones: ASCII, Latin-1,
// Latin Extended-A, Greek and Cyrillic. Other characters, and bytes that are not
// valid UTF-8, are kept unchanged.
std::string lowerCase(std::string_view text);

// True when the two texts are equal after lowerCase.
bool equalsIgnoringCase(std::string_view a, std::string_view b);

} // namespace common

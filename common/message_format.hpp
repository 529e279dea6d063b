#pragma once
// Filling values into the program's messages.

#include <initializer_list>
#include <string>
#include <string_view>

namespace common {

// One of the program's messages with each "%s" replaced by the next value,
// unchanged ("%s isn't available for this computer").
std::string fillIn(std::string_view format, std::initializer_list<std::string_view> values);

} // namespace common

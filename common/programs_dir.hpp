#pragma once
// Where the user's programs live.

#include <string>
#include <string_view>

namespace common {

// The folder of the app `name` directly below the user's programs folder
// (%LOCALAPPDATA%\Programs). Reads the environment on every call; never fails.
std::string ProgramsDir(std::string_view name);

} // namespace common

#pragma once
// Helpers for code that calls POSIX directly (the *_posix.cpp files only);
// the counterpart of win32.hpp.

#include <string>
#include <string_view>

#include "../error.hpp"

namespace platform::posix {

// The system's text for an errno value (thread-safe).
std::string systemMessage(int code);

// "op subject: system text", with Errc::notFound for a missing file or folder
// and Errc::exists for one that is already there.
common::Error systemError(std::string_view op, std::string_view subject, int code);

} // namespace platform::posix

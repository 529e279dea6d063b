#pragma once
// Helpers for code that calls Win32 directly (the *_windows.cpp files only).
// No <windows.h> here: error codes are plain unsigned longs (DWORD).

#include <string>
#include <string_view>

#include "files.hpp"

namespace platform::win {

// UTF-8 <-> UTF-16, used only at the Win32 call. Invalid input becomes U+FFFD.
std::wstring toWide(std::string_view utf8);
std::string fromWide(std::wstring_view wide);

// The form of `path` that every file operation hands to Win32: absolute,
// cleaned lexically with "\" separators, behind "\\?\" ("\\?\UNC\" for a
// share), so that no length limit or name rewriting applies.
std::wstring extendedPath(const Path& path);

// The system's text for an error code, trimmed of trailing white space.
std::string systemMessage(unsigned long code);

// "op subject: system text", with Errc::notFound for a missing file or folder.
Error systemError(std::string_view op, std::string_view subject, unsigned long code);

} // namespace platform::win

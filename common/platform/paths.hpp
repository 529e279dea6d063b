#pragma once
// Lexical path cleaning and joining. The cleaning is portable so that both
// builds test the Windows rules; joinPath uses the rules of the running
// platform (paths_windows.cpp, paths_posix.cpp).

#include <initializer_list>
#include <string>
#include <string_view>

namespace platform {

// Windows syntax: "/" and "\" both separate, the result uses "\". Repeated
// separators collapse, "." goes, ".." removes the element before it (never
// the drive or the UNC share). Keeps a drive ("C:"), a UNC prefix
// ("\\server\share") and an extended-length prefix ("\\?\") as they are.
// An empty result is ".".
std::string cleanWindowsPath(std::string_view path);

// POSIX syntax: the same rules with "/" only.
std::string cleanPosixPath(std::string_view path);

// Joins the non-empty parts with the platform's separator and cleans the
// result lexically. All parts empty gives "".
std::string joinPath(std::initializer_list<std::string_view> parts);

} // namespace platform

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

// True when `path` is `base` itself or lies below it, both cleaned lexically
// (nothing on disk is looked at). Windows rules: names compare without regard
// to letter case, as the file system does. POSIX rules: byte for byte.
bool isInsideWindowsPath(std::string_view base, std::string_view path);
bool isInsidePosixPath(std::string_view base, std::string_view path);

// The rules of the running platform: the one guard for every place where a
// name from outside (an archive entry, a stored record) must stay in a folder.
bool isInside(std::string_view base, std::string_view path);

// True when `a` and `b` name the same folder by the platform's rules.
bool samePath(std::string_view a, std::string_view b);

} // namespace platform

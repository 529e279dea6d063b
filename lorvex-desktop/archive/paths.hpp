#pragma once
// Lexical path handling with the platform's rules: "\" and a volume prefix on
// Windows, "/" on Linux. Nothing here touches the disk.

#include <cstddef>
#include <string>
#include <string_view>

namespace archive::paths {

// The separator that joined paths use.
char separator();
bool isSeparator(char c);
// Length of the volume prefix ("C:", "\\server\share", "\\?\C:"); 0 on Linux.
std::size_t volumeLength(std::string_view path);

// `path` with repeated separators collapsed, "." removed and ".." resolved
// lexically; ".." above a rooted path is dropped. An empty result is ".".
std::string clean(std::string_view path);

// clean(dir + separator + name); an empty part is left out.
std::string join(std::string_view dir, std::string_view name);

// The folder part of a cleaned path (up to its last separator).
std::string parent(std::string_view path);

// A text that is the same for two cleaned paths when the file system takes
// them for one file: the path itself on Linux, upper-cased on Windows.
std::string identity(std::string_view path);

// True when an entry name might reach the same file as another name under a
// spelling that `identity` doesn't see (on Windows: a short name such as
// PROGRA~1, a data stream after ":", a trailing dot or space).
bool mayAlias(std::string_view name);

} // namespace archive::paths

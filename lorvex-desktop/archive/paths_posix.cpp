// Linux path rules: "/" is the only separator and there are no volumes.

#include "paths.hpp"

namespace archive::paths {

char separator() { return '/'; }
bool isSeparator(char c) { return c == '/'; }
std::size_t volumeLength(std::string_view) { return 0; }

// Linux file systems as set up for users tell names apart byte by byte.
std::string identity(std::string_view path) { return std::string(path); }
bool mayAlias(std::string_view) { return false; }

} // namespace archive::paths

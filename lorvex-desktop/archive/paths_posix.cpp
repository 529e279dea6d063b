// Linux path rules: "/" is the only separator and there are no volumes.

#include "paths.hpp"

namespace archive::paths {

char separator() { return '/'; }
bool isSeparator(char c) { return c == '/'; }
std::size_t volumeLength(std::string_view) { return 0; }

} // namespace archive::paths

// Windows path rules: both slash kinds separate, "\" joins, and a drive, UNC
// share or device prefix is kept apart from the cleaning of the rest.

#include "paths.hpp"

namespace archive::paths {

char separator() { return '\\'; }
bool isSeparator(char c) { return c == '\\' || c == '/'; }

namespace {

// Index just past `count` components starting at `from` (each ended by a separator or the end).
std::size_t skipComponents(std::string_view path, std::size_t from, int count) {
    std::size_t at = from;
    for (int i = 0; i < count && at < path.size(); ++i) {
        while (at < path.size() && !isSeparator(path[at]))
            ++at;
        if (i + 1 < count && at < path.size()) ++at;
    }
    return at;
}

bool equalsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
        if (x != y) return false;
    }
    return true;
}

} // namespace

std::size_t volumeLength(std::string_view path) {
    if (path.size() >= 2 && path[1] == ':' &&
        ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z')))
        return 2;
    if (path.size() < 3 || !isSeparator(path[0]) || !isSeparator(path[1]) || isSeparator(path[2])) return 0;
    // Device paths: \\?\C:, \\.\device, \\?\UNC\server\share.
    if ((path[2] == '?' || path[2] == '.') && (path.size() == 3 || isSeparator(path[3]))) {
        std::size_t end = skipComponents(path, 4, 1);
        if (equalsNoCase(path.substr(4, end - 4), "UNC")) return skipComponents(path, 4, 3);
        return end;
    }
    // \\server\share
    return skipComponents(path, 2, 2);
}

} // namespace archive::paths

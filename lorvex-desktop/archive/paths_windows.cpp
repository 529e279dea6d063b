// Windows path rules: both slash kinds separate, "\" joins, and a drive, UNC
// share or device prefix is kept apart from the cleaning of the rest.

#include "paths.hpp"

#include <windows.h>

#include "common/platform/win32.hpp"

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

std::string identity(std::string_view path) {
    // NTFS compares names through its own upper-case table; the invariant
    // upper case agrees with it for the letters names are made of.
    std::wstring wide = platform::win::toWide(path);
    if (wide.empty()) return std::string();
    std::wstring upper(wide.size(), L'\0');
    int length = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, wide.data(), static_cast<int>(wide.size()),
                               upper.data(), static_cast<int>(upper.size()), nullptr, nullptr, 0);
    if (length <= 0) return platform::win::fromWide(wide);
    upper.resize(static_cast<std::size_t>(length));
    return platform::win::fromWide(upper);
}

bool mayAlias(std::string_view name) {
    if (name.find_first_of("~:") != std::string_view::npos) return true;
    std::size_t at = 0;
    while (at < name.size()) {
        std::size_t end = at;
        while (end < name.size() && !isSeparator(name[end]))
            ++end;
        std::string_view part = name.substr(at, end - at);
        if (!part.empty() && part != "." && part != ".." && (part.back() == '.' || part.back() == ' ')) return true;
        at = end + 1;
    }
    return false;
}

} // namespace archive::paths

// Path joining with the Windows rules; mirrors paths_posix.cpp.

#include "paths.hpp"

namespace platform {

std::string joinPath(std::initializer_list<std::string_view> parts) {
    std::string joined;
    for (std::string_view part : parts) {
        if (part.empty()) continue;
        if (!joined.empty()) joined += '\\';
        joined += part;
    }
    if (joined.empty()) return joined;
    return cleanWindowsPath(joined);
}

bool isInside(std::string_view base, std::string_view path) { return isInsideWindowsPath(base, path); }

} // namespace platform

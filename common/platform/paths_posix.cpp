// Path joining with the POSIX rules; mirrors paths_windows.cpp.

#include "paths.hpp"

namespace platform {

std::string joinPath(std::initializer_list<std::string_view> parts) {
    std::string joined;
    for (std::string_view part : parts) {
        if (part.empty()) continue;
        if (!joined.empty()) joined += '/';
        joined += part;
    }
    if (joined.empty()) return joined;
    return cleanPosixPath(joined);
}

bool isInside(std::string_view base, std::string_view path) { return isInsidePosixPath(base, path); }

} // namespace platform

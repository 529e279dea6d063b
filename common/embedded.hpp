#pragma once
// Files compiled into the executable (page files, the front-end kit). Paths are
// relative to the embedded folder, with "/" as separator.

#include <span>
#include <string_view>

namespace common {

struct EmbeddedFile {
    std::string_view path;
    std::string_view data;
};

using FileTree = std::span<const EmbeddedFile>;

} // namespace common

// Linux: file versions come from our own reader of the PE version resource,
// since the system has no version-resource functions. Mirrors install_windows.cpp.

#include "install.hpp"
#include "pe_version.hpp"

namespace install {

std::string fileVersion(const std::string& path) {
    auto version = readPeFileVersion(path);
    return version ? formatFileVersion(*version) : std::string();
}

} // namespace install

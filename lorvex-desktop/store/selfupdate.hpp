#pragma once
// What the self-update looks for in its archive, per platform
// (selfupdate_windows.cpp, selfupdate_posix.cpp).

#include <string>

#include "common/platform/files.hpp"

namespace store {

// Whether a file of the unpacked update can be the new program.
bool isSelfProgram(const std::string& path, const platform::DirEntry& info);

} // namespace store

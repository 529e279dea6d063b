#pragma once
// What the new program of a self-update must be before it replaces the
// running one, per platform (selfcheck_windows.cpp, selfcheck_posix.cpp).

#include <string>

#include "common/error.hpp"

namespace store {

// Whether the program at `path`, unpacked from the update to `version`, may
// replace the running one: on Windows a program for this machine whose file
// version is `version` (else notAnnouncedVersion); on Linux, whose programs
// carry no version, any program.
common::Result<> checkSelfProgram(const std::string& path, const std::string& version);

} // namespace store
